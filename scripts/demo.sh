#!/usr/bin/env bash
# The main job on a local default: builds, starts the stand-in vantor server
# on a free loopback port with generated metrics (10001 among them), writes
# requests.ini for it in a fresh working folder and runs play there.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

scripts/install-packages.sh
scripts/build.sh release

work="$(mktemp -d -t halvik-demo.XXXXXX)"
standin_pid=""
cleanup() { [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null; true; }
trap cleanup EXIT

"$root/build/bin/vantor-standin" -metrics 4 -measures 2000 -chunk 250 >"$work/standin.out" &
standin_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/standin.out" 2>/dev/null && break
  sleep 0.05
done
address="$(sed -n 's/^listening on //p' "$work/standin.out")"
[ -n "$address" ] || { echo "the stand-in server did not start" >&2; exit 1; }
port="${address##*:}"

printf 'databaseAddr    = :%s\n' "$port" >"$work/requests.ini"
echo "=== play against the stand-in vantor server on $address (working folder $work)"
(cd "$work" && "$root/build/bin/play" -c requests.ini)
echo "=== configuration: $work/requests.ini"
