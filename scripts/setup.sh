#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs: setup.sh tool
# installs what building and running the quillora command-line tool needs
# (scripts/run.sh); setup.sh package adds what making and checking its
# Debian package needs (scripts/package-deb.sh); setup.sh (or setup.sh all)
# adds everything the Windows builds and the tests need (scripts/test.sh).
# Idempotent: when every package is present it only checks and returns.
set -euo pipefail

profile=${1:-all}
case "$profile" in
  tool|package|all) ;;
  *) echo "usage: setup.sh [tool|package|all]" >&2; exit 2 ;;
esac

packages=(
  # building the library and the command-line tool
  cmake ninja-build g++ ccache pkg-config make
  libjpeg62-turbo-dev libpng-dev libgif-dev zlib1g-dev
  # the README's examples
  jq
)
if [ "$profile" = all ]; then packages+=(
  # native tests
  libgtest-dev
  # the fuzz preset: clang with libFuzzer and the sanitizer runtimes
  clang-14 libclang-rt-14-dev
  # Windows cross builds
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools libz-mingw-w64-dev
  # the Windows installer (makensis)
  nsis
  # running the Windows builds
  wine64 wine32:i386 xvfb xauth xdotool imagemagick fonts-wqy-microhei
  # independent checkers used by the interoperability tests
  python3-mutagen lame ffmpeg eyed3 id3v2 flac vorbis-tools opus-tools speex atomicparsley
  sox kid3-cli wavpack musepack-tools default-jre-headless libjmac-java
  # the read benchmark (bench/): TagLib beside our reader
  libtag1-dev
); fi
if [ "$profile" = package ] || [ "$profile" = all ]; then packages+=(
  # the Debian package of the tool (scripts/package-deb.sh) and its test:
  # dpkg-shlibdeps, the manual page script, the package checker, man and
  # the shared MIME database the test reads
  dpkg-dev python3 lintian man-db shared-mime-info
); fi

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi

missing=()
for p in "${packages[@]}"; do
  name=${p%%:*}
  arch=${p#*:}
  [ "$arch" = "$p" ] && arch=
  q=$name${arch:+:$arch}
  if ! dpkg-query -W -f='${Status}' "$q" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
if [ "$profile" = all ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
