#!/usr/bin/env bash
# Command round trips through the shell's IPC bridge (grant check, dispatcher,
# answer), beside the bare custom-scheme handler of the minimal WebKitGTK
# program of bench/webshell (no grant check, no dispatcher).
#
#   bench/ipc/run.sh BUILD_DIR      (needs marblecove and webshell_floor built there)
#
# Both run in the private test world (tests/rig/world.sh) on Xvfb, with the
# same WebKit switches the shell sets for itself. Compare figures of one run
# only: the machines are shared and noisy.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
export MARBLECOVE="$build/src/main/marblecove"
[ -x "$MARBLECOVE" ] || { echo "no shell at $MARBLECOVE" >&2; exit 1; }
export RIG_BASE="$build/rig/worlds" RIG_CERT_CACHE="$build/rig/certs"
calls=${IPC_BENCH_CALLS:-2000}
export IPC_BENCH_CALLS=$calls

echo "== marblecove: $calls calls each =="
"$root/tests/rig/world.sh" python3 "$here/ipc_bench.py" 2>&1 | grep -v '^dbus-daemon'

floor="$build/bench/webshell/webshell_floor"
if [ -x "$floor" ]; then
  echo "== bare custom-scheme handler (webshell_floor), $calls sequential calls =="
  "$root/tests/rig/world.sh" env WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
    timeout 120 "$floor" --round-trips "$calls" 2>&1 | grep -v '^dbus-daemon'
else
  echo "(webshell_floor is not built: cmake --build $build --target webshell_floor)"
fi
