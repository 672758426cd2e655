#!/usr/bin/env bash
# Builds the fuzz preset (clang 14, libFuzzer, AddressSanitizer, UBSan) and
# runs its targets.
#
#   scripts/fuzz.sh [TARGET] [SECONDS]   long run: every target (or one of
#                                        mpeg flac ogg mp4 asf ape riff cover)
#                                        for SECONDS each (default 900), in
#                                        QUILLORA_FUZZ_JOBS processes (1 or 2,
#                                        default 2); the corpus grows in
#                                        build/fuzz/corpus/<target>
#   scripts/fuzz.sh --smoke [SECONDS]    every target for SECONDS (default 8)
#                                        in one process, from the seeds only;
#                                        fails on any finding (scripts/test.sh)
#
# Findings (crash-*, leak-*, timeout-*, oom-* inputs and the logs) are kept in
# build/fuzz/findings/<target>; reproduce one with
#   build/fuzz/bin/fuzz_<target> build/fuzz/findings/<target>/crash-...
# The first byte of every input steers the target (fuzz/FuzzFormat.h); the
# seeds are the project's samples and test files with that byte in front.
set -euo pipefail
cd "$(dirname "$0")/.."

targets_all=(mpeg flac ogg mp4 asf ape riff cover)
smoke=0
if [ "${1:-}" = --smoke ]; then
  smoke=1
  shift
  targets=("${targets_all[@]}")
  seconds=${1:-8}
else
  if [ -n "${1:-}" ]; then
    case " ${targets_all[*]} " in
      *" $1 "*) targets=("$1") ;;
      *) echo "usage: fuzz.sh [${targets_all[*]// /|}] [SECONDS] | fuzz.sh --smoke [SECONDS]" >&2; exit 2 ;;
    esac
  else
    targets=("${targets_all[@]}")
  fi
  seconds=${2:-900}
fi
jobs=${QUILLORA_FUZZ_JOBS:-2}
[ "$jobs" -ge 1 ] && [ "$jobs" -le 2 ] || jobs=2

export CCACHE_DIR=${CCACHE_DIR:-$PWD/build/ccache}
echo "=== fuzz: configure and build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j 2

root=$PWD/build/fuzz
bin=$root/bin

# The extensions of each target, in the order of its list in fuzz/fuzz_<target>.cpp.
declare -A extensions=(
  [mpeg]="mp3 mp2 mp1" [flac]="flac" [ogg]="ogg opus spx" [mp4]="m4a mp4 m4b m4v"
  [asf]="wma asf wmv" [ape]="wv mpc ape ofr tta" [riff]="wav aiff dsf"
)
declare -A seeds=(
  [mpeg]="samples/*.mp3 tests/data/mpeg/*.mp[23]"
  [flac]="samples/*.flac tests/data/vorbis/*.flac"
  [ogg]="samples/*.ogg samples/*.opus samples/*.spx tests/data/vorbis/*.ogg tests/data/vorbis/*.opus tests/data/vorbis/*.spx"
  [mp4]="samples/*.m4a tests/data/mp4/*.m4[abv]"
  [asf]="samples/*.asf samples/*.wma samples/*.wmv"
  [ape]="samples/*.wv samples/*.mpc samples/*.ape samples/*.tta"
  [riff]="samples/*.wav samples/*.aiff samples/*.dsf"
  [cover]="tests/data/images/* tests/data/vorbis/*.png"
)

# Writes one seed: the steering byte, then the file.
put_seed() {
  local out=$1 control=$2 file=$3
  { printf "\\x$(printf %02x "$control")"; cat "$file"; } >"$out"
}

# The seeds of a target, each file with a few steering bytes: load only; load
# and save; load, save with the cover and remove.
make_seeds() {
  local target=$1 dir=$2 file name ext index control
  mkdir -p "$dir"
  for file in ${seeds[$target]}; do
    [ -f "$file" ] || continue
    name=$(basename "$file")
    ext=${name##*.}
    if [ "$target" = cover ]; then
      case "$ext" in jpg) index=0 ;; png) index=1 ;; gif) index=2 ;; *) index=3 ;; esac
      for control in $((index << 3)) $((index << 3 | 2)) $((index << 3 | 7)); do
        put_seed "$dir/seed-$name-$control" "$control" "$file"
      done
      continue
    fi
    index=0
    for e in ${extensions[$target]}; do
      [ "$e" = "$ext" ] && break
      index=$((index + 1))
    done
    for control in $index $((index | 0x08)) $((index | 0x38)); do
      put_seed "$dir/seed-$name-$control" "$control" "$file"
    done
  done
}

status=0
for target in "${targets[@]}"; do
  findings=$root/findings/$target
  corpus=$root/corpus/$target
  mkdir -p "$findings"
  make_seeds "$target" "$corpus"
  options=(-rss_limit_mb=2048 -timeout=30 -max_total_time="$seconds" -print_final_stats=1
           -artifact_prefix="$findings/" -dict="$PWD/fuzz/dict/$target.dict")
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
  # crash-, leak-, timeout- and oom- inputs are findings (slow-unit- ones are kept but are none).
  count_findings() { find "$findings" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l; }
  before=$(count_findings)
  if [ $smoke -eq 1 ]; then
    echo "=== fuzz smoke: $target, $seconds s"
    scratch=$(mktemp -d)
    if ! "$bin/fuzz_$target" "${options[@]}" "$scratch" "$corpus" >"$findings/smoke.log" 2>&1; then
      echo "fuzz_$target FAILED: see $findings/smoke.log" >&2
      tail -n 40 "$findings/smoke.log" >&2
      status=1
    else
      grep -E '^stat::number_of_executed_units|^Done' "$findings/smoke.log" || true
    fi
    rm -rf "$scratch"
  else
    echo "=== fuzz: $target, $seconds s in $jobs process(es), corpus $corpus"
    # The CPU time the processes really had (less than jobs x seconds on a busy machine).
    TIMEFORMAT="fuzz_$target: %R s wall, %U s user, %S s system"
    time (cd "$findings" && "$bin/fuzz_$target" "${options[@]}" -jobs="$jobs" -workers="$jobs" "$corpus") || status=1
  fi
  after=$(count_findings)
  if [ "$after" -gt "$before" ]; then
    echo "fuzz_$target: new findings in $findings" >&2
    status=1
  fi
done
exit $status
