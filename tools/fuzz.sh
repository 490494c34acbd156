#!/usr/bin/env bash
# Builds every libFuzzer target (clang, AddressSanitizer and UBSan) and runs
# each of them side by side for the same number of seconds.
#
#   tools/fuzz.sh [SECONDS]          # default 60
#
# Settings from the environment:
#   MC_FUZZ_BUILD_DIR  build folder (default: <repo>/build-fuzz)
#   MC_FUZZ_ARGS       extra libFuzzer flags for every target (e.g. "-max_len=512")
#
# Each target keeps its corpus in <build>/fuzz-corpus/<target> (so later runs
# start from what earlier ones found) and writes its log, and any crashing
# input, to <build>/fuzz-logs/. Exits non-zero when a target fails to build or
# a run finds a fault.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${MC_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}
case "$seconds" in
  ''|*[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number, not '$seconds'" >&2; exit 2 ;;
esac

if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang is needed" >&2
  exit 1
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DMC_FUZZ=ON -DMC_TESTS=OFF -DMC_BENCH=OFF \
  >"$build.configure.log" 2>&1 || { cat "$build.configure.log" >&2; echo "fuzz.sh: configure failed" >&2; exit 1; }
rm -f "$build.configure.log"

# Every target that a fuzz/<module>/CMakeLists.txt defines ends in "_fuzz".
mapfile -t targets < <(cmake --build "$build" --target help 2>/dev/null |
  sed -n 's/^\([A-Za-z0-9_]*_fuzz\): .*/\1/p' | sort -u)
[ "${#targets[@]}" -gt 0 ] || { echo "fuzz.sh: no fuzz targets found" >&2; exit 1; }

if ! cmake --build "$build" --target "${targets[@]}"; then
  echo "fuzz.sh: building the fuzz targets failed" >&2
  exit 1
fi

failed=0
logs="$build/fuzz-logs"
mkdir -p "$logs"
pids=()
names=()
for t in "${targets[@]}"; do
  exe=$(find "$build/fuzz" -type f -name "$t" -perm -u+x | head -n1)
  if [ -z "$exe" ]; then
    echo "fuzz.sh: $t was built but not found under $build/fuzz" >&2
    failed=1
    continue
  fi
  corpus="$build/fuzz-corpus/$t"
  mkdir -p "$corpus"
  # shellcheck disable=SC2086  # MC_FUZZ_ARGS is a list of flags
  "$exe" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$logs/$t-" \
    ${MC_FUZZ_ARGS:-} "$corpus" >"$logs/$t.log" 2>&1 &
  pids+=($!)
  names+=("$t")
done
echo "fuzz.sh: running ${names[*]} for ${seconds}s each"

for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/${names[$i]}.log" | tail -n1)
    echo "ok    ${names[$i]} (${runs:-?} runs)"
  else
    echo "FAIL  ${names[$i]}: see $logs/${names[$i]}.log"
    grep -m3 -E 'ERROR|SUMMARY|runtime error' "$logs/${names[$i]}.log" | sed 's/^/      /'
    failed=1
  fi
done
exit "$failed"
