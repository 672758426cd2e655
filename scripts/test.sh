#!/usr/bin/env bash
# Installs what is needed, builds the three presets and runs every test:
# natively under AddressSanitizer and UBSan, then the Windows builds under
# wine64 and wine (32-bit) in a fresh Wine prefix of their own.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=${QUILLORA_JOBS:-$(nproc)}
export CCACHE_DIR=${CCACHE_DIR:-$PWD/build/ccache}
mkdir -p build

status=0
run_preset() {
  local preset=$1
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: tests"
  # A test that times out is run once more: under Wine a program start very
  # rarely never finishes (not our code: seen with every kind of program).
  ctest --preset "$preset" -j 1 --repeat after-timeout:2 || status=1
}

run_preset native

# One fresh prefix for this run, shared by both Windows bitnesses.
export WINEPREFIX=$PWD/build/wineprefix
rm -rf "$WINEPREFIX"
bash scripts/wine-prefix.sh
# A persistent server spares every test program the start and stop of Wine's services.
/usr/lib/wine/wineserver -p
# Start Wine's services now, away from ctest's pipes: a service started by a
# test program inherits its output pipe and, kept alive by the persistent
# server, would hold that test open until its time-out.
/usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1
/usr/lib/wine/wine cmd /c exit </dev/null >/dev/null 2>&1
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
run_preset win64
run_preset win32

if [ $status -eq 0 ]; then echo "=== all tests passed"; else echo "=== some tests FAILED"; fi
exit $status
