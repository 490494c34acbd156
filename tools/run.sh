#!/usr/bin/env bash
# Installs what is missing, builds, and runs the shell with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/deps.sh"
"$root/tools/build.sh" >/dev/null
exec "${MC_BUILD_DIR:-$root/build}/src/main/marblecove" "$@"
