#!/usr/bin/env bash
# The main job on a local default: builds, starts a private MariaDB server on
# a free loopback port, loads a generated sample source database into it
# (ledra-gen), runs the export tool prepare on it in a fresh working folder,
# then starts the stand-in vantor server with generated metrics (10001 among
# them), writes requests.ini for it in a fresh working folder and runs play
# there. The servers stop when the demo ends; the two folders stay.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

scripts/install-packages.sh
scripts/build.sh release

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

db_port="$(scripts/mariadb.sh free-port 33100)"
echo "=== MariaDB server on 127.0.0.1:$db_port (folder $mariadb_dir)"
scripts/mariadb.sh start "$mariadb_dir" "$db_port"
"$root/build/bin/ledra-gen" -metrics 60 -measures 3000 | scripts/mariadb.sh sql "$mariadb_dir"

mkdir -p "$export_dir/cumulative" "$export_dir/instant"
echo "=== prepare against database ledra (working folder $export_dir)"
(cd "$export_dir" && PREPARE_DSN="root@tcp(127.0.0.1:$db_port)/ledra" "$root/build/bin/prepare")
echo "=== series files: $export_dir/cumulative ($(ls "$export_dir/cumulative" | wc -l) files)," \
  "$export_dir/instant ($(ls "$export_dir/instant" | wc -l) files)"

mkdir -p "$play_dir"
"$root/build/bin/vantor-standin" -metrics 4 -measures 2000 -chunk 250 >"$play_dir/standin.out" &
standin_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$play_dir/standin.out" 2>/dev/null && break
  sleep 0.05
done
address="$(sed -n 's/^listening on //p' "$play_dir/standin.out")"
[ -n "$address" ] || { echo "the stand-in server did not start" >&2; exit 1; }
port="${address##*:}"

printf 'databaseAddr    = :%s\n' "$port" >"$play_dir/requests.ini"
echo "=== play against the stand-in vantor server on $address (working folder $play_dir)"
(cd "$play_dir" && "$root/build/bin/play" -c requests.ini)
echo "=== series files: $export_dir/{cumulative,instant}"
echo "=== play folder and configuration: $play_dir/requests.ini"
