#!/usr/bin/env bash
# Sets up the build environment when needed, with the tests' packages beside the program's,
# builds Voxtell and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
VOXTELL_PACKAGES=tests exec scripts/env.sh run scripts/run-tests.sh
