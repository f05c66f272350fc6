#!/usr/bin/env bash
# Compares kest's ListQuery with a loop written by hand on Connector/C over a
# table of a million rows (bench/list_query_bench.cc). Builds nothing; build
# the program first:
#
#   cmake --preset release && cmake --build build --target list_query_bench
#   bench/list_query_bench.sh [ROUNDS [RUNS [ROWS]]]
#
# The two modes run alternately, direct then kest, ROUNDS times (default 4),
# each in a process of its own with RUNS timed runs (default 5): the noise of
# the machine during the run then falls on both, and each process's peak
# resident size is that mode's own. The timed runs of all rounds of a mode
# are pooled before the median is taken.
#
# With HALVIK_BENCH_MYSQL_ADDR set (host:port) it uses that server; otherwise
# it starts a private one in a temporary folder on a free port (from
# HALVIK_PORT_FROM + 40, default 20040) and stops it at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_require_binary list_query_bench
bin=build/test-bin/list_query_bench
rounds="${1:-4}"
runs="${2:-5}"
rows="${3:-1000000}"
for n in "$rounds" "$runs" "$rows"; do
  bench_positive "$n" || {
    echo "usage: $0 [ROUNDS [RUNS [ROWS]]] (positive numbers)" >&2
    exit 2
  }
done

if [ -z "${HALVIK_BENCH_MYSQL_ADDR:-}" ]; then
  bench_start_server
  export HALVIK_BENCH_MYSQL_ADDR="127.0.0.1:$bench_port"
  echo "=== private MariaDB server on $HALVIK_BENCH_MYSQL_ADDR"
else
  echo "=== MariaDB server on $HALVIK_BENCH_MYSQL_ADDR"
fi

# A run of its own first loads the table when it holds another number of
# rows, so that no round of the comparison includes the load.
if ! out="$("$bin" direct 1 "$rows")"; then
  printf '%s\n' "$out"
  echo "list_query_bench.sh: setting up the table failed" >&2
  exit 1
fi
grep '^loaded' <<<"$out" || true

declare -A times cpu user rss checksum
for ((round = 1; round <= rounds; round++)); do
  for mode in direct kest; do
    echo "=== round $round: $mode"
    if ! out="$("$bin" "$mode" "$runs" "$rows")"; then
      printf '%s\n' "$out"
      echo "list_query_bench.sh: $mode failed in round $round" >&2
      exit 1
    fi
    printf '%s\n' "$out" | sed 's/^/  /'
    times[$mode]+="$(awk '$1 == "run" { printf " %s", $3 }' <<<"$out")"
    cpu[$mode]+="$(awk '$1 == "run" { printf " %s", $6 }' <<<"$out")"
    user[$mode]+="$(awk '$1 == "run" { printf " %s", $9 }' <<<"$out")"
    peak="$(awk '$1 == "peak" && $2 == "RSS:" { print $3 }' <<<"$out")"
    [ "${rss[$mode]:-0}" -ge "$peak" ] || rss[$mode]="$peak"
    sum="$(awk '$1 == "checksum:" { print $2, $3, $4 }' <<<"$out")"
    if [ -n "${checksum[$mode]:-}" ] && [ "${checksum[$mode]}" != "$sum" ]; then
      echo "list_query_bench.sh: the $mode checksum changed from ${checksum[$mode]} to $sum" >&2
      exit 1
    fi
    checksum[$mode]="$sum"
  done
done

if [ "${checksum[direct]}" != "${checksum[kest]}" ]; then
  echo "list_query_bench.sh: checksums differ: direct ${checksum[direct]}, kest ${checksum[kest]}" >&2
  exit 1
fi

read -r direct_median direct_min direct_n <<<"$(bench_stats <<<"${times[direct]}")"
read -r kest_median kest_min kest_n <<<"$(bench_stats <<<"${times[kest]}")"
read -r direct_cpu direct_cpu_min _ <<<"$(bench_stats <<<"${cpu[direct]}")"
read -r kest_cpu kest_cpu_min _ <<<"$(bench_stats <<<"${cpu[kest]}")"
read -r direct_user _ _ <<<"$(bench_stats <<<"${user[direct]}")"
read -r kest_user _ _ <<<"$(bench_stats <<<"${user[kest]}")"

# Wall time is the fetch as the caller sees it, which includes waiting for
# the server; the client's CPU time is what the two loops themselves cost.
echo "=== $rows rows, checksum ${checksum[kest]}, $rounds rounds of $runs timed runs per mode"
printf '%-7s wall median %8.3f ms  min %8.3f ms   CPU median %8.3f ms (user %8.3f)  min %8.3f ms   peak RSS %6d KiB\n' \
  direct "$direct_median" "$direct_min" "$direct_cpu" "$direct_user" "$direct_cpu_min" "${rss[direct]}" \
  kest "$kest_median" "$kest_min" "$kest_cpu" "$kest_user" "$kest_cpu_min" "${rss[kest]}"
awk -v k="$kest_median" -v d="$direct_median" -v km="$kest_min" -v dm="$direct_min" \
  -v kc="$kest_cpu" -v dc="$direct_cpu" -v ku="$kest_user" -v du="$direct_user" 'BEGIN {
    printf "ratio kest/direct: wall %.3f (medians), %.3f (minima); CPU %.3f, user CPU %.3f (medians)\n",
      k / d, km / dm, kc / dc, ku / du
  }'
