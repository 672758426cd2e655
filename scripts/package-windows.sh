#!/usr/bin/env bash
# Builds the Windows installer from the two Windows builds:
#   build/package/windows/QuilloraSetup-<version>.exe
# It takes Quillora64.dll and the 64-bit programs from build/win64/bin and
# Quillora.dll and the 32-bit programs from build/win32/bin (build both
# presets first: cmake --build --preset win64 and --preset win32), and the
# version from the win32 build's configuration. makensis (Debian's nsis,
# installed by scripts/setup.sh) takes a few seconds.
#
# QUILLORA_WIN64_BIN and QUILLORA_WIN32_BIN name other bin folders.
#
# --target amd64 builds the same script as a 64-bit installer, for tests
# only: build/package/windows/test-only/QuilloraSetup-<version>-amd64-test-only.exe.
# The installer test runs it under wine64 where 32-bit programs cannot start
# (the installer users get is the 32-bit one).
# Prints the installer's path on its last line; an installer newer than
# everything it is made from is not made again.
set -euo pipefail
cd "$(dirname "$0")/.."

target=x86
case "${1:-}" in
  "") ;;
  --target)
    case "${2:-}" in
      x86|amd64) target=$2 ;;
      *) echo "package-windows.sh: --target takes x86 or amd64" >&2; exit 2 ;;
    esac ;;
  *) echo "usage: package-windows.sh [--target x86|amd64]" >&2; exit 2 ;;
esac

win64_bin=${QUILLORA_WIN64_BIN:-$PWD/build/win64/bin}
win32_bin=${QUILLORA_WIN32_BIN:-$PWD/build/win32/bin}
out_dir=$PWD/build/package/windows

if ! command -v makensis >/dev/null; then
  echo "package-windows.sh: makensis is not installed (run scripts/setup.sh)" >&2
  exit 1
fi
missing=()
for f in "$win64_bin/Quillora64.dll" "$win64_bin/QuilloraApp.exe" "$win64_bin/quillora.exe" \
         "$win32_bin/Quillora.dll" "$win32_bin/QuilloraApp.exe" "$win32_bin/quillora.exe"; do
  [ -f "$f" ] || missing+=("$f")
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "package-windows.sh: missing ${missing[*]} (build the win64 and win32 presets first)" >&2
  exit 1
fi

cache=$(dirname "$win32_bin")/CMakeCache.txt
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache" 2>/dev/null || true)
if ! [[ $version =~ ^[0-9]+(\.[0-9]+){0,3}$ ]]; then
  echo "package-windows.sh: no project version in $cache" >&2
  exit 1
fi
# Windows' version resources take four numbers.
version4=$version
while [[ $(tr -cd . <<<"$version4" | wc -c) -lt 3 ]]; do version4+=.0; done

if [ "$target" = amd64 ]; then
  out_dir+=/test-only
  out=$out_dir/QuilloraSetup-$version-amd64-test-only.exe
else
  out=$out_dir/QuilloraSetup-$version.exe
fi
mkdir -p "$out_dir"
rm -f "$out".part
inputs=("$win64_bin/Quillora64.dll" "$win64_bin/QuilloraApp.exe" "$win64_bin/quillora.exe"
        "$win32_bin/Quillora.dll" "$win32_bin/QuilloraApp.exe" "$win32_bin/quillora.exe"
        packaging/windows/Quillora.nsi README.md app/win32/Quillora.ico scripts/package-windows.sh)
if [ -f "$out" ] && [ -z "$(find "${inputs[@]}" -newer "$out" 2>/dev/null)" ]; then
  echo "$out"
  exit 0
fi
# What the files of each kind of Windows take, in KiB (the uninstaller's
# 130 KiB or so included), for the installer's "space required".
kib() { echo $(( ($(cat "$@" | wc -c) + 1023) / 1024 + 130 )); }
size_x64=$(kib "$win32_bin/Quillora.dll" "$win64_bin/Quillora64.dll" "$win64_bin/QuilloraApp.exe" \
               "$win64_bin/quillora.exe" README.md)
size_x86=$(kib "$win32_bin/Quillora.dll" "$win32_bin/QuilloraApp.exe" "$win32_bin/quillora.exe" README.md)
makensis -V2 -INPUTCHARSET UTF8 -NOCD "-XTarget $target-unicode" \
  "-DVERSION=$version" "-DVERSION4=$version4" \
  "-DWIN64_BIN=$win64_bin" "-DWIN32_BIN=$win32_bin" \
  "-DSIZE_X64_KB=$size_x64" "-DSIZE_X86_KB=$size_x86" \
  "-DREADME=$PWD/README.md" "-DICON=$PWD/app/win32/Quillora.ico" \
  "-DOUTFILE=$out.part" packaging/windows/Quillora.nsi
mv -f "$out.part" "$out"
echo "$out"
