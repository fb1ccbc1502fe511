#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks
# need (listed in scripts/packages/*.txt), and only those that are missing.
# Given list files, installs those lists instead (scripts/cross-aarch64.sh).
# A name may carry an architecture (libzstd-dev:arm64); a name without one
# counts as installed only for this machine's architecture (or arch all).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if [ $# -eq 0 ]; then set -- "$here"/packages/*.txt; fi
mapfile -t wanted < <(sed 's/#.*//' "$@" | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
native=$(dpkg --print-architecture)

missing=()
for pkg in "${wanted[@]}"; do
  arch=$native
  if [[ $pkg == *:* ]]; then arch=${pkg##*:}; fi
  if ! dpkg-query -W -f='${Status} ${Architecture}\n' "$pkg" 2>/dev/null |
       grep -Eq "^install ok installed ($arch|all)\$"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#wanted[@]} packages are installed"
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
