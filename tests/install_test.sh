#!/usr/bin/env bash
# The installed package as a user's project meets it: installs the build
# into a scratch prefix, checks what lies there, builds examples/kest
# against it with find_package(Halvik) (warnings as errors), once with
# pkg-config and once without, and runs each build on the test server
# (HALVIK_TEST_MYSQL_ADDR) in a scratch database, comparing its whole output.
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
# kest/db/db.h is kest's one public header.
kest_headers="$(cd "$prefix/include/halvik" && find kest -type f)"
[ "$kest_headers" = kest/db/db.h ] || die "kest headers other than kest/db/db.h installed: $kest_headers"
config="$(find "$prefix" -name HalvikConfig.cmake)"
[ -n "$config" ] || die "no HalvikConfig.cmake under the prefix"
# Only programs of the system, never its test or benchmark binaries.
extra="$(find "$prefix/bin" -type f ! -name prepare ! -name play)"
[ -z "$extra" ] || die "installed beside the programs: $extra"

# build_example DIR [CMAKE_ARGUMENT...] configures and builds the example in
# DIR against the prefix alone.
build_example() {
  local dir="$1"
  shift
  "$cmake" -S "$example" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "$@" \
    >"$dir.configure.log" 2>&1 || die "configuring the example in $dir failed:
$(cat "$dir.configure.log")"
  local found
  found="$(sed -n 's/^Halvik_DIR:PATH=//p' "$dir/CMakeCache.txt")"
  [ "$found" = "$(dirname "$config")" ] || die "the example found Halvik in '$found', not in the prefix"
  "$cmake" --build "$dir" >"$dir.build.log" 2>&1 || die "building the example in $dir failed:
$(cat "$dir.build.log")"
}

# run_example DIR runs the example built in DIR on the scratch database and
# compares its whole output.
run_example() {
  local dir="$1" status=0
  "$dir/kest-example" "root@tcp($addr)/$database" >"$dir.out" 2>"$dir.err" || status=$?
  [ "$status" -eq 0 ] || die "kest-example of $dir exited with $status: $(cat "$dir.err")"
  [ ! -s "$dir.err" ] || die "kest-example of $dir wrote on standard error: $(cat "$dir.err")"
  diff -u "$work/want" "$dir.out" >&2 ||
    die "kest-example of $dir printed other than expected (above: - wanted, + printed)"
}

sql -e "CREATE DATABASE $database"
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

build_example "$work/example"
run_example "$work/example"

# Where pkg-config is missing, the package finds RE2, ICU and Connector/C as
# library files.
build_example "$work/example-without-pkg-config" -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON
grep -q '^HALVIK_MARIADB_LIBRARY:FILEPATH=/' "$work/example-without-pkg-config/CMakeCache.txt" ||
  die "without pkg-config, Connector/C was not found as a library file"
run_example "$work/example-without-pkg-config"
echo "install_test: installed into a scratch prefix; kest-example built against it, with and without pkg-config, and ran as expected"
