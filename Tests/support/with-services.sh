#!/usr/bin/env bash
# Runs a command with private desktop services, started here and stopped when it ends:
#   Tests/support/with-services.sh x11,dbus,atspi,pulse,keyring -- COMMAND [ARG…]
# Every run has its own temporary HOME, XDG folders and runtime folder, so nothing touches a
# real user's session or files. Services:
#   x11      Xvfb on a free display (1280x800x24, XTEST and XInput); exports DISPLAY and
#            XDG_SESSION_TYPE=x11
#   wm       a window manager on that display (openbox: click to focus; implies x11)
#   dbus     a private session bus; exports DBUS_SESSION_BUS_ADDRESS
#   atspi    the accessibility bus on that session (implies dbus); Qt exports its widgets
#   pulse    a PulseAudio server with a null sink; exports PULSE_SERVER
#   pipewire PipeWire with WirePlumber and its PulseAudio service (implies dbus); exports
#            PULSE_SERVER, so what runs on the pulse service runs on it unchanged
#   keyring  gnome-keyring's Secret Service, unlocked, on that session (implies dbus)
#   kwin     a Wayland session: KWin's virtual backend (1280x800) with Xwayland, the desktop portal
#            and its KDE backend (implies dbus, atspi; not with x11). Exports WAYLAND_DISPLAY,
#            DISPLAY (Xwayland's), XDG_CURRENT_DESKTOP=KDE and XDG_SESSION_TYPE=wayland, and
#            VOXTELL_SESSION_LOG, the compositor's output (its scripts print there). KWin's
#            settings are $XDG_CONFIG_HOME/kwinrc: a test changes them and asks KWin to
#            reconfigure (org.kde.KWin /KWin reconfigure).
#   gnome    the same with GNOME Shell, headless (one 1280x800 virtual monitor), on a private
#            system bus of its own (DBUS_SYSTEM_BUS_ADDRESS), with GNOME's portal backend;
#            XDG_CURRENT_DESKTOP=GNOME. The tests' extension (gnome-shell-extension/) closes the
#            overview the shell opens at start, lists the shell's windows and gives one the focus:
#            org.voxtell.TestShell on the session bus.
# VOXTELL_KEEP_SERVICES=FOLDER keeps a copy of the services' work folder (their logs) in FOLDER.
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
if has kwin || has gnome; then
    has x11 && { echo "with-services: a Wayland session brings its own X server (Xwayland)" >&2; exit 2; }
    services="$services,dbus,atspi"
fi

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
    # The portal's document store is a FUSE mount in the runtime folder.
    fusermount3 -u "$work/run/doc" 2>/dev/null || true
    [ -n "${VOXTELL_KEEP_SERVICES:-}" ] && mkdir -p "$VOXTELL_KEEP_SERVICES" && cp -r "$work" "$VOXTELL_KEEP_SERVICES/" 2>/dev/null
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
    # An X11 session, whatever session the tests were started from.
    unset WAYLAND_DISPLAY
    export XDG_SESSION_TYPE=x11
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

# The desktop portal: its frontend and the desktop's backend, started by the bus on demand as in
# a desktop session, in the session's environment (below). A compositor may have the bus start
# them before its own start is over (GNOME Shell does): a second copy started beside would
# share out the requests between two portals.
start_portal() {  # start_portal BACKEND (kde, gnome)
    session_environment
    wait_for 20 dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop \
        /org/freedesktop/portal/desktop org.freedesktop.DBus.Properties.Get \
        string:org.freedesktop.portal.RemoteDesktop string:version
    wait_for 20 dbus-send --session --print-reply --dest=org.freedesktop.impl.portal.desktop."$1" \
        /org/freedesktop/portal/desktop org.freedesktop.DBus.Peer.Ping
}
# What the session bus starts on demand runs in the session's environment: the Wayland display is
# known before the compositor starts (the name it is given), Xwayland's once it runs.
session_environment() {
    # The session's own Qt programs (the portal's dialogs) show on its screen, whatever the
    # tests' QT_QPA_PLATFORM says.
    QT_QPA_PLATFORM=wayland dbus-update-activation-environment XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
        XDG_RUNTIME_DIR HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME QT_QPA_PLATFORM QT_LINUX_ACCESSIBILITY_ALWAYS_ON \
        QT_ACCESSIBILITY NO_AT_BRIDGE ${DISPLAY:+DISPLAY} ${WAYLAND_DISPLAY:+WAYLAND_DISPLAY} \
        ${DBUS_SYSTEM_BUS_ADDRESS:+DBUS_SYSTEM_BUS_ADDRESS}
}

# Xwayland's socket folder must exist, and Xwayland refuses one without the sticky bit.
x11_socket_folder() {
    mkdir -p /tmp/.X11-unix 2>/dev/null || true
    [ -O /tmp/.X11-unix ] && chmod 1777 /tmp/.X11-unix
    [ -k /tmp/.X11-unix ] || { echo "with-services: /tmp/.X11-unix lacks the sticky bit" >&2; exit 1; }
}

if has kwin; then
    x11_socket_folder
    # KWin 6.7 stops at its start when it believes it runs in a full Plasma session.
    unset KDE_FULL_SESSION DISPLAY WAYLAND_DISPLAY
    export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland VOXTELL_SESSION_LOG=$work/kwin.log
    WAYLAND_DISPLAY=wayland-0 session_environment
    # KWin starts the program it is given once Xwayland runs, with DISPLAY set: it reports it.
    printf '#!/bin/sh\necho "$DISPLAY" >"%s"\n' "$work/xdisplay" >"$work/report-display"
    chmod +x "$work/report-display"
    env -u QT_QPA_PLATFORM kwin_wayland --virtual --xwayland --no-lockscreen --socket wayland-0 --width 1280 --height 800 \
        "$work/report-display" >"$work/kwin.log" 2>&1 &
    pids+=($!)
    wait_for 30 test -s "$work/xdisplay"
    export WAYLAND_DISPLAY=wayland-0 DISPLAY
    DISPLAY=$(cat "$work/xdisplay")
    start_portal kde
fi

if has gnome; then
    x11_socket_folder
    unset DISPLAY WAYLAND_DISPLAY
    export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland VOXTELL_SESSION_LOG=$work/gnome-shell.log
    # GNOME Shell stops at its start without a system bus: a private one, not the machine's.
    dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/system_bus_socket" >"$work/system-bus.log" 2>&1 &
    pids+=($!)
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/system_bus_socket"
    wait_for 15 dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ListNames
    WAYLAND_DISPLAY=wayland-0 session_environment
    # The tests' extension (gnome-shell-extension/): the shell's window list and focus.
    extension=$XDG_DATA_HOME/gnome-shell/extensions/voxtell-tests@voxtell
    mkdir -p "$extension"
    cp "$(dirname "${BASH_SOURCE[0]}")"/gnome-shell-extension/* "$extension/"
    gsettings set org.gnome.shell enabled-extensions "['voxtell-tests@voxtell']"
    env -u QT_QPA_PLATFORM gnome-shell --headless --wayland --wayland-display wayland-0 --virtual-monitor 1280x800 >"$work/gnome-shell.log" 2>&1 &
    pids+=($!)
    export WAYLAND_DISPLAY=wayland-0
    wait_for 60 gdbus call --session --dest org.voxtell.TestShell --object-path /org/voxtell/TestShell \
        --method org.voxtell.TestShell.State
    # Mutter starts Xwayland itself: its display and its authority file are on its command line.
    xwayland_display() {
        local p
        for p in /proc/[0-9]*; do
            [ "$(cat "$p/comm" 2>/dev/null)" = Xwayland ] || continue
            grep -qsxz "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" "$p/environ" || continue
            tr '\0' '\n' <"$p/cmdline" >"$work/xwayland-args"
            grep -m1 '^:[0-9]*$' "$work/xwayland-args" >"$work/xdisplay" && return 0
        done
        return 1
    }
    wait_for 30 xwayland_display
    export DISPLAY XAUTHORITY
    DISPLAY=$(cat "$work/xdisplay")
    XAUTHORITY=$(grep -A1 -x -- -auth "$work/xwayland-args" | tail -n1)
    # The tests' extension closes the overview the shell opens at its start; the desktop is ready
    # once the shell's mode is the normal one.
    wait_for 30 sh -c "gdbus call --session --dest org.voxtell.TestShell --object-path /org/voxtell/TestShell \
        --method org.voxtell.TestShell.State | grep -q 'overview false actionMode 1 modalCount 0'"
    start_portal gnome
fi

"$@"
