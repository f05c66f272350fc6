# Shell functions shared by the benchmark scripts of bench/; sourced from the
# repository's root folder.

# Starts a private MariaDB server in the new temporary folder bench_server_dir
# on the first free loopback port of the benchmarks' block (HALVIK_PORT_FROM
# + 40 up, see scripts/mariadb.sh), which goes into bench_port, and makes the
# script stop it and remove the folder when it exits. With a folder
# argument, an empty one of the script's own, it makes test certificates
# there (scripts/mariadb.sh tls-files), the server offers TLS with them,
# and the folder is removed at the end as well.
bench_start_server() {
  bench_port="$(scripts/mariadb.sh free-port bench)"
  bench_server_dir="$(mktemp -d -t halvik-bench-mariadb.XXXXXX)"
  bench_tls_dir="${1:-}"
  trap bench_stop_server EXIT
  trap 'exit 130' INT TERM
  [ -z "$bench_tls_dir" ] || scripts/mariadb.sh tls-files "$bench_tls_dir"
  scripts/mariadb.sh start "$bench_server_dir" "$bench_port" "$bench_tls_dir"
}

bench_stop_server() {
  scripts/mariadb.sh stop "$bench_server_dir" || true
  rm -rf "$bench_server_dir"
  [ -z "$bench_tls_dir" ] || rm -rf "$bench_tls_dir"
}

# The median, the minimum and the count of the numbers on standard input,
# separated by white space.
bench_stats() {
  tr ' ' '\n' | grep . | sort -g | awk '
    { a[NR] = $1 }
    END { m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.3f %.3f %d", m, a[1], NR }'
}

# Whether $1 is a positive whole number.
bench_positive() {
  [[ "$1" =~ ^[1-9][0-9]*$ ]]
}

# Stops the script unless the benchmark program $1 is built in
# build/test-bin, and says how to build it.
bench_require_binary() {
  [ -x "build/test-bin/$1" ] && return
  echo "$(basename "$0"): build/test-bin/$1 is missing; build it first:" >&2
  echo "  cmake --preset release && cmake --build build --target $1" >&2
  exit 1
}
