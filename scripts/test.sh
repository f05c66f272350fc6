#!/usr/bin/env bash
# Sets up the machine and runs every test: the release build (warnings as
# errors), then the same tests under AddressSanitizer + UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh
for preset in release asan; do
  echo "=== $preset: build"
  scripts/build.sh "$preset"
  echo "=== $preset: test"
  ctest --preset "$preset"
done
echo "=== all tests passed"
