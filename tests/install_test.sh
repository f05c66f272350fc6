#!/usr/bin/env bash
# The installed package as a user's project meets it: installs the build
# into a scratch prefix and checks what lies there (the programs under
# their installed names, gzipped manual pages with a dated .TH line); builds
# the README's own example (its SQL, CMakeLists.txt and program, taken from
# the README's text) against it with find_package(Halvik), with no language
# standard of its own and warnings as errors, runs it on the test server
# (HALVIK_TEST_MYSQL_ADDR) in a scratch database and compares what it prints
# with the output and the error the README shows; builds examples/kest once
# with pkg-config and once without and runs each build the same way; and
# checks that the package tells a CMake older than it needs so.
#
#   tests/install_test.sh BUILD_DIR SOURCE_DIR CMAKE CXX VERSION
set -euo pipefail
build="$1" source="$2" cmake="$3" cxx="$4" version="$5"
example="$source/examples/kest" readme="$source/README.md"

die() { echo "install_test: $*" >&2; exit 1; }

addr="${HALVIK_TEST_MYSQL_ADDR:-}"
[ -n "$addr" ] || die "HALVIK_TEST_MYSQL_ADDR is not set: start a server with
  scripts/mariadb.sh start DIR PORT
and run the tests with HALVIK_TEST_MYSQL_ADDR=127.0.0.1:PORT (scripts/test.sh does both)"
host="${addr%:*}" port="${addr##*:}"

work="$(mktemp -d -t halvik-install-test.XXXXXX)"
database="kest_example_$$_$RANDOM"
readme_database="${database}_readme" empty_database="${database}_empty"
sql() { mariadb --no-defaults --protocol=TCP --host="$host" --port="$port" --user=root --batch "$@"; }
cleanup() {
  for db in "$database" "$readme_database" "$empty_database"; do
    sql -e "DROP DATABASE IF EXISTS $db" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" ||
  die "cmake --install failed: $(cat "$work/install.log")"

for f in bin/halvik-prepare bin/halvik-play bin/halvik-series \
  share/man/man1/halvik-prepare.1.gz share/man/man1/halvik-play.1.gz share/man/man1/halvik-series.1.gz \
  share/doc/halvik/copyright share/doc/halvik/changelog.gz share/doc/halvik-dev/copyright \
  include/halvik/kest/db/db.h include/halvik/platform/sql/mariadb/mariadb.h \
  include/halvik/platform/reflect/record.h include/halvik/platform/sql/null.h \
  include/halvik/platform/sql/sql.h; do
  [ -f "$prefix/$f" ] || die "$f is not installed"
done
# kest/db/db.h is kest's one public header.
kest_headers="$(cd "$prefix/include/halvik" && find kest -type f)"
[ "$kest_headers" = kest/db/db.h ] || die "kest headers other than kest/db/db.h installed: $kest_headers"
config="$(find "$prefix" -name HalvikConfig.cmake)"
[ -n "$config" ] || die "no HalvikConfig.cmake under the prefix"
# Only the programs of the system, never its test equipment or its test or
# benchmark binaries.
extra="$(find "$prefix/bin" -type f ! -name halvik-prepare ! -name halvik-play ! -name halvik-series)"
[ -z "$extra" ] || die "installed beside the programs: $extra"

# The manual pages: gzip -9n (no name, no time stamp: flags and time 0,
# extra flags 2 for the best compression) and a .TH line with a date.
for program in prepare play series; do
  page="$prefix/share/man/man1/halvik-$program.1.gz"
  header="$(od -An -tx1 -j3 -N6 "$page" | tr -d ' \n')"
  [ "$header" = 000000000002 ] || die "$page is not gzipped with -9n (header bytes 3-8: $header)"
  th="$(zcat "$page" | head -1)"
  upper="$(tr a-z A-Z <<<"halvik-$program")"
  grep -Eq "^\.TH $upper 1 \"[0-9]{4}-[0-9]{2}-[0-9]{2}\" \"Halvik $version\" " <<<"$th" ||
    die "halvik-$program.1: the first line is not a dated .TH line of version $version: $th"
done
# Each program's usage names it by the name it was started with.
for program in prepare play series; do
  usage="$("$prefix/bin/halvik-$program" -h 2>&1)" || die "halvik-$program -h exited with $?: $usage"
  grep -q "halvik-$program" <<<"$usage" || die "halvik-$program -h does not name halvik-$program: $usage"
done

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

# readme_block NAME prints the fenced block that follows the line
# "<!-- example: NAME -->" of the README, without its fences; nothing when
# there is none.
readme_block() {
  awk -v marker="<!-- example: $1 -->" '
    $0 == marker { state = 1; next }
    state == 1 && /^```/ { state = 2; next }
    state == 2 && /^```$/ { exit }
    state == 2 { print }
  ' "$readme"
}
consumer="$work/readme-example"
mkdir -p "$consumer"
for block in customers.sql CMakeLists.txt customers.cc output error; do
  readme_block "$block" >"$consumer/$block"
  [ -s "$consumer/$block" ] || die "the README has no example block \"$block\""
done
# What the example shows: a consumer that sets no language standard.
! grep -Eq 'CXX_STANDARD|cxx_std_' "$consumer/CMakeLists.txt" ||
  die "the README's CMakeLists.txt sets a language standard itself"
"$cmake" -S "$consumer" -B "$consumer/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  >"$consumer.configure.log" 2>&1 || die "configuring the README's example failed:
$(cat "$consumer.configure.log")"
"$cmake" --build "$consumer/build" >"$consumer.build.log" 2>&1 ||
  die "building the README's example failed:
$(cat "$consumer.build.log")"
sql -e "CREATE DATABASE $readme_database; CREATE DATABASE $empty_database"
sql "$readme_database" <"$consumer/customers.sql"
status=0
CUSTOMERS_DSN="root@tcp($addr)/$readme_database" "$consumer/build/customers" >"$consumer.out" 2>"$consumer.err" || status=$?
[ "$status" -eq 0 ] || die "the README's example exited with $status: $(cat "$consumer.err")"
[ ! -s "$consumer.err" ] || die "the README's example wrote on standard error: $(cat "$consumer.err")"
diff -u "$consumer/output" "$consumer.out" >&2 ||
  die "the README's example printed other than the README shows (above: - shown, + printed)"
# On a database without the table: the error as the README shows it, for
# the README's database "scratch".
status=0
CUSTOMERS_DSN="root@tcp($addr)/$empty_database" "$consumer/build/customers" >"$consumer.out" 2>"$consumer.err" || status=$?
[ "$status" -eq 1 ] || die "the README's example on a database without its table exited with $status"
sed "s/'scratch\./'$empty_database./" "$consumer/error" >"$consumer/error.want"
diff -u "$consumer/error.want" "$consumer.err" >&2 ||
  die "the README's example failed other than the README shows (above: - shown, + printed)"

# A CMake older than the package needs is told so; an older CMake is
# stood in for by the one variable the package reads.
old="$work/old-cmake"
mkdir -p "$old"
cat >"$old/CMakeLists.txt" <<'OLD'
cmake_minimum_required(VERSION 3.16)
project(old_cmake LANGUAGES CXX)
set(CMAKE_VERSION 3.22.1)
find_package(Halvik 1.0 REQUIRED)
OLD
! "$cmake" -S "$old" -B "$old/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$old.log" 2>&1 || die "the package loaded in a CMake 3.22.1"
grep -q "Halvik $version needs CMake 3.23 or newer; this is CMake 3.22.1" "$old.log" ||
  die "the package did not say which CMake it needs: $(cat "$old.log")"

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
echo "install_test: installed into a scratch prefix; the README's example and kest-example (with and without pkg-config) built against it and ran as expected; an older CMake is told which it needs"
