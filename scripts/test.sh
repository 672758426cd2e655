#!/usr/bin/env bash
# Installs what is needed, builds the three presets and runs every test:
# natively under AddressSanitizer and UBSan, the thread test under
# ThreadSanitizer (the tsan preset), then a short run of every fuzz
# target (the fuzz preset), then the Windows builds under wine64 and wine
# (32-bit) in a fresh Wine prefix of their own.
#
# Where the machine cannot run 32-bit programs (or QUILLORA_SKIP_WIN32=1 is
# set) the win32 preset is still configured and built, its tests are skipped
# with one line saying why, and the result is that of the other two presets.
set -euo pipefail
cd "$(dirname "$0")/.."

export WINEPREFIX=$PWD/build/wineprefix
# Whatever happens below, no Wine server or service of this run outlives it.
xvfb_pid=
cleanup() {
  exec 9>&- 2>/dev/null || true
  if [ -x /usr/lib/wine/wineserver ] && [ -d "$WINEPREFIX" ]; then
    /usr/lib/wine/wineserver -k 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

bash scripts/setup.sh all

jobs=${QUILLORA_JOBS:-$(nproc)}
export CCACHE_DIR=${CCACHE_DIR:-$PWD/build/ccache}
# The Python test scripts leave no byte-code beside the sources.
export PYTHONDONTWRITEBYTECODE=1
mkdir -p build

status=0
build_preset() {
  echo "=== $1: configure and build"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}
test_preset() {
  echo "=== $1: tests"
  ctest --preset "$1" -j 1 || status=1
}

build_preset native
test_preset native

# The front from many threads at once under ThreadSanitizer: the library and
# the thread test alone, a few seconds of test; any race reported fails it.
build_preset tsan
test_preset tsan

# Every fuzz target for a few seconds from its seeds (about a minute and a
# half in all); any crash, leak or sanitizer report fails the run. Long runs:
# scripts/fuzz.sh.
bash scripts/fuzz.sh --smoke 8 || status=1

# The Debian package of the tool: a Release build of the tool alone, checked
# with lintian, installed into a scratch root, its thumbnailer run on the
# samples, and removed.
echo "=== package: the Debian package"
bash scripts/package-deb.sh --test || status=1

# Probe once whether 32-bit Windows programs can start here; the scripts
# that run them take the answer from the environment.
win32_skip=
if ! probe=$(bash scripts/wine-run.sh win32 --check 2>&1); then
  win32_skip=${probe#*this machine: }
  export QUILLORA_WIN32_UNRUNNABLE=$win32_skip
fi

# One fresh prefix for this run, shared by both Windows bitnesses.
rm -rf "$WINEPREFIX"
bash scripts/wine-prefix.sh

# The window tests (the tag editor under Wine) need an X display: a virtual
# one of our own on the first free display number, started before Wine's
# desktop process so that it finds it, and ended with the run.
free_display() {
  local n
  for n in $(seq 90 199); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
      echo "$n"
      return 0
    fi
  done
  return 1
}
if display=$(free_display); then
  Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  # Ready once its socket exists (or give up after a while: the window
  # tests then fail with a message of their own).
  for _ in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
  done
  export DISPLAY=":$display"
  echo "=== X display $DISPLAY for the window tests"
else
  echo "=== no free X display: the window tests will fail" >&2
fi

# Wine starts its services and the desktop process (explorer.exe /desktop)
# with the standard handles of whichever program first needs them, and they
# live on while any program runs. Started by a test program, they would hold
# that program's output pipe open, and ctest or a test script reading it
# would wait until its time-out. So one idle program keeps Wine up for the
# whole run, started here with nothing but /dev/null and a pipe of ours: the
# services and the desktop start from it, and every test program finds them
# running.
keeper_in=build/wine-keeper.fifo
rm -f "$keeper_in"
mkfifo "$keeper_in"
WINEDEBUG=-all /usr/lib/wine/wine64 cmd <"$keeper_in" >/dev/null 2>&1 &
exec 9>"$keeper_in"
rm -f "$keeper_in"
# Returns once the services are up.
WINEDEBUG=-all /usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null

build_preset win64
test_preset win64

build_preset win32

# The Windows installer, from both Windows builds (its test runs with the
# win32 preset's tests: the installer is a 32-bit program). Where 32-bit
# programs cannot run, the installer test still runs, with a 64-bit
# test-only build of the installer (it says which checks it skips).
echo "=== windows installer"
bash scripts/package-windows.sh || status=1
if [ -n "$win32_skip" ]; then
  echo "=== win32: tests SKIPPED: 32-bit Windows programs cannot run on this machine ($win32_skip);" \
       "the installer test runs with the 64-bit test-only installer"
  echo "=== win32: the installer test"
  ctest --preset win32 -j 1 -R '^windows_installer' || status=1
else
  test_preset win32
fi

if [ $status -eq 0 ]; then echo "=== all tests passed"; else echo "=== some tests FAILED"; fi
exit $status
