#!/usr/bin/env bash
# The sign-in start step with a stored shared record, on loopback in the test
# world (tests/rig/world.sh: the panel host is the fake sign-in service over
# TLS, the keyring is a real gnome-keyring on the world's session bus).
#
#   bench/signin/run.sh BUILD_DIR [RUNS]      (default 20 runs per row)
#
# Prints the median and spread of the step, cold (a fresh process per run, as
# in the shell) and warm (repeated in one process), a breakdown by library call,
# and the TCP connections each run opened.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-20}
bench="$build/bench/signin/signin_bench"
[ -x "$bench" ] || { echo "not built: cmake --build $build --target signin_bench" >&2; exit 1; }
export RIG_CERT_CACHE="$build/rig/certs" RIG_BASE="$build/rig/worlds"
mkdir -p "$RIG_BASE"
exec "$root/tests/rig/world.sh" "$bench" "--runs=$runs"
