#!/usr/bin/env bash
# Sets up the build environment when needed, builds Voxtell and starts it on this desktop
# (the display, sound server and session bus are passed through to the build root).
set -euo pipefail
cd "$(dirname "$0")/.."

# Voxtell is a desktop program on X11, on XWayland under a Wayland session, or on Wayland itself
# where the session has no XWayland (the program then says at start what does not work there).
# Without a display it could only fail once built, so say what is missing before the build.
display_problem() {
    # A platform chosen by hand (offscreen, for one) needs no display; xcb needs an X display.
    case "${QT_QPA_PLATFORM:-}" in "" | xcb | xcb:*) ;; *) return 1 ;; esac
    if [ -z "${DISPLAY:-}" ]; then
        # A Wayland session as the program tells one (core/DisplayPlatform.h): its type, or a
        # compositor's socket.
        if [ -z "${QT_QPA_PLATFORM:-}" ] && { [ "${XDG_SESSION_TYPE:-}" = wayland ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
            # It then starts on Wayland itself. The compositor's socket as its clients find it: a
            # path, or a name (wayland-0 when none is given) in the runtime folder.
            local name=${WAYLAND_DISPLAY:-wayland-0} socket
            [[ "$name" == /* ]] && socket=$name || socket=${XDG_RUNTIME_DIR:-}/$name
            if [[ "$name" != /* && -z "${XDG_RUNTIME_DIR:-}" ]]; then
                echo "no Wayland compositor's socket: XDG_RUNTIME_DIR is not set"
                return 0
            elif [ ! -S "$socket" ]; then
                echo "no Wayland compositor runs on WAYLAND_DISPLAY=$name ($socket is missing)"
                return 0
            fi
            return 1
        fi
        echo "no graphical session: DISPLAY is not set. Start Voxtell from a desktop session (X11 or Wayland)," \
            "or pass the display, e.g. DISPLAY=:0 $0"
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
