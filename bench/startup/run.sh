#!/usr/bin/env bash
# Start-up time and memory of the shell, beside the minimal WebKitGTK program
# (when it is built): exec to the load event of the panel page in the main
# window, and RSS / PSS / USS of the whole process tree once the page is up.
#
#   bench/startup/run.sh BUILD_DIR [RUNS]
#
# Runs in the private test world (tests/rig/world.sh); prints the median and
# the spread of each figure and writes $RIG_DIR/startup_bench.json.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:?usage: run.sh BUILD_DIR [RUNS]}
export STARTUP_BENCH_RUNS=${2:-7}
export MARBLECOVE="$build/src/main/marblecove"
[ -x "$MARBLECOVE" ] || { echo "no shell at $MARBLECOVE" >&2; exit 1; }
minimal="$build/bench/webshell/minimal_webkit"
if [ -x "$minimal" ]; then
  export STARTUP_BENCH_MINIMAL="$minimal"
else
  echo "(the minimal WebKitGTK program is not built; see bench/webshell)"
fi
export RIG_KEEP=0
"$root/tests/rig/world.sh" python3 "$here/startup_bench.py"
