#!/usr/bin/env bash
# Configures and builds one build tree. Runs inside the build environment (scripts/env.sh).
#   scripts/build.sh [BUILD_DIR] [extra cmake options…]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
