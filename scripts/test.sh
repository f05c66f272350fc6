#!/usr/bin/env bash
# Sets up the machine and runs every test: the release build (warnings as
# errors), then the same tests under AddressSanitizer + UBSan, then the
# concurrent tests (label "concurrent") under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh
for preset in release asan tsan; do
  echo "=== $preset: build"
  scripts/build.sh "$preset"
  echo "=== $preset: test"
  ctest --preset "$preset"
done
echo "=== all tests passed"
