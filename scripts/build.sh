#!/usr/bin/env bash
# Configures and builds one build tree. Runs inside the build environment (scripts/env.sh).
#   scripts/build.sh [BUILD_DIR] [extra cmake options…]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
# Qt's moc step keeps a parse cache that can miss a class that gained Q_OBJECT when files
# arrive by a merge or checkout; drop it whenever a header is newer than the last build.
if [ -f "$dir/.headers-seen" ] && [ -n "$(find Sources Tests bench -name '*.h' -newer "$dir/.headers-seen" -print -quit)" ]; then
    find "$dir" -name ParseCache.txt -delete
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >/dev/null
touch "$dir/.headers-seen.new"
cmake --build "$dir" --parallel "$(nproc)"
mv "$dir/.headers-seen.new" "$dir/.headers-seen"
