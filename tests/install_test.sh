#!/usr/bin/env bash
# The installed package as a user's project meets it: installs the build
# into a scratch prefix, checks what lies there, builds examples/kest
# against it with find_package(Halvik) (warnings as errors) and runs it on
# the test server (HALVIK_TEST_MYSQL_ADDR) in a scratch database, comparing
# its whole output.
#
#   tests/install_test.sh BUILD_DIR EXAMPLE_DIR CMAKE CXX
set -euo pipefail
build="$1" example="$2" cmake="$3" cxx="$4"

die() { echo "install_test: $*" >&2; exit 1; }

addr="${HALVIK_TEST_MYSQL_ADDR:-}"
[ -n "$addr" ] || die "HALVIK_TEST_MYSQL_ADDR is not set: start a server with
  scripts/mariadb.sh start DIR PORT
and run the tests with HALVIK_TEST_MYSQL_ADDR=127.0.0.1:PORT (scripts/test.sh does both)"
host="${addr%:*}" port="${addr##*:}"

work="$(mktemp -d -t halvik-install-test.XXXXXX)"
database="kest_example_$$_$RANDOM"
sql() { mariadb --no-defaults --protocol=TCP --host="$host" --port="$port" --user=root --batch "$@"; }
cleanup() {
  sql -e "DROP DATABASE IF EXISTS $database" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" ||
  die "cmake --install failed: $(cat "$work/install.log")"

for f in bin/prepare bin/play share/man/man1/prepare.1 share/man/man1/play.1 \
  include/halvik/kest/db/db.h include/halvik/platform/sql/mariadb/mariadb.h \
  include/halvik/platform/reflect/record.h; do
  [ -f "$prefix/$f" ] || die "$f is not installed"
done
config="$(find "$prefix" -name HalvikConfig.cmake)"
[ -n "$config" ] || die "no HalvikConfig.cmake under the prefix"
# Only programs of the system, never its test or benchmark binaries.
extra="$(find "$prefix/bin" -type f ! -name prepare ! -name play)"
[ -z "$extra" ] || die "installed beside the programs: $extra"

"$cmake" -S "$example" -B "$work/example" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  >"$work/configure.log" 2>&1 || die "configuring the example failed:
$(cat "$work/configure.log")"
found="$(sed -n 's/^Halvik_DIR:PATH=//p' "$work/example/CMakeCache.txt")"
[ "$found" = "$(dirname "$config")" ] || die "the example found Halvik in '$found', not in the prefix"
"$cmake" --build "$work/example" >"$work/build.log" 2>&1 || die "building the example failed:
$(cat "$work/build.log")"

sql -e "CREATE DATABASE $database"
status=0
"$work/example/kest-example" "root@tcp($addr)/$database" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 0 ] || die "kest-example exited with $status: $(cat "$work/err")"
[ ! -s "$work/err" ] || die "kest-example wrote on standard error: $(cat "$work/err")"

cat >"$work/want" <<WANT
orders:
  10 9.50 by Bo (customer 2), remark unread
  11 3.00 by Ann (customer 1), remark unread
  12 27.25 by Bo (customer 2), remark unread
customers 1 and 3:
  1 Ann
  3 Cy
orders over 5: 2 (found true)
a failed query:
  text: SELECT id FROM refunds WHERE order_id IN (?, ?)
  arguments: 2
  error: Table '$database.refunds' doesn't exist
WANT
diff -u "$work/want" "$work/out" >&2 || die "kest-example printed other than expected (above: - wanted, + printed)"
echo "install_test: installed into a scratch prefix; kest-example built against it and ran as expected"
