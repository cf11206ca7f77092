#!/usr/bin/env bash
# Sets up the build environment when needed, builds Voxtell and starts it on this desktop
# (the display, sound server and session bus are passed through to the build root).
set -euo pipefail
cd "$(dirname "$0")/.."

# Voxtell is a desktop program on X11 (XWayland under a Wayland session). Without a display
# it could only fail once built, so say what is missing before the build.
display_problem() {
    # A platform chosen by hand (offscreen, for one) needs no display.
    case "${QT_QPA_PLATFORM:-xcb}" in xcb | xcb:*) ;; *) return 1 ;; esac
    if [ -z "${DISPLAY:-}" ]; then
        # A Wayland session as the program tells one (core/DisplayPlatform.h): its type, or a
        # compositor's socket.
        if [ "${XDG_SESSION_TYPE:-}" = wayland ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
            echo "this Wayland session has no XWayland (DISPLAY is not set): Voxtell needs X11 for its hotkeys," \
                "synthetic keys and windows; enable XWayland in the compositor"
        else
            echo "no graphical session: DISPLAY is not set. Start Voxtell from a desktop session (X11, or Wayland" \
                "with XWayland), or pass the display, e.g. DISPLAY=:0 $0"
        fi
        return 0
    fi
    # A local display ":N" or "unix:N" has its server's socket in /tmp/.X11-unix.
    if [[ "$DISPLAY" =~ ^(unix)?:([0-9]+)(\.[0-9]+)?$ ]]; then
        local socket=/tmp/.X11-unix/X${BASH_REMATCH[2]}
        if [ ! -S "$socket" ]; then
            echo "no X server runs on DISPLAY=$DISPLAY ($socket is missing)"
            return 0
        fi
    fi
    return 1
}

if problem=$(display_problem); then
    echo "start: $problem" >&2
    exit 1
fi

# What starts Voxtell at login is this script, as it started it now. Entering the build root
# takes sudo, and at login nobody is there to type a password: the program is told so, and
# refuses an entry that could not work (natively no sudo is needed, and the hint is unused).
VOXTELL_LAUNCHER="$(pwd)/scripts/start.sh"
export VOXTELL_LAUNCHER
if [ "$(id -u)" -ne 0 ] && ! sudo -k -n true 2>/dev/null; then
    export VOXTELL_LAUNCHER_ASKS_PASSWORD=1
fi

# One entry into the environment (one sudo), which builds the program, voxtell-mcp and the
# modules they load (not the tests and benchmarks) and then starts the program. The environment
# needs the program's packages only (scripts/packages.txt), not the tests'.
VOXTELL_PACKAGES=program VOXTELL_DESKTOP=1 exec scripts/env.sh run bash -c '
    scripts/build.sh build -- voxtell voxtell-mcp || exit
    exec build/Sources/Voxtell/voxtell "$@"
' start "$@"
