#!/usr/bin/env bash
# Writes the README's pictures of the tag editor into docs/screenshots/:
# tag-editor.png (one file, the general page), tag-editor-multi.png (many
# files at once) and tag-editor-lyrics.png (the lyrics page). Builds the
# win64 preset, runs the window test that takes the pictures under Wine on
# a virtual X display of its own, and makes the PNG files small.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh all
export CCACHE_DIR=${CCACHE_DIR:-$PWD/build/ccache}
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "${QUILLORA_JOBS:-$(nproc)}" --target test_app_windows

export WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix}
export WINEDEBUG=-all
xvfb_pid=
cleanup() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# A virtual display of our own on the first free number.
for n in $(seq 90 199); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    break
  fi
done
[ -n "$xvfb_pid" ] || { echo "screenshots.sh: no free X display" >&2; exit 1; }
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break
  sleep 0.1
done

# The prefix links a CJK font, so the Chinese captions render.
[ -d "$WINEPREFIX" ] || bash scripts/wine-prefix.sh

out=$PWD/docs/screenshots
mkdir -p "$out"
export QUILLORA_README_SCREENSHOTS="Z:${out//\//\\}"
bash scripts/wine-run.sh win64 build/win64/bin/test_app_windows.exe \
  --gtest_filter='AppWindows.ScreenshotsOfEveryPage' </dev/null

for picture in tag-editor.png tag-editor-multi.png tag-editor-lyrics.png; do
  [ -f "$out/$picture" ] || { echo "screenshots.sh: $picture was not written" >&2; exit 1; }
  # Few colours suffice for a dialog; strip what a README does not need.
  convert "$out/$picture" -strip -colors 64 "PNG8:$out/$picture"
done
ls -l "$out"
