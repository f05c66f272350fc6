#!/usr/bin/env bash
# BUILD_TESTING=OFF as a user's build of the libraries and programs meets
# it: the source tree configures with GoogleTest and Google Benchmark made
# unfindable, and the build it writes holds the programs and kest but no
# test or benchmark target and no mention of either library.
#
#   tests/build_testing_off_test.sh SOURCE_DIR CMAKE CXX
set -euo pipefail
source="$1" cmake="$2" cxx="$3"

die() { echo "build_testing_off_test: $*" >&2; exit 1; }

work="$(mktemp -d -t halvik-build-testing-off.XXXXXX)"
trap 'rm -rf "$work"' EXIT

"$cmake" -S "$source" -B "$work" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DBUILD_TESTING=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  >"$work.log" 2>&1 || { cat "$work.log" >&2; rm -f "$work.log"; die "configuring with BUILD_TESTING=OFF failed"; }
rm -f "$work.log"

targets="$(ninja -C "$work" -t targets all | sed -n 's/^\([^:]*\): .*/\1/p')"
for want in bin/prepare bin/play bin/vantor-standin bin/ledra-gen kest/db/libkest_db.a; do
  grep -qx "$want" <<<"$targets" || die "no target $want"
done
unwanted="$(grep -E '(_test|_bench|direct-export)$|test-bin/' <<<"$targets" || true)"
[ -z "$unwanted" ] || die "test or benchmark targets: $unwanted"
! grep -qiE 'gtest|gmock|libbenchmark' "$work/build.ninja" || die "the build links GoogleTest or Google Benchmark"
! grep -q 'add_test' "$work/CTestTestfile.cmake" 2>/dev/null || die "tests are registered"
echo "build_testing_off_test: the programs and kest, without tests, GoogleTest or Google Benchmark"
