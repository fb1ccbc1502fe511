#!/usr/bin/env bash
# The aarch64 check: cross-builds the whole tree for 64-bit ARM Linux
# (Debian's cross toolchain, arm64 libraries through multiarch; GPU code on
# the emulation) and runs its tests under qemu-user with one OpenMP thread
# and one emulation thread. Tests labelled `threads` start threads or
# processes, which qemu-user does not run reliably here: they are left out
# (they run natively in `make test`).
#   scripts/cross-aarch64.sh     install what is missing, build, test
# Environment: JOBS (default nproc), BUILD_DIR (default build-aarch64),
# EXTRA_CMAKE_ARGS (e.g. -DKAV_WITH_GPU=OFF for the CPU libraries only).
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=${JOBS:-$(nproc)}
BUILD_DIR=${BUILD_DIR:-build-aarch64}
start=$SECONDS

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
# arm64 packages next to the native ones; the native ones stay as they are
# (the list holds only packages that install beside them).
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${sudo[@]}" dpkg --add-architecture arm64
fi
scripts/install-deps.sh scripts/packages/aarch64/*.txt

# The benchmarks are left out: nothing runs them here, and their OpenCV
# peers need development packages that cannot be installed for arm64 next
# to the native ones (OpenCV's image-file modules).
# So are the test programs whose tests all start threads (THREADS * in their
# kav_add_test): the run below leaves those tests out, so nothing is built
# that does not run.
cmake_args=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
            -DCMAKE_BUILD_TYPE=Release -DKAV_BUILD_BENCH=OFF -DKAV_THREADED_TESTS=OFF)
# For the same reason only calib3d's runtime library is installed for arm64;
# its headers are the native package's (they do not depend on the
# architecture).
for lib in /usr/lib/aarch64-linux-gnu/libopencv_calib3d.so.[0-9][0-9][0-9]; do
  if [ -e "$lib" ] && [ ! -e /usr/lib/aarch64-linux-gnu/libopencv_calib3d.so ]; then
    cmake_args+=(-DKAV_OPENCV_calib3d_LIBRARY="$lib")
  fi
done
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" "${cmake_args[@]}" ${EXTRA_CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" -j "$JOBS"

# Under qemu-user here, starting a thread or forking hangs, so a test that
# does so without the label fails at the timeout (the slowest test takes
# ~40 s), and the run stops there instead of waiting out every such test.
if ! OMP_NUM_THREADS=1 KAV_CUDA_EMULATION_THREADS=1 \
     ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" -LE '^threads$' \
       --timeout 120 --stop-on-failure; then
  echo "aarch64 check failed. A test that timed out probably starts threads or processes" \
       "(also inside OpenCV or a library): name it under THREADS in its kav_add_test" \
       "(cmake/KavTargets.cmake)." >&2
  exit 1
fi
echo "aarch64 check: built and tested in $((SECONDS - start)) s"
