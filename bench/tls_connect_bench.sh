#!/usr/bin/env bash
# The connect-time cost of TLS (bench/tls_connect_bench.cc): starts a private
# MariaDB server that offers TLS, with test certificates made for the run
# (scripts/mariadb.sh tls-files), on a free port from HALVIK_PORT_FROM + 40
# (default 20040), and times CONNECTIONS connections of each kind, plain and
# tls=true, made in turn. Builds nothing; build the program first:
#
#   cmake --preset release && cmake --build build --target tls_connect_bench
#   bench/tls_connect_bench.sh [CONNECTIONS]     (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

bench_require_binary tls_connect_bench
bin=build/test-bin/tls_connect_bench
connections="${1:-20}"
bench_positive "$connections" || {
  echo "usage: $0 [CONNECTIONS] (a positive number)" >&2
  exit 2
}

tls_dir="$(mktemp -d -t halvik-bench-tls.XXXXXX)"
bench_start_server "$tls_dir"
echo "=== private MariaDB server with TLS on 127.0.0.1:$bench_port"
"$bin" "127.0.0.1:$bench_port" "$tls_dir/ca.pem" "$connections"
