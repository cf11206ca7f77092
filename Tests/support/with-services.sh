#!/usr/bin/env bash
# Runs a command with private desktop services, started here and stopped when it ends:
#   Tests/support/with-services.sh x11,dbus,atspi,pulse,keyring -- COMMAND [ARG…]
# Every run has its own temporary HOME, XDG folders and runtime folder, so nothing touches a
# real user's session or files. Services:
#   x11      Xvfb on a free display (1280x800x24, XTEST and XInput); exports DISPLAY
#   wm       a window manager on that display (openbox: click to focus; implies x11)
#   dbus     a private session bus; exports DBUS_SESSION_BUS_ADDRESS
#   atspi    the accessibility bus on that session (implies dbus); Qt exports its widgets
#   pulse    a PulseAudio server with a null sink; exports PULSE_SERVER
#   pipewire PipeWire with WirePlumber and its PulseAudio service (implies dbus); exports
#            PULSE_SERVER, so what runs on the pulse service runs on it unchanged
#   keyring  gnome-keyring's Secret Service, unlocked, on that session (implies dbus)
set -euo pipefail

services=${1:?usage: with-services.sh SERVICES -- COMMAND}
shift
[ "${1:-}" = "--" ] && shift
[ "$#" -gt 0 ] || { echo "with-services: no command" >&2; exit 2; }

has() { [[ ",$services," == *",$1,"* ]]; }
has atspi && services="$services,dbus"
has wm && services="$services,x11"
has keyring && services="$services,dbus"
has pipewire && services="$services,dbus"

work=$(mktemp -d "${TMPDIR:-/tmp}/voxtell-services-XXXXXX")
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    [ -n "${DBUS_SESSION_BUS_PID:-}" ] && kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true
    # What the command left running (a bus a test started and lost, say) would keep the test's
    # output open, and ctest would wait for it until the test's time limit: every process whose
    # environment names this run's folder goes too.
    local left
    left=$(grep -lsxz "XDG_RUNTIME_DIR=$work/run" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | grep -vx "$$" || true)
    if [ -n "$left" ]; then
        # shellcheck disable=SC2086
        kill $left 2>/dev/null || true
        sleep 0.2
        # shellcheck disable=SC2086
        kill -KILL $left 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export HOME=$work/home XDG_RUNTIME_DIR=$work/run
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"

wait_for() {  # wait_for SECONDS COMMAND…: SECONDS on an idle machine, times VOXTELL_TEST_TIME_FACTOR
    local tries i=0
    tries=$(awk -v s="$1" -v f="${VOXTELL_TEST_TIME_FACTOR:-1}" 'BEGIN { if (f < 1) f = 1; printf "%d", s * f * 10 }')
    shift
    until "$@" >/dev/null 2>&1; do
        i=$((i + 1))
        [ "$i" -ge "$tries" ] && { echo "with-services: gave up waiting for: $*" >&2; return 1; }
        sleep 0.1
    done
}

if has x11; then
    # Xvfb picks a free display itself (-displayfd): other test runs may share the machine's
    # abstract socket namespace even when their /tmp is private.
    mkdir -p /tmp/.X11-unix 2>/dev/null || true
    : >"$work/display"
    Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp -noreset 5>"$work/display" >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    wait_for 15 test -s "$work/display"
    export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
    unset WAYLAND_DISPLAY
fi

if has wm; then
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    pids+=($!)
    wait_for 15 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
fi

if has dbus; then
    eval "$(dbus-launch --sh-syntax)"
    export DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_PID
fi

if has atspi; then
    launcher=
    for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
        [ -x "$candidate" ] && { launcher=$candidate; break; }
    done
    [ -n "$launcher" ] || { echo "with-services: at-spi-bus-launcher not found" >&2; exit 1; }
    "$launcher" --launch-immediately >"$work/atspi.log" 2>&1 &
    pids+=($!)
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0
    wait_for 15 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress
fi

if has pulse; then
    pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
        -L module-native-protocol-unix -L module-null-sink -L module-always-sink \
        --log-target=file:"$work/pulse.log" >/dev/null 2>&1 &
    pids+=($!)
    export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
    wait_for 20 pactl info
fi

if has pipewire; then
    pipewire >"$work/pipewire.log" 2>&1 &
    pids+=($!)
    wait_for 15 test -S "$XDG_RUNTIME_DIR/pipewire-0"
    wireplumber >"$work/wireplumber.log" 2>&1 &
    pids+=($!)
    pipewire-pulse >"$work/pipewire-pulse.log" 2>&1 &
    pids+=($!)
    export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
    wait_for 20 pactl info
fi

if has keyring; then
    # A password read on stdin creates the "login" collection, unlocked, and makes it the
    # default one, as on a desktop after logging in. An empty password creates nothing, so a
    # throwaway random one is used for this private keyring.
    eval "$(head -c 18 /dev/urandom | base64 | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null | sed 's/^/export /')"
    eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null | sed 's/^/export /')"
    wait_for 15 dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
        org.freedesktop.DBus.Peer.Ping
fi

"$@"
