#!/usr/bin/env bash
# Configures and builds one build tree. Runs inside the build environment (scripts/env.sh).
#   scripts/build.sh [BUILD_DIR] [extra cmake options…]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
# Qt's moc step reruns only when a header it scanned before changes, so a new Q_OBJECT class
# that arrives by a merge or checkout would link without its meta-object. Whenever a header
# is newer than the last successful build, every moc step runs again (its cache is kept).
if [ -f "$dir/.headers-seen" ] && [ -n "$(find Sources Tests bench -name '*.h' -newer "$dir/.headers-seen" -print -quit)" ]; then
    find "$dir" -path '*_autogen/timestamp' -delete
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >/dev/null
touch "$dir/.headers-seen.new"
cmake --build "$dir" --parallel "$(nproc)"
mv "$dir/.headers-seen.new" "$dir/.headers-seen"
