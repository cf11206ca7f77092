#!/usr/bin/env bash
# Sets up the build environment when needed, builds Voxtell and starts it on this desktop
# (the display, sound server and session bus are passed through to the build root).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/env.sh run scripts/build.sh build
VOXTELL_DESKTOP=1 exec scripts/env.sh run build/Sources/Voxtell/voxtell "$@"
