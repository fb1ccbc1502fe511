#!/usr/bin/env bash
# Starts Sondrel on the synthetic camera; `make run` calls it with the build
# directory. With a display the window stays until it is closed. Without one
# (no DISPLAY, no WAYLAND_DISPLAY) it runs on its own virtual X server until
# a few seconds after the first frames, saves a screenshot of the window in
# the build directory, prints "screenshot: <path>" and exits (non-zero when no
# frame was shown).
set -eu
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
program=$build/apps/viewer/Sondrel
if [ ! -x "$program" ]; then
  echo "run-sondrel: $program was not built (Qt 5, GLEW or Eigen missing?)" >&2
  exit 1
fi
# The stand-in offers the synthetic camera: one camera, model 1.
export KAV_RAWCAMERA_SYNTHETIC="${KAV_RAWCAMERA_SYNTHETIC:-cameras=1}"
export KAV_VIEWER_AUTO_OPEN=1
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program"
fi
export KAV_VIEWER_SCREENSHOT="$build/sondrel-screenshot.png"
exec "$here/cmake/kav-gui-run" --screen 1920x1080x24 "$program"
