#!/usr/bin/env bash
# Builds the Debian package of the quillora tool from the sources:
#   build/package/deb/quillora_<version>-<release>_<arch>.deb
# A Release build with Debian's hardening flags (the package preset) of the
# tool and its manual page only, through the shared compiler cache; CPack
# makes the package and dpkg-shlibdeps its dependencies.
#
# package-deb.sh --test then checks it (tests/package/test_deb.py): fields,
# files and dependencies, lintian (errors fail, warnings are shown), an
# install into a scratch root with dpkg, the thumbnailer's command line on
# the samples, and a removal that leaves nothing behind.
set -euo pipefail
cd "$(dirname "$0")/.."

test=
case "${1:-}" in
  "") ;;
  --test) test=1 ;;
  *) echo "usage: package-deb.sh [--test]" >&2; exit 2 ;;
esac

bash scripts/setup.sh package
export CCACHE_DIR=${CCACHE_DIR:-$PWD/build/ccache}
jobs=${QUILLORA_JOBS:-$(nproc)}

cmake --preset package >/dev/null
cmake --build --preset package -j "$jobs"
rm -f build/package/deb/*.deb
cpack --preset package >/dev/null
deb=$(ls build/package/deb/*.deb)
echo "package-deb: $deb"

if [ -n "$test" ]; then
  PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 tests/package/test_deb.py "$deb" samples
fi
