#!/usr/bin/env bash
# Runs a Windows test program under Wine: wine-run.sh win64|win32 PROGRAM [ARGS...]
# Uses the project's own prefix (build/wineprefix unless WINEPREFIX is set),
# which scripts/wine-prefix.sh creates once per test run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kind=$1
shift
case "$kind" in
  win64) wine=/usr/lib/wine/wine64 ;;
  win32) wine=/usr/lib/wine/wine ;;
  *) echo "wine-run.sh: unknown kind $kind" >&2; exit 2 ;;
esac
export WINEPREFIX=${WINEPREFIX:-$here/../build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# Wine converts Unix names and arguments with the locale's character set.
export LC_ALL=${LC_ALL:-C.UTF-8}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -d "$WINEPREFIX" ]; then
  "$here/wine-prefix.sh" >&2
fi
exec "$wine" "$@"
