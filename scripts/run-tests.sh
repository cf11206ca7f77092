#!/usr/bin/env bash
# Builds and runs the whole test suite. Runs inside the build environment (scripts/env.sh):
# the normal build with every test; beside its tests, a clang build with AddressSanitizer and
# UndefinedBehaviorSanitizer that runs the unit tests again, then a few seconds of fuzzing per
# fuzz target (scripts/fuzz.sh, whose libFuzzer programs the sanitizer tree builds).
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

# How much longer than on an idle machine anything a test waits for may take: the load already
# on the machine shares its processors with the tests, and fewer than four processors make
# every process wait for one. The sanitizer and fuzz builds run beside the normal tree's tests
# (below) and count as load. Every bound in the tests, the services they start and their time
# limits is multiplied by it (VOXTELL_TEST_TIME_FACTOR; set it to choose another).
beside=0
[ "${VOXTELL_SKIP_SANITIZERS:-0}" = 1 ] && [ "${VOXTELL_SKIP_FUZZ:-0}" = 1 ] || beside=$jobs
if [ -z "${VOXTELL_TEST_TIME_FACTOR:-}" ]; then
    # The machine's load; a run held to some of its processors (taskset) bears their share.
    load=$(cut -d' ' -f1 /proc/loadavg)
    online=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo "$jobs")
    VOXTELL_TEST_TIME_FACTOR=$(awk -v load="$load" -v beside="$beside" -v cores="$jobs" -v online="$online" \
        'BEGIN { if (online > cores) load = load * cores / online
                 f = (load + beside + cores) / cores; if (cores < 4) f *= 2; printf "%.1f", f < 1 ? 1 : f }')
fi
export VOXTELL_TEST_TIME_FACTOR
limit=$(awk -v f="$VOXTELL_TEST_TIME_FACTOR" 'BEGIN { printf "%d", 600 * f }')
echo "tests: $jobs processors, load $(cut -d' ' -f1-3 /proc/loadavg), time factor $VOXTELL_TEST_TIME_FACTOR"

# Each step says what it took: wall time, and the processor time of everything it ran.
TIMEFORMAT="step: %1R s, processors %1U s user + %1S s system"
step() { echo "step: $*"; time "$@"; }

step scripts/build.sh build

# The sanitizer tree (clang's AddressSanitizer and UndefinedBehaviorSanitizer, building only the
# unit-test programs and what they link: the top CMakeLists.txt) and the fuzz targets are built
# and run beside the normal tree's tests, at a lower priority: those tests spend much of their
# time waiting for windows, servers and sound, which the builds fill. Their output follows.
source scripts/sanitizer-tree.sh
others() {
    if [ "${VOXTELL_SKIP_SANITIZERS:-0}" != 1 ]; then
        step nice -n 10 scripts/build.sh "$sanitizer_tree" "${sanitizer_options[@]}"
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
            step ctest --test-dir "$sanitizer_tree" --output-on-failure --no-tests=error --parallel "$jobs" \
            --timeout "$((limit * 3 / 2))" -L unit
    fi
    if [ "${VOXTELL_SKIP_FUZZ:-0}" != 1 ]; then
        step nice -n 10 scripts/fuzz.sh 4 "$jobs"
    fi
}
others_log=$(mktemp)
trap 'rm -f "$others_log"' EXIT
( set -e; others ) >"$others_log" 2>&1 &
others_pid=$!

status=0
# A tree configured without the tests' packages has no tests: that fails rather than passes.
step ctest --test-dir build --output-on-failure --no-tests=error --parallel "$jobs" --timeout "$limit" || status=$?
echo "step: waiting for the sanitizer and fuzz steps"
others_status=0
wait "$others_pid" || others_status=$?
cat "$others_log"
[ "$status" -eq 0 ] && [ "$others_status" -eq 0 ]
