#!/usr/bin/env bash
# scripts/start.sh refuses to build when there is no display to start the program on, and
# says what is missing; with a display (X11, XWayland, or a Wayland compositor alone, or a
# platform that needs none) it goes on, in an environment with the program's packages alone.
#   Tests/support/with-services.sh x11 -- start-display-check.sh PATH/TO/start.sh
set -euo pipefail
start=${1:?usage: start-display-check.sh START_SCRIPT}
served=${DISPLAY:-}  # an X server of Tests/support/with-services.sh, when run under it

work=$(mktemp -d "${TMPDIR:-/tmp}/voxtell-start-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts"
cp "$start" "$work/scripts/start.sh"
# The build environment's stand-in records that it was asked to build or run, and for which
# packages.
cat >"$work/scripts/env.sh" <<'STUB'
#!/usr/bin/env bash
echo "packages=${VOXTELL_PACKAGES:-} $1" >>"$(dirname "$0")/../env-calls"
STUB
chmod +x "$work/scripts/env.sh"

# A Wayland compositor's socket, in a runtime folder of its own.
runtime=$work/runtime
mkdir -m 700 "$runtime"
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$runtime/wayland-1"

failures=0
# check NAME EXPECTED_STATUS EXPECTED_MESSAGE_OR_EMPTY ENV…
check() {
    local name=$1 want_status=$2 want_message=$3 status=0 output
    shift 3
    rm -f "$work/env-calls"
    output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u QT_QPA_PLATFORM "$@" bash "$work/scripts/start.sh" 2>&1) || status=$?
    local built=no
    [ -e "$work/env-calls" ] && built=$(cat "$work/env-calls")
    if [ "$status" != "$want_status" ] || { [ -n "$want_message" ] && [[ "$output" != *"$want_message"* ]]; } ||
        { [ "$want_status" = 0 ] && [ "$built" != "packages=program run" ]; } ||
        { [ "$want_status" != 0 ] && [ "$built" != no ]; }; then
        echo "FAIL $name: status $status (want $want_status), built: $built, output: $output"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

check no-display 1 "DISPLAY is not set"
# Without XWayland the program starts on Wayland itself, where a compositor runs.
check wayland-without-xwayland 0 "" XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-1
check wayland-socket-by-path 0 "" XDG_RUNTIME_DIR= WAYLAND_DISPLAY="$runtime/wayland-1"
check wayland-session-without-compositor 1 "no Wayland compositor runs on WAYLAND_DISPLAY=wayland-0" \
    XDG_RUNTIME_DIR="$runtime" XDG_SESSION_TYPE=wayland
check wayland-without-runtime-folder 1 "XDG_RUNTIME_DIR is not set" XDG_RUNTIME_DIR= WAYLAND_DISPLAY=wayland-1
check wayland-asked-for-xcb 1 "DISPLAY is not set" XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-1 \
    QT_QPA_PLATFORM=xcb
check local-display-without-server 1 "no X server runs on DISPLAY=:65001" DISPLAY=:65001
check local-display-without-server-screen 1 "no X server runs" DISPLAY=unix:65001.0
check remote-display 0 "" DISPLAY=otherhost:0
check offscreen-needs-no-display 0 "" QT_QPA_PLATFORM=offscreen
if [ -n "$served" ]; then
    check local-display 0 "" DISPLAY="$served"
    check xwayland-under-wayland 0 "" DISPLAY="$served" WAYLAND_DISPLAY=wayland-0
else
    echo "FAIL: run under Tests/support/with-services.sh x11"
    failures=$((failures + 1))
fi
[ "$failures" = 0 ]
