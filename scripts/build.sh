#!/usr/bin/env bash
# Configures and builds one preset of CMakePresets.json (default: release),
# all of the preset's targets or only those named:
#
#   scripts/build.sh [PRESET [TARGET...]]
#
# The build runs CMAKE_BUILD_PARALLEL_LEVEL jobs at once where that is set
# (cmake --build reads it), else as many as the build tool chooses.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
shift || true
cmake --preset "$preset" >/dev/null
if [ $# -gt 0 ]; then
  cmake --build --preset "$preset" --target "$@"
else
  cmake --build --preset "$preset"
fi
