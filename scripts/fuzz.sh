#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang, libFuzzer, ASan + UBSan) and
# runs each one over its seed corpus (fuzz/corpus/<target>/) and then for a
# bounded time. New inputs go to a scratch folder, never into the repository.
#
#   scripts/fuzz.sh [-seconds N] [-parallel] [target...]
#
# -seconds N   time per target after the corpus (default 20)
# -parallel    run the targets at the same time instead of one after another
# target       names without the "_fuzz" suffix (default: all of them)
#
# An input that breaks a property or crashes a target is kept as
# <scratch>/<target>/crash-* and the script fails, naming it.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=20
parallel=""
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    -seconds) seconds="$2"; shift 2 ;;
    -parallel) parallel=1; shift ;;
    -*) echo "usage: $0 [-seconds N] [-parallel] [target...]" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

scratch="$(mktemp -d -t halvik-fuzz.XXXXXX)"
echo "=== fuzz: scratch folder $scratch"

# run_target NAME: one target over its corpus, then for $seconds seconds.
run_target() {
  local name="$1" dir="$scratch/$1"
  mkdir -p "$dir/new"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1" \
    "build-fuzz/test-bin/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/" "$dir/new" "fuzz/corpus/$name" \
    >"$dir/log" 2>&1
}

summary() {
  local name="$1" dir="$scratch/$1"
  local runs cov
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")"
  cov="$(grep -o 'cov: [0-9]* ft: [0-9]*' "$dir/log" | tail -1)"
  echo "$name: ${runs:-?} runs in ${seconds} s, $cov"
}

failed=()
if [ -n "$parallel" ]; then
  pids=()
  for t in "${targets[@]}"; do run_target "$t" & pids+=($!); done
  for i in "${!targets[@]}"; do
    wait "${pids[$i]}" || failed+=("${targets[$i]}")
  done
else
  for t in "${targets[@]}"; do
    echo "=== fuzz: $t"
    run_target "$t" || failed+=("$t")
  done
fi
for t in "${targets[@]}"; do summary "$t"; done

if [ ${#failed[@]} -gt 0 ]; then
  for t in "${failed[@]}"; do
    echo "=== fuzz: $t FAILED; its log:" >&2
    tail -40 "$scratch/$t/log" >&2
    ls "$scratch/$t"/crash-* "$scratch/$t"/leak-* "$scratch/$t"/timeout-* "$scratch/$t"/oom-* 2>/dev/null >&2 || true
  done
  echo "=== fuzz: failing inputs kept in $scratch" >&2
  exit 1
fi
rm -rf "$scratch"
echo "=== fuzz: every target ran clean"
