#!/usr/bin/env bash
# Installs what is needed, builds the command-line tool and shows the tags
# of the bundled sample files.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh tool
export CCACHE_DIR=${CCACHE_DIR:-$PWD/build/ccache}
cmake --preset native >/dev/null
cmake --build --preset native --target quillora -j "$(nproc)"
# Every sample must load: a file that fails makes this command fail.
build/native/bin/quillora show samples/sample*
