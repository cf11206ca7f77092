#!/usr/bin/env bash
# Builds and runs the whole test suite. Runs inside the build environment (scripts/env.sh):
# the normal build with every test, then a build with AddressSanitizer and
# UndefinedBehaviorSanitizer that runs the unit tests again, then a few seconds of fuzzing per
# fuzz target (scripts/fuzz.sh, a clang tree of its own).
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

scripts/build.sh build
ctest --test-dir build --output-on-failure --parallel "$jobs" --timeout 600

if [ "${VOXTELL_SKIP_SANITIZERS:-0}" != 1 ]; then
    scripts/build.sh build-asan -DVOXTELL_SANITIZE=ON -DVOXTELL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir build-asan --output-on-failure --parallel "$jobs" --timeout 900 -L unit
fi

if [ "${VOXTELL_SKIP_FUZZ:-0}" != 1 ]; then
    scripts/fuzz.sh 4 "$jobs"
fi
