#!/usr/bin/env bash
# Sets up the machine and runs every test: the release build (warnings as
# errors), then the same tests under AddressSanitizer + UBSan, then the
# concurrent tests (label "concurrent") under ThreadSanitizer, and last the
# fuzz targets over their corpus and for a short while each.
#
#   scripts/test.sh [release|asan|tsan|fuzz]...
#
# runs only the phases named, in that order (default: all of them).
#
# HALVIK_PORT_FROM (default 20000) moves every port that the run picks, its
# server's and those the tests pick themselves (scripts/mariadb.sh tells
# how): two runs side by side need values 2000 or more apart.
set -euo pipefail
cd "$(dirname "$0")/.."

all_phases=(release asan tsan fuzz)
phases=("$@")
[ ${#phases[@]} -gt 0 ] || phases=("${all_phases[@]}")
for phase in "${phases[@]}"; do
  [[ " ${all_phases[*]} " == *" $phase "* ]] || {
    echo "usage: $0 [release|asan|tsan|fuzz]..." >&2
    exit 2
  }
done
runs() {
  [[ " ${phases[*]} " == *" $1 "* ]]
}

# Checked before anything else, and handed on to the tests.
port_from="$(scripts/mariadb.sh port-from)"
export HALVIK_PORT_FROM="$port_from"

scripts/install-packages.sh

# One MariaDB server for the whole run, in a folder of its own on a free
# loopback port, unless only the fuzz targets run (they use none). The tests
# that need a server make their own databases in it (the ones that kill or
# restart a server start a private one); they find it through
# HALVIK_TEST_MYSQL_ADDR. It offers TLS with a certificate for 127.0.0.1
# that a CA made for this run signed; HALVIK_TEST_TLS_DIR names the folder
# of that CA (ca.pem) and of a client certificate (client-cert.pem,
# client-key.pem), made afresh and removed at the end. The private servers
# offer no TLS.
start_mariadb() {
  mariadb_dir="$(mktemp -d -t halvik-mariadb.XXXXXX)"
  tls_dir="$(mktemp -d -t halvik-tls.XXXXXX)"
  stop_mariadb() {
    scripts/mariadb.sh stop "$mariadb_dir" || true
    rm -rf "$mariadb_dir" "$tls_dir"
  }
  trap stop_mariadb EXIT
  trap 'exit 130' INT TERM
  local port
  scripts/mariadb.sh tls-files "$tls_dir"
  port="$(scripts/mariadb.sh free-port test)"
  scripts/mariadb.sh start "$mariadb_dir" "$port" "$tls_dir"
  export HALVIK_TEST_MYSQL_ADDR="127.0.0.1:$port"
  export HALVIK_TEST_TLS_DIR="$tls_dir"
  echo "=== MariaDB test server on $HALVIK_TEST_MYSQL_ADDR (folder $mariadb_dir, TLS files $tls_dir)"
}
if runs release || runs asan || runs tsan; then start_mariadb; fi

for preset in release asan tsan; do
  runs "$preset" || continue
  echo "=== $preset: build"
  scripts/build.sh "$preset"
  echo "=== $preset: test"
  ctest --preset "$preset"
done
if runs fuzz; then
  echo "=== fuzz"
  scripts/fuzz.sh -seconds "${HALVIK_FUZZ_SECONDS:-20}"
fi
echo "=== passed: ${phases[*]}"
