#!/usr/bin/env bash
# Command round trips through the shell's IPC bridge, beside the bare
# custom-scheme handler of the minimal WebKitGTK program (when it is built).
#
#   bench/ipc/run.sh BUILD_DIR
#
# Runs in the private test world (tests/rig/world.sh); prints calls/s and the
# mean round trip, sequential and concurrent, for each.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:?usage: run.sh BUILD_DIR}
export MARBLECOVE="$build/src/main/marblecove"
[ -x "$MARBLECOVE" ] || { echo "no shell at $MARBLECOVE" >&2; exit 1; }
export RIG_KEEP=0
echo "== marblecove (grant check + dispatcher) =="
"$root/tests/rig/world.sh" python3 "$here/ipc_bench.py"
if [ -x "$build/bench/webshell/minimal_webkit" ] && [ -f "$root/bench/webshell/ipc.sh" ]; then
  echo "== minimal WebKitGTK program (bare custom-scheme handler) =="
  "$root/bench/webshell/ipc.sh" "$build"
else
  echo "(the minimal WebKitGTK program is not built; see bench/webshell)"
fi
