#!/usr/bin/env bash
# Configures and builds one build tree. Runs inside the build environment (scripts/env.sh).
#   scripts/build.sh [BUILD_DIR] [extra cmake options…] [-- TARGET…]
# Without targets, everything the tree builds by default. VOXTELL_JOBS caps the parallel
# compilations (one per processor otherwise), for a machine short of memory.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
options=() targets=()
while [ $# -gt 0 ]; do
    if [ "$1" = -- ]; then shift; targets=("$@"); break; fi
    options+=("$1"); shift
done
# Qt's moc step reruns only when a header it scanned before changes, so a new Q_OBJECT class
# that arrives by a merge or checkout would link without its meta-object. Whenever a header
# is newer than the last successful build (of everything, or of the same targets), every moc
# step runs again (its cache is kept).
seen=$dir/.headers-seen
[ ${#targets[@]} -eq 0 ] || seen=$seen-$(printf '%s-' "${targets[@]}")
if [ -f "$seen" ] && [ -n "$(find Sources Tests bench -name '*.h' -newer "$seen" -print -quit)" ]; then
    find "$dir" -path '*_autogen/timestamp' -delete
fi
# The compiler cache takes sources that read a precompiled header only when told that the
# header's definitions and time stamps may be trusted (the build makes the header itself).
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
jobs=${VOXTELL_JOBS:-$(nproc)}
cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "${options[@]}" >/dev/null
touch "$seen.new"
if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$dir" --parallel "$jobs" --target "${targets[@]}"
else
    cmake --build "$dir" --parallel "$jobs"
fi
mv "$seen.new" "$seen"
