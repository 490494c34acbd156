#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit and rig) with ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MC_BUILD_DIR:-$root/build}
"$root/tools/deps.sh"
"$root/tools/build.sh"
cd "$build"
ctest --output-on-failure -j"${MC_TEST_JOBS:-$(nproc)}" "$@"
