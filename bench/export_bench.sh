#!/usr/bin/env bash
# Races the export tool prepare against direct-export (bench/direct_export.cc),
# the same job and the same queries written plainly on Connector/C, over
# generated source databases of several shapes. prepare's targets, as ratios
# to direct-export: wall at most 1.10 and client CPU 1.30 with more than four
# CPUs, 1.15 and 1.25 on three or four, 1.20 and 1.25 on one or two; peak RSS
# at most 1.20 on any.
#
#   bench/export_bench.sh [-shape NAME]... [-seed N] [-rounds N] [-cpus LIST]... [-build DIR]
#   bench/export_bench.sh -metrics N -measures N [-short PERCENT] [...]
#
#   -shape     one of the catalogues below, given once or more (default: all,
#              in this order):
#                few   500 metrics of 20000 measures on average (10 M rows)
#                mid   5000 metrics of 2000 (10 M rows)
#                wide  50000 metrics, 80 % of them below the export's
#                      threshold of 1000 (skipped after their query), the
#                      rest around 1500 (25 M rows): the cost per task
#   -metrics, -measures, -short
#              one catalogue of the given size instead: metrics, measures
#              per metric on average, and the percentage of series below
#              the threshold (default 12)
#   -seed      seed of the generator (default 1)
#   -rounds    timed runs of each exporter per shape (default 5)
#   -cpus      a CPU list in taskset's form (0-1, 0-3, 12-15, 0,2,4), or all:
#              both exporters run on those CPUs alone (taskset -c), the
#              server keeps every CPU; given more than once, each shape is
#              raced on each set in turn, loaded once (default: all)
#   -build     build folder, configured for a release build when it has no
#              build.ninja yet (default build)
#
# The same settings can come from EXPORT_BENCH_SHAPES (names separated by
# blanks), EXPORT_BENCH_METRICS, EXPORT_BENCH_MEASURES, EXPORT_BENCH_SHORT,
# EXPORT_BENCH_SEED, EXPORT_BENCH_ROUNDS, EXPORT_BENCH_CPUS (sets separated
# by blanks) and EXPORT_BENCH_BUILD; flags win.
# The server takes the first free port from HALVIK_PORT_FROM + 40 (default
# 20040; see scripts/mariadb.sh).
# EXPORT_BENCH_BUFFER_POOL_MB (default 2048, empty for the server's own 128)
# is the InnoDB buffer pool of the private server in MiB: large enough for
# the rows, the runs measure the exporters and the server's query work, not
# InnoDB moving pages in from the system's page cache.
#
# Builds prepare, direct-export and ledra-gen and starts a private MariaDB
# server on a free port. For each shape in turn it loads the generated
# database (in place of the last one), runs each exporter once to warm up,
# then the two in turn, the order swapped every round so that a drift of the
# machine falls on both. Each run writes into a fresh folder; its files must
# be byte for byte those of direct-export's warm-up run and its standard
# output the same lines, apart from order and the time taken. When strace is
# installed, one more run of each exporter counts its futex calls. Prints per
# shape the median wall time, CPU time of the exporter and of the server,
# futex calls per task and peak resident size of each exporter, and the
# ratios of prepare's to direct-export's median wall time, median CPU time
# and largest peak resident size, then all shapes in one table.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
source bench/lib.sh

shapes="${EXPORT_BENCH_SHAPES:-}"
metrics="${EXPORT_BENCH_METRICS:-}"
measures="${EXPORT_BENCH_MEASURES:-}"
short="${EXPORT_BENCH_SHORT:-12}"
seed="${EXPORT_BENCH_SEED:-1}"
rounds="${EXPORT_BENCH_ROUNDS:-5}"
build="${EXPORT_BENCH_BUILD:-build}"
read -ra cpu_sets <<<"${EXPORT_BENCH_CPUS:-}"
cpu_flags=()
buffer_pool_mb="${EXPORT_BENCH_BUFFER_POOL_MB-2048}"
# prepare's peak RSS target on every CPU set, as a ratio to direct-export's
# (the wall and CPU targets follow the set: set_targets).
rss_target=1.20

usage() {
  echo "usage: $0 [-shape few|mid|wide]... [-metrics N -measures N [-short PERCENT]]" \
    "[-seed N] [-rounds N] [-cpus LIST|all]... [-build DIR]" >&2
  exit 2
}

# The ledra-gen options of a named shape.
declare -A shape_options=(
  [few]="-metrics 500 -measures 20000"
  [mid]="-metrics 5000 -measures 2000"
  [wide]="-metrics 50000 -measures 500 -short 80"
)

die() {
  echo "export_bench.sh: $*" >&2
  exit 1
}

while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    -shape) shapes+=" $2" ;;
    -metrics) metrics="$2" ;;
    -measures) measures="$2" ;;
    -short) short="$2" ;;
    -seed) seed="$2" ;;
    -rounds) rounds="$2" ;;
    -build) build="$2" ;;
    -cpus) cpu_flags+=("$2") ;;
    *) usage ;;
  esac
  shift 2
done
for n in "$rounds" ${buffer_pool_mb:+"$buffer_pool_mb"}; do
  bench_positive "$n" || usage
done
[[ "$seed" =~ ^-?[0-9]+$ ]] || usage
if [ -n "$metrics$measures" ]; then
  bench_positive "$metrics" && bench_positive "$measures" && [[ "$short" =~ ^[0-9]+$ ]] || usage
  [ -z "$shapes" ] || usage
  shape_options[custom]="-metrics $metrics -measures $measures -short $short"
  shapes=custom
fi
read -ra shapes <<<"${shapes:-few mid wide}"
for shape in "${shapes[@]}"; do [ -n "${shape_options[$shape]:-}" ] || usage; done
scripts/mariadb.sh port-from >/dev/null # a bad HALVIK_PORT_FROM stops here, before the build
[ ${#cpu_flags[@]} -eq 0 ] || cpu_sets=("${cpu_flags[@]}")
[ ${#cpu_sets[@]} -gt 0 ] || cpu_sets=(all)
# Each set must be one this process may run on.
for set in "${cpu_sets[@]}"; do
  [ "$set" = all ] && continue
  [[ "$set" =~ ^[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*$ ]] || usage
  command -v taskset >/dev/null || die "taskset is missing (Debian package util-linux)"
  taskset -c "$set" true 2>/dev/null || die "cannot run on CPUs $set: $(taskset -c "$set" true 2>&1)"
done

# ---- the programs

echo "=== building prepare, direct-export and ledra-gen in $build"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVIK_WERROR=ON >/dev/null
fi
build_type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")"
[ "$build_type" = Release ] || die "$build is a '$build_type' build, not Release"
cmake --build "$build" --target prepare direct-export ledra-gen
bin="$(cd "$build/bin" && pwd)"
bench_bin="$(cd "$build/test-bin" && pwd)"
[ -x /usr/bin/time ] || die "/usr/bin/time is missing (Debian package time)"

# ---- the server and the source database

bench_start_server
db="$bench_server_dir"
export PREPARE_DSN="root@tcp(127.0.0.1:$bench_port)/ledra"
echo "=== private MariaDB server on 127.0.0.1:$bench_port, on all $(nproc) CPUs"
server_pid="$(cat "$db/mysqld.pid")"

if [ -n "$buffer_pool_mb" ]; then
  scripts/mariadb.sh sql "$db" <<<"SET GLOBAL innodb_buffer_pool_size = $buffer_pool_mb * 1048576;"
  # The resize goes on in the background; it is done when the server says so.
  for ((i = 0; i < 600; i++)); do
    status="$(scripts/mariadb.sh sql "$db" <<<"SHOW STATUS LIKE 'Innodb_buffer_pool_resize_status'")"
    grep -qiE 'completed|^Innodb_buffer_pool_resize_status[[:space:]]*$' <<<"$status" && break
    sleep 0.1
  done
  echo "InnoDB buffer pool: $(scripts/mariadb.sh sql "$db" <<<'SELECT @@innodb_buffer_pool_size' | tail -n 1) bytes"
fi

have_strace=""
command -v strace >/dev/null && have_strace=yes

# ---- one run

# The user + system CPU seconds the server has used so far: fields 14 and 15
# of /proc/PID/stat, counted after the ')' that ends the command name.
clock_ticks="$(getconf CLK_TCK)"
server_cpu() {
  awk -v hz="$clock_ticks" '{ sub(/.*\) /, ""); printf "%.2f", ($12 + $13) / hz }' \
    "/proc/$server_pid/stat"
}

# Moves the named run folders where the exit does not remove them, and fails.
keep_and_die() {
  local message="$1" kept
  shift
  kept="$(mktemp -d -t halvik-export-bench-kept.XXXXXX)"
  mv "$@" "$kept/"
  die "$message; the runs are in $kept"
}

# The standard output of a run without its last line (the time taken), sorted.
lines_of() {
  sed '$d' "$1" | sort
}

declare -A programs=([direct]=direct-export [prepare]=prepare)
declare -A program_dirs=([direct]="$bench_bin" [prepare]="$bin")
declare -A walls cpus servers rss futexes
reference=""

# run NAME EXPORTER: one run of exporter direct or prepare in the fresh folder
# runs/NAME, checked against the reference run; the first run is the reference.
run() {
  local name="$1" exporter="$2" dir="$runs/$1" start stop before after wall
  local program="${programs[$2]}"
  mkdir -p "$dir/cumulative" "$dir/instant"
  sync # what the last run wrote goes to disk before this one, not during it
  before="$(server_cpu)"
  start=$(date +%s%N)
  (cd "$dir" && /usr/bin/time -f '%M %U %S' -o "$dir.time" ${on_cpus[@]+"${on_cpus[@]}"} "${program_dirs[$2]}/$program" >"$dir.out" 2>"$dir.err") ||
    keep_and_die "$program failed in $name (exit status $?): $(head -c 2000 "$dir.err")" \
      "$dir" "$dir".*
  stop=$(date +%s%N)
  after="$(server_cpu)"

  grep -q '^found [0-9]* metrics$' <(head -n 1 "$dir.out") &&
    grep -q '^total time: [0-9.]* seconds$' <(tail -n 1 "$dir.out") ||
    keep_and_die "$program printed no 'found N metrics' ... 'total time' lines in $name" \
      "$dir" "$dir".*
  if [ -z "$reference" ]; then
    reference="$name"
  else
    local ref="$runs/$reference"
    diff -rq "$ref" "$dir" >&2 ||
      keep_and_die "the files of $name differ from those of $reference" \
        "$ref" "$ref".* "$dir" "$dir".*
    diff <(lines_of "$ref.out") <(lines_of "$dir.out") >&2 ||
      keep_and_die "the output of $name differs from that of $reference" \
        "$ref" "$ref".* "$dir" "$dir".*
    rm -rf "$dir"
  fi

  local peak user sys cpu server
  read -r peak user sys <"$dir.time"
  wall="$(awk -v ns=$((stop - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')"
  cpu="$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')"
  server="$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.2f", a - b }')"
  printf '%-16s %7.3f s wall  %7.2f s CPU (user %6.2f)  server %7.2f s CPU  peak RSS %7d KiB  %d files  %d log lines\n' \
    "$name" "$wall" "$cpu" "$user" "$server" "$peak" "$(($(wc -l <"$dir.out") - 2))" \
    "$(wc -l <"$dir.err")"
  if [[ "$name" != warm-up-* ]]; then
    walls[$exporter]+=" $wall"
    cpus[$exporter]+=" $cpu"
    servers[$exporter]+=" $server"
    [ "${rss[$exporter]:-0}" -ge "$peak" ] || rss[$exporter]="$peak"
  fi
}

# futex_run EXPORTER: the futex calls per task of one untimed run under
# strace (the tasks being the catalogue entries), or "-" without strace.
futex_run() {
  local exporter="$1" dir="$runs/futex-$1" calls tasks
  if [ -z "$have_strace" ]; then
    futexes[$exporter]=-
    return
  fi
  mkdir -p "$dir/cumulative" "$dir/instant"
  (cd "$dir" && strace -f -c -e trace=futex -o "$dir.strace" ${on_cpus[@]+"${on_cpus[@]}"} "${program_dirs[$exporter]}/${programs[$exporter]}" \
    >"$dir.out" 2>"$dir.err") || die "${programs[$exporter]} failed under strace"
  calls="$(awk '$NF == "futex" { print $4 }' "$dir.strace")"
  tasks="$(sed -n 's/^found \([0-9]*\) metrics$/\1/p' "$dir.out")"
  futexes[$exporter]="$(awk -v c="${calls:-0}" -v t="$tasks" 'BEGIN { printf "%.1f", t ? c / t : 0 }')"
  rm -rf "$dir"
}

# The exporters' command prefix for the current CPU set, and its name.
on_cpus=()
cpu_text=""

# set_targets: prepare's wall and client CPU targets for the current CPU set;
# fewer CPUs leave less room for its hand-off.
set_targets() {
  local count
  count="$(${on_cpus[@]+"${on_cpus[@]}"} nproc)"
  if ((count <= 2)); then
    wall_target=1.20 cpu_target=1.25
  elif ((count <= 4)); then
    wall_target=1.15 cpu_target=1.25
  else
    wall_target=1.10 cpu_target=1.30
  fi
}

# race SHAPE: loads the shape's database and races the two exporters on it on
# each CPU set.
declare -a summary
race() {
  local shape="$1" rows load_start load_ns
  echo "=== $shape: loading ledra-gen ${shape_options[$shape]} (seed $seed)"
  load_start=$(date +%s%N)
  # -replace: each shape takes the place of the last one in the private server.
  # shellcheck disable=SC2086 # the options are words
  "$bin/ledra-gen" -replace -seed "$seed" ${shape_options[$shape]} | scripts/mariadb.sh sql "$db"
  load_ns=$(($(date +%s%N) - load_start))
  rows="$(scripts/mariadb.sh sql "$db" ledra <<<'SELECT COUNT(*) FROM f64' | tail -n 1)"
  echo "loaded $rows measure rows in $((load_ns / 1000000000)) s"
  for set in "${cpu_sets[@]}"; do
    if [ "$set" = all ]; then
      on_cpus=() cpu_text="all CPUs"
    else
      on_cpus=(taskset -c "$set") cpu_text="CPUs $set"
    fi
    set_targets
    race_on "$shape" "$rows"
  done
}

# race_on SHAPE ROWS: the race on the loaded shape, on the current CPU set.
race_on() {
  local shape="$1" rows="$2"
  runs="$db/runs-$shape"
  mkdir "$runs"
  reference=""
  walls=() cpus=() servers=() rss=() futexes=()

  echo "=== $shape, exporters on $cpu_text: warm-up"
  run warm-up-direct direct
  run warm-up-prepare prepare
  for exporter in direct prepare; do
    if [ -s "$runs/warm-up-$exporter.err" ]; then
      echo "--- standard error of ${programs[$exporter]} (first lines)"
      head -n 5 "$runs/warm-up-$exporter.err"
    fi
  done

  echo "=== $shape, exporters on $cpu_text: $rounds rounds"
  for ((r = 1; r <= rounds; r++)); do
    if ((r % 2)); then order=(direct prepare); else order=(prepare direct); fi
    for exporter in "${order[@]}"; do run "round-$r-$exporter" "$exporter"; done
  done
  futex_run direct
  futex_run prepare

  echo "=== $shape, exporters on $cpu_text: $rows measure rows, $rounds runs of each exporter"
  echo "(medians; the least wall time and the largest peak RSS of the runs)"
  printf '%-14s %10s %10s %10s %12s %12s %12s\n' exporter wall "min wall" "CPU" "server CPU" \
    "futex/task" "peak RSS"
  local -A median cpu server
  for exporter in direct prepare; do
    read -r wall_median wall_min _ <<<"$(bench_stats <<<"${walls[$exporter]}")"
    read -r cpu_median _ _ <<<"$(bench_stats <<<"${cpus[$exporter]}")"
    read -r server_median _ _ <<<"$(bench_stats <<<"${servers[$exporter]}")"
    median[$exporter]="$wall_median" cpu[$exporter]="$cpu_median" server[$exporter]="$server_median"
    printf '%-14s %8.3f s %8.3f s %8.2f s %10.2f s %12s %8d KiB\n' "${programs[$exporter]}" \
      "$wall_median" "$wall_min" "$cpu_median" "$server_median" "${futexes[$exporter]}" \
      "${rss[$exporter]}"
    summary+=("$(printf '%-6s %-10s %-14s %8.3f s %8.2f s %10.2f s %10s %8d KiB' "$shape" \
      "${cpu_text#CPUs }" "${programs[$exporter]}" "$wall_median" "$cpu_median" "$server_median" \
      "${futexes[$exporter]}" "${rss[$exporter]}")")
  done
  local ratio
  ratio="$(awk -v p="${median[prepare]}" -v d="${median[direct]}" -v pc="${cpu[prepare]}" \
    -v dc="${cpu[direct]}" -v ps="${server[prepare]}" -v ds="${server[direct]}" \
    -v pr="${rss[prepare]}" -v dr="${rss[direct]}" -v wt="$wall_target" -v ct="$cpu_target" \
    -v rt="$rss_target" 'function judged(r, t) {
      return sprintf("%.3f (at most %.2f: %s)", r, t, r <= t ? "met" : "NOT met")
    }
    BEGIN {
      printf "wall %s, client CPU %s, peak RSS %s, server CPU %.3f",
        judged(p / d, wt), judged(pc / dc, ct), judged(pr / dr, rt), ps / ds
    }')"
  local load
  load="$(cut -d ' ' -f 1-3 /proc/loadavg)"
  echo "$shape on $cpu_text: prepare/direct-export $ratio (load $load)"
  summary+=("$shape on $cpu_text: prepare/direct-export $ratio (load $load)")
  rm -rf "$runs"
}

# ---- the race

for shape in "${shapes[@]}"; do race "$shape"; done

echo "=== every shape (medians of $rounds runs; load $(cut -d ' ' -f 1-3 /proc/loadavg))"
printf '%-6s %-10s %-14s %10s %10s %12s %10s %12s\n' shape CPUs exporter wall CPU "server CPU" \
  futex/task "peak RSS"
printf '%s\n' "${summary[@]}"
