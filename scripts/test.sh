#!/usr/bin/env bash
# Sets up the build environment when needed, builds Voxtell and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/env.sh run scripts/run-tests.sh
