#!/usr/bin/env bash
# Runs a Windows test program under Wine: wine-run.sh win64|win32 PROGRAM [ARGS...]
# Uses the project's own prefix (build/wineprefix unless WINEPREFIX is set),
# which scripts/wine-prefix.sh creates once per test run.
#
# wine-run.sh win64|win32 --check exits with 0 when programs of that kind can
# start on this machine; otherwise it prints why and exits with 77.
#
# Some kernels cannot run 32-bit programs at all (starting Wine's 32-bit
# loader fails with "Exec format error"). There every win32 run prints one
# line saying so and exits with 77, which ctest counts as a skipped test.
# QUILLORA_SKIP_WIN32=1 takes that path on any machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kind=${1:-}
shift || true
case "$kind" in
  win64) wine=/usr/lib/wine/wine64 ;;
  win32) wine=/usr/lib/wine/wine ;;
  *) echo "wine-run.sh: unknown kind '$kind' (win64 or win32)" >&2; exit 2 ;;
esac

# Why programs of this kind cannot start here; empty when they can.
# QUILLORA_WIN32_UNRUNNABLE carries the answer of a probe made earlier in
# the same run (scripts/test.sh probes once and exports it).
cannot_run_reason() {
  if [ "$kind" = win32 ]; then
    if [ -n "${QUILLORA_SKIP_WIN32:-}" ] && [ "$QUILLORA_SKIP_WIN32" != 0 ]; then
      echo "QUILLORA_SKIP_WIN32=$QUILLORA_SKIP_WIN32 is set"
      return
    fi
    if [ -n "${QUILLORA_WIN32_UNRUNNABLE:-}" ]; then
      echo "$QUILLORA_WIN32_UNRUNNABLE"
      return
    fi
  fi
  if [ ! -x "$wine" ]; then
    echo "$wine is not installed (run scripts/setup.sh)"
    return
  fi
  local err
  if ! err=$("$wine" --version 2>&1 >/dev/null); then
    # The shell's own text, e.g. "cannot execute binary file: Exec format error".
    err=${err##*: line +([0-9]): }
    echo "${err:-$wine --version failed}" | tr '\n' ' ' | sed 's/ *$//'
  fi
}

shopt -s extglob
reason=$(cannot_run_reason)
if [ -n "$reason" ]; then
  echo "SKIPPED: $kind programs cannot run on this machine: $reason" >&2
  exit 77
fi
if [ "${1:-}" = --check ]; then
  exit 0
fi

export WINEPREFIX=${WINEPREFIX:-$here/../build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# Wine converts Unix names and arguments with the locale's character set.
export LC_ALL=${LC_ALL:-C.UTF-8}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -d "$WINEPREFIX" ]; then
  "$here/wine-prefix.sh" >&2
fi
exec "$wine" "$@"
