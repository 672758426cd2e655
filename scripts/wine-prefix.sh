#!/usr/bin/env bash
# Creates the Wine prefix the Windows tests run in (once per test run):
# both bitnesses, and a CJK font linked in so Chinese text renders.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/../build/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES=mscoree,mshtml=
mkdir -p "$(dirname "$WINEPREFIX")"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Wine talks a lot while it sets a prefix up: its output is shown only when a step fails.
quiet() {
  if ! "$@" >"$log" 2>&1; then
    echo "wine-prefix.sh: failed: $*" >&2
    cat "$log" >&2
    exit 1
  fi
}
quiet /usr/lib/wine/wine64 wineboot -i
for font in Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif" "Segoe UI"; do
  quiet /usr/lib/wine/wine64 reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v "$font" /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f
done
# The editor checks for updates when it is shown: in the test prefix the
# update server is a closed port on this machine, so no test reaches out.
quiet /usr/lib/wine/wine64 reg add 'HKCU\Software\Veltrane\Quillora\Config' \
  /v UpdateServer /t REG_SZ /d 'http://127.0.0.1:9' /f
quiet /usr/lib/wine/wineserver -w
echo "wine prefix ready: $WINEPREFIX"
