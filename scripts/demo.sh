#!/usr/bin/env bash
# The main job on a local default, as one story: builds the five programs
# it runs (CMAKE_BUILD_PARALLEL_LEVEL jobs at once where set), starts a private
# MariaDB server on a free loopback port, loads a generated sample source
# database into it (ledra-gen; its metric 10001 is a counter with resets),
# runs the export tool prepare on it in a fresh working folder and checks
# the series files it wrote (series check). Then the stand-in vantor server
# serves that export (-series), and play, run in a fresh working folder
# against it, prints the last 15 measures of metric 10001 as the export
# corrected them; series cat prints the same records from the file. The
# servers stop when the demo ends; the two folders stay.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

scripts/mariadb.sh port-from >/dev/null # a bad HALVIK_PORT_FROM stops the demo before the build
scripts/install-packages.sh
# Only the programs the demo runs, not the tests.
scripts/build.sh release ledra-gen prepare series vantor-standin play

work="$(mktemp -d -t halvik-demo.XXXXXX)"
mariadb_dir="$work/mariadb"
export_dir="$work/export"
play_dir="$work/play"
standin_pid=""
cleanup() {
  if [ -n "$standin_pid" ]; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
  fi
  # The server's data is of no use once it is stopped; the series files are.
  if [ -d "$mariadb_dir" ]; then
    "$root/scripts/mariadb.sh" stop "$mariadb_dir" && rm -rf "$mariadb_dir" || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

db_port="$(scripts/mariadb.sh free-port demo)"
echo "=== MariaDB server on 127.0.0.1:$db_port (folder $mariadb_dir)"
scripts/mariadb.sh start "$mariadb_dir" "$db_port"
"$root/build/bin/ledra-gen" -metrics 60 -measures 3000 | scripts/mariadb.sh sql "$mariadb_dir"

mkdir -p "$export_dir/cumulative" "$export_dir/instant"
echo "=== prepare against database ledra (working folder $export_dir)"
(cd "$export_dir" && PREPARE_DSN="root@tcp(127.0.0.1:$db_port)/ledra" "$root/build/bin/prepare")
echo "=== series files: $export_dir/cumulative ($(ls "$export_dir/cumulative" | wc -l) files)," \
  "$export_dir/instant ($(ls "$export_dir/instant" | wc -l) files)"

echo "=== series check $export_dir"
"$root/build/bin/series" check "$export_dir"

mkdir -p "$play_dir"
"$root/build/bin/vantor-standin" -series "$export_dir" -chunk 250 >"$play_dir/standin.out" &
standin_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$play_dir/standin.out" 2>/dev/null && break
  sleep 0.05
done
address="$(sed -n 's/^listening on //p' "$play_dir/standin.out")"
[ -n "$address" ] || { echo "the stand-in server did not start" >&2; exit 1; }
port="${address##*:}"

printf 'databaseAddr    = :%s\n' "$port" >"$play_dir/requests.ini"
# Both print times in UTC, so that play's lines and the file's records
# read side by side.
echo "=== play against the stand-in vantor server on $address, serving the export" \
  "(working folder $play_dir, times in UTC)"
(cd "$play_dir" && TZ=UTC "$root/build/bin/play" -c requests.ini)

series_file="$(cd "$export_dir" && ls cumulative/10001.*)"
echo "=== series cat -n 15 $series_file (in $export_dir): the records play printed"
(cd "$export_dir" && "$root/build/bin/series" cat -n 15 "$series_file")
echo "=== series files: $export_dir/{cumulative,instant}"
echo "=== play folder and configuration: $play_dir/requests.ini"
