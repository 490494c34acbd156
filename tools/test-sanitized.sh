#!/usr/bin/env bash
# Builds a second copy of the project with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/, or $MC_ASAN_BUILD_DIR) and runs the
# unit tests in it. The rig scenarios (label "rig": the real binary in a private
# world) are left to the normal build; extra arguments go to ctest, e.g.
#
#   tools/test-sanitized.sh                  # every unit test
#   tools/test-sanitized.sh -R '^Url'        # some of them
#
# Any sanitizer report fails the test that produced it: UBSan halts on the
# first finding (the build uses -fno-sanitize-recover), ASan always does.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MC_ASAN_BUILD_DIR:-$root/build-asan}

cmake -S "$root" -B "$build" -G Ninja -DMC_SANITIZE=ON -DMC_BENCH=OFF >/dev/null
cmake --build "$build" -- -j"$(nproc)"

# Leaks: the GTK and WebKit tests hold process-lifetime allocations of GLib,
# fontconfig and the engine that are not ours; those are suppressed by library,
# everything else is reported.
supp="$build/lsan.supp"
cat >"$supp" <<'EOF'
leak:libglib-2.0.so
leak:libgobject-2.0.so
leak:libgio-2.0.so
leak:libfontconfig.so
leak:libgtk-3.so
leak:libgdk-3.so
leak:libwebkit2gtk-4.1.so
leak:libjavascriptcoregtk-4.1.so
leak:libsoup-3.0.so
leak:libsecret-1.so
leak:libdbus-1.so
leak:libp11-kit.so
leak:libgnutls.so
leak:libcairo.so
leak:libpango-1.0.so
leak:libpangoft2-1.0.so
leak:libharfbuzz.so
leak:libatk-bridge-2.0.so
leak:libatspi.so
EOF
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

cd "$build"
start=$(date +%s)
status=0
ctest --output-on-failure -LE rig -j"${MC_TEST_JOBS:-$(nproc)}" "$@" || status=$?
echo "sanitized unit tests: $(( $(date +%s) - start )) s, status $status"
exit "$status"
