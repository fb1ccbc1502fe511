#!/usr/bin/env bash
# Runs a viewer program as `make run` does (synthetic camera, demo variables)
# on a virtual display and checks what it prints and leaves:
#   program_run_test.sh <kav-gui-run> <program> <screenshot-check> cpu|gpu <dir>
set -u
run=$1 program=$2 check=$3 build=$4 dir=$5
mkdir -p "$dir"
# The program writes a name of this run's own, renamed to the artefact's
# name at the end: two test runs of one build tree at the same time would
# otherwise read each other's half-written picture.
kept="$dir/$(basename "$program").png"
shot="$dir/$(basename "$program").$$.png"
rm -f "$kept"
trap '[ -e "$shot" ] && mv -f "$shot" "$kept"' EXIT
out=$(KAV_RAWCAMERA_SYNTHETIC="clock=virtual;motion=still" KAV_VIEWER_SCREENSHOT="$shot" "$run" "$program" 2>/dev/null)
rc=$?
echo "$out"
fail() { echo "FAILED: $*"; exit 1; }
[ "$rc" = 0 ] || fail "exit code $rc"
first=$(printf '%s\n' "$out" | head -n1)
warning="### Warning: Using SondrelGPU on TX1/2 is more efficient than Sondrel ###"
if [ "$build" = cpu ]; then
  [ "$first" = "$warning" ] || fail "the first line is not the CPU build's warning: $first"
else
  printf '%s\n' "$out" | grep -qF "### Warning" && fail "the GPU build printed the warning"
fi
printf '%s\n' "$out" | grep -qxF "screenshot: $shot" || fail "no screenshot line for $shot"
"$check" "$shot" || fail "the screenshot shows no frames"
echo passed
