#!/usr/bin/env bash
# A private MariaDB server for tests, on the loopback interface only, with
# everything it owns in one folder: data/ (the data directory), tmp/,
# mysqld.sock, mysqld.pid, error.log and install.log.
#
#   scripts/mariadb.sh start DIR PORT [TLS_DIR]
#                                       initialise DIR/data if needed, start the
#                                       server and wait until it answers; with
#                                       TLS_DIR (made by tls-files) it offers
#                                       TLS with the server certificate there
#   scripts/mariadb.sh stop DIR         clean shutdown; nothing to do is no error
#   scripts/mariadb.sh kill DIR         SIGKILL, for tests of server failures
#   scripts/mariadb.sh free-port [USE]  prints the first loopback port that
#                                       nothing listens on in the block of
#                                       USE: test (the default), demo or bench
#   scripts/mariadb.sh port-from        prints HALVIK_PORT_FROM, or its default,
#                                       once it is checked
#   scripts/mariadb.sh tls-files DIR    makes a fresh folder DIR of test key
#                                       material with openssl: a CA (ca.pem,
#                                       its key thrown away once it has signed),
#                                       a server certificate for IP 127.0.0.1
#                                       (server-cert.pem, server-key.pem) and a
#                                       client certificate (client-cert.pem,
#                                       client-key.pem), valid for a week
#   scripts/mariadb.sh sql DIR [DATABASE]
#                                       runs the SQL on standard input on the
#                                       server on DIR, as root over its socket,
#                                       in DATABASE if given; stops at the first
#                                       failing statement with the client's
#                                       message and exit status 1
#
# Clients connect over TCP as root without a password: root@tcp(127.0.0.1:PORT)/.
# Starting again on a folder whose server was stopped or killed reuses its data,
# which is how a test restarts a server it killed. The server ignores every
# option file of the machine, so the system's own MariaDB setup does not leak in.
#
# HALVIK_PORT_FROM (P: digits, 1024 to 63000, default 20000) moves every port
# that the tests, the demo and the benchmarks pick. The test script's server
# takes the first free port of [P, P+20), the demo's of [P+20, P+40), the
# benchmarks' of [P+40, P+100); the tests pick theirs from [P+100, P+2000).
# Runs whose P lie 2000 or more apart never meet. The default keeps them all
# below Linux's ephemeral ports (32768 up), the local ends of client
# connections, which could otherwise hold a port that a server is to take.
set -euo pipefail

usage() {
  echo "usage: $0 start DIR PORT [TLS_DIR] | stop DIR | kill DIR | free-port [test|demo|bench] |" \
    "port-from | tls-files DIR | sql DIR [DATABASE]" >&2
  exit 2
}

die() {
  echo "mariadb.sh: $*" >&2
  exit 1
}

# mariadbd refuses to run as root unless told to, and then only as a named user.
as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(--user="$(id -un)")

# Small and fast rather than durable: the data lives as long as a test run.
# flush-log-at-trx-commit=2 still writes the log at each commit, so committed
# rows survive a SIGKILL of the server (only a machine crash would lose them).
server_options=(
  --skip-log-bin
  --skip-name-resolve
  --max-connections=200
  --innodb-buffer-pool-size=128M
  --innodb-log-file-size=48M
  --innodb-flush-log-at-trx-commit=2
  --innodb-buffer-pool-dump-at-shutdown=OFF
  --innodb-buffer-pool-load-at-startup=OFF
  --character-set-server=utf8mb4
)

# The pid of the server running on DIR, or nothing. The pid file is only
# believed when that process is the server of this very data directory: after
# a kill, the number may belong to some other process by now.
server_pid() {
  local dir="$1" pid
  [ -f "$dir/mysqld.pid" ] || return 0
  pid="$(cat "$dir/mysqld.pid" 2>/dev/null || true)"
  [[ "$pid" =~ ^[0-9]+$ ]] || return 0
  alive "$pid" || return 0
  tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF -- "--datadir=$dir/data" || return 0
  echo "$pid"
}

# Whether a process runs. Where nothing reaps orphans (a container without an
# init) a dead server stays a zombie, which counts as gone; but the main
# thread of a killed server turns zombie while its other threads are still
# ending and holding its sockets: a zombie is dead once it is alone.
alive() {
  local status
  kill -0 "$1" 2>/dev/null || return 1
  status="$(awk '/^State:/ { s = $2 } /^Threads:/ { t = $2 } END { print s, t + 0 }' \
    "/proc/$1/status" 2>/dev/null || true)"
  [ "${status% *}" != "Z" ] || [ "${status#* }" -gt 1 ]
}

# Waits up to $2 seconds for process $1 to end.
wait_gone() {
  local pid="$1" seconds="$2" i
  for ((i = 0; i < seconds * 10; i++)); do
    alive "$pid" || return 0
    sleep 0.1
  done
  return 1
}

# mariadb-admin and mariadb as root over the socket of the server on DIR.
admin() {
  local dir="$1"
  shift
  mariadb-admin --no-defaults --socket="$dir/mysqld.sock" --user=root --connect-timeout=5 "$@"
}

client() {
  local dir="$1"
  shift
  mariadb --no-defaults --socket="$dir/mysqld.sock" --user=root --connect-timeout=5 --batch "$@"
}

# The absolute form of an existing folder: the server resolves relative paths
# against its data directory, not against the caller's folder.
absolute_dir() {
  (cd "$1" && pwd)
}

# The options that make the server offer TLS with the files of a folder
# that tls-files made, into the array tls.
tls_options() {
  local tls_dir f
  [ -d "$1" ] || die "no TLS folder $1"
  tls_dir="$(absolute_dir "$1")"
  for f in ca.pem server-cert.pem server-key.pem; do
    [ -r "$tls_dir/$f" ] || die "no readable $f in $tls_dir (make the folder with tls-files)"
  done
  tls=(--ssl-ca="$tls_dir/ca.pem" --ssl-cert="$tls_dir/server-cert.pem"
    --ssl-key="$tls_dir/server-key.pem")
}

start() {
  local dir port pid i log_start tls=()
  mkdir -p "$1"
  dir="$(absolute_dir "$1")"
  port="$2"
  [[ "$port" =~ ^[0-9]+$ ]] || die "port must be a number, not '$port'"
  [ -z "${3:-}" ] || tls_options "$3"
  # The kernel limits the path of a Unix socket to 107 bytes.
  [ "${#dir}" -le 90 ] || die "folder path too long for the server's socket: $dir"

  if [ -n "$(server_pid "$dir")" ]; then
    admin "$dir" ping >/dev/null 2>&1 || die "a server runs on $dir but does not answer"
  else
    # A temporary folder of its own: a starting server deletes the leftover
    # temporary tables it finds in its one, those of other servers with them.
    mkdir -p "$dir/tmp"
    if [ ! -d "$dir/data/mysql" ]; then
      rm -rf "$dir/data"
      mariadb-install-db --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" \
        --auth-root-authentication-method=normal --skip-test-db \
        "${as_user[@]}" "${server_options[@]}" >"$dir/install.log" 2>&1 || {
        cat "$dir/install.log" >&2
        die "mariadb-install-db failed in $dir/data"
      }
    fi
    # A killed server leaves its socket behind; the new one must not trip on it.
    rm -f "$dir/mysqld.sock" "$dir/mysqld.sock.lock"
    # The error log grows over restarts; a failure shows only this start's part.
    log_start=$(($(stat -c %s "$dir/error.log" 2>/dev/null || echo 0) + 1))
    # Detached from this script's output: a caller that captures it (a test
    # through a pipe) would otherwise wait for the server to end.
    mariadbd --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$dir/mysqld.sock" \
      --port="$port" --bind-address=127.0.0.1 --pid-file="$dir/mysqld.pid" \
      --log-error="$dir/error.log" "${as_user[@]}" "${server_options[@]}" "${tls[@]}" \
      </dev/null >/dev/null 2>&1 &
    pid=$!
    for ((i = 0; ; i++)); do
      admin "$dir" ping >/dev/null 2>&1 && break
      if ! alive "$pid" || [ "$i" -ge 600 ]; then
        kill -KILL "$pid" 2>/dev/null || true
        echo "--- $dir/error.log" >&2
        tail -c "+$log_start" "$dir/error.log" >&2 2>/dev/null || true
        die "the server on $dir (port $port) did not start"
      fi
      sleep 0.1
    done
  fi

  # Over the socket root is root@localhost; TCP clients come from 127.0.0.1,
  # a different account, made here so that every start leaves it in place.
  client "$dir" -e "
    CREATE USER IF NOT EXISTS 'root'@'127.0.0.1';
    GRANT ALL PRIVILEGES ON *.* TO 'root'@'127.0.0.1' WITH GRANT OPTION;" ||
    die "could not set up the root account of the server on $dir"
}

stop() {
  local dir pid
  [ -d "$1" ] || return 0
  dir="$(absolute_dir "$1")"
  pid="$(server_pid "$dir")"
  [ -n "$pid" ] || return 0
  # The SHUTDOWN statement rather than mariadb-admin shutdown, which checks
  # for the end only once a second; the wait below looks more often.
  client "$dir" -e SHUTDOWN >/dev/null 2>&1 || kill -TERM "$pid" 2>/dev/null || true
  wait_gone "$pid" 60 && return 0
  echo "mariadb.sh: the server on $dir did not shut down in 60 s; killing it" >&2
  kill -KILL "$pid" 2>/dev/null || true
  wait_gone "$pid" 10 || die "the server on $dir (pid $pid) does not end"
}

kill_server() {
  local dir pid
  [ -d "$1" ] || return 0
  dir="$(absolute_dir "$1")"
  pid="$(server_pid "$dir")"
  [ -n "$pid" ] || return 0
  kill -KILL "$pid" 2>/dev/null || true
  wait_gone "$pid" 10 || die "the server on $dir (pid $pid) does not end"
  # What a clean shutdown would have removed; the pid could be reused soon.
  rm -f "$dir/mysqld.pid" "$dir/mysqld.sock" "$dir/mysqld.sock.lock"
}

sql() {
  local dir
  [ -d "$1" ] || die "no server folder $1"
  dir="$(absolute_dir "$1")"
  # The client repeats a failing statement in full before its message, and
  # a generated INSERT runs to hundreds of kilobytes: long lines are cut.
  { client "$dir" ${2:+--database="$2"} 2>&1 >&3 3>&- | cut -c 1-1000 >&2; } 3>&1 || exit 1
}

# One key and a certificate for it, signed by the CA of the folder: name,
# subject and extensions.
tls_certificate() {
  local dir="$1" name="$2" subject="$3" extensions="$4"
  openssl req -new -newkey rsa:2048 -nodes -subj "$subject" \
    -keyout "$dir/$name-key.pem" -out "$dir/$name.csr" 2>>"$dir/openssl.log"
  openssl x509 -req -in "$dir/$name.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca-key.pem" \
    -CAcreateserial -days 7 -extfile <(printf '%s\n' "$extensions") \
    -out "$dir/$name-cert.pem" 2>>"$dir/openssl.log"
  rm -f "$dir/$name.csr"
}

tls_files() {
  local dir="$1"
  command -v openssl >/dev/null || die "openssl is not installed (scripts/install-packages.sh)"
  [ ! -e "$dir" ] || [ -z "$(ls -A "$dir")" ] || die "$dir exists and is not empty"
  # Private keys inside: the folder is for its owner alone.
  mkdir -p -m 700 "$dir"
  {
    openssl req -x509 -newkey rsa:2048 -nodes -days 7 -subj "/CN=halvik test CA" \
      -keyout "$dir/ca-key.pem" -out "$dir/ca.pem" 2>>"$dir/openssl.log" &&
      tls_certificate "$dir" server "/CN=halvik test server" \
        "subjectAltName=IP:127.0.0.1" &&
      tls_certificate "$dir" client "/CN=halvik test client" "extendedKeyUsage=clientAuth"
  } || {
    cat "$dir/openssl.log" >&2
    die "openssl could not make the test certificates in $dir"
  }
  rm -f "$dir/ca-key.pem" "$dir/ca.srl" "$dir/openssl.log"
}

port_from() {
  local value="${HALVIK_PORT_FROM:-20000}" port=0
  # Leading zeros aside, at most five digits: bash would read a leading zero
  # as octal, and overflow silently on a long number.
  if [[ "$value" =~ ^0*([0-9]{1,5})$ ]]; then port=$((10#${BASH_REMATCH[1]})); fi
  ((port >= 1024 && port <= 63000)) ||
    die "HALVIK_PORT_FROM must be a whole number from 1024 to 63000, not '$value'"
  echo "$port"
}

# The blocks of the servers that the scripts start, as offsets from
# HALVIK_PORT_FROM: first port and number of ports.
declare -A block_offset=([test]=0 [demo]=20 [bench]=40)
declare -A block_size=([test]=20 [demo]=20 [bench]=60)

free_port() {
  local use="$1" from port
  [ -n "${block_offset[$use]:-}" ] || usage
  from="$(port_from)"
  from=$((from + block_offset[$use]))
  for ((port = from; port < from + block_size[$use]; port++)); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || {
      echo "$port"
      return
    }
  done
  die "every loopback port from $from to $((port - 1)) (the $use block) is taken;" \
    "move the block with HALVIK_PORT_FROM"
}

[ $# -ge 1 ] || usage
case "$1" in
  start) [ $# -eq 3 ] || [ $# -eq 4 ] || usage; start "$2" "$3" "${4:-}" ;;
  stop) [ $# -eq 2 ] || usage; stop "$2" ;;
  kill) [ $# -eq 2 ] || usage; kill_server "$2" ;;
  free-port) [ $# -le 2 ] || usage; free_port "${2:-test}" ;;
  port-from) [ $# -eq 1 ] || usage; port_from ;;
  tls-files) [ $# -eq 2 ] || usage; tls_files "$2" ;;
  sql) [ $# -eq 2 ] || [ $# -eq 3 ] || usage; sql "$2" "${3:-}" ;;
  *) usage ;;
esac
