#!/usr/bin/env bash
# The build environment of Voxtell.
#
#   scripts/env.sh setup            make sure every package the environment needs is there
#   scripts/env.sh run CMD [ARG…]   run a command in the environment, in the current folder
#   scripts/env.sh shell            an interactive shell in the environment
#
# The packages come in two lists: scripts/packages.txt, what building and running the program
# needs, and scripts/test-packages.txt, what the tests add (with the Node packages below).
# Entering the environment sets up what the command needs: VOXTELL_PACKAGES=program (as
# scripts/start.sh says) the first alone, VOXTELL_PACKAGES=tests (scripts/test.sh) both. Without
# it, the program's part, and the tests' with it for the tests' own commands (scripts/run-tests.sh,
# scripts/fuzz.sh, Tests/support/with-services.sh) and in an environment that holds the tests'
# part already, which is kept current there. The tests' part is added later to an environment
# set up for the program alone.
#
# On Debian forky/sid or Ubuntu 26.04 and newer the packages are installed on the machine
# itself and commands run natively. Elsewhere (Debian 12, say) a Debian forky build root is
# made with debootstrap under /var/cache/voxtell (VOXTELL_BUILDROOT to move it), refreshed
# whenever a package list changes, and commands run inside it through a private mount
# namespace, with the project folder mounted at its own path. ccache keeps its cache beside
# the root.
#
# Making and entering the root takes root: a user's `run` goes through sudo, and the command
# inside runs as that user again (the user who called sudo, when run through sudo), so builds
# and test outputs in the checkout stay the user's own. A checkout that user cannot write
# (a clone made by root) is built as root. Each user has a compiler cache of their own.
#
# The Node packages the tests run (scripts/npm/: a manifest and its lock, with every package's
# digest) are installed with `npm ci` into /var/cache/voxtell-npm of the environment (inside
# the build root, or on the machine when it builds natively; VOXTELL_NPM_DIR, the tree's
# setting of the same name, moves it), with the tests' part. No install script of theirs runs.
#
# With VOXTELL_DESKTOP=1, `run` also passes the caller's desktop through: the X11 socket,
# the runtime folder (sound server, session bus) and HOME, so a program started this way
# writes the user's own files, and the desktop's fonts (read-only), so it draws with them too.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
project=$(dirname "$here")
cache=${VOXTELL_CACHE:-/var/cache/voxtell}
root=${VOXTELL_BUILDROOT:-$cache/buildroot}
ccache_dir=${VOXTELL_CCACHE_DIR:-$cache/ccache}
stamps=$root/.voxtell-stamps

log() { printf 'env: %s\n' "$*" >&2; }

part=${VOXTELL_PACKAGES:-}
case "$part" in
    program | tests | "") ;;
    *) log "VOXTELL_PACKAGES is program or tests, not $part"; exit 2 ;;
esac

list_of() { grep -Ev '^[[:space:]]*(#|$)' "$here/$1"; }
# The packages of the part set up ($part: the program's, or the program's and the tests').
packages() {
    list_of packages.txt
    if [ "$part" = tests ]; then list_of test-packages.txt; fi
}

# The machine's own npm, when it has one that reads the lock (npm 7 or newer). The build root
# then needs no npm of its own: Debian's brings some 350 packages that only it uses, minutes of
# unpacking on a small machine. The packages it installs are plain JavaScript, the same
# whichever npm fetched them (the lock names each with its digest).
host_npm() {
    if [ -z "${host_npm_answer:-}" ]; then
        local version
        version=$(npm --version 2>/dev/null) || version=0
        host_npm_answer=no
        [ "${version%%.*}" -ge 7 ] 2>/dev/null && host_npm_answer=yes
    fi
    [ "$host_npm_answer" = yes ]
}

# The packages the build root needs: the lists, less npm where the machine's npm does its work
# (asked only for the tests' part, the one that has npm: the question starts Node).
root_packages() {
    if [ "$part" = tests ] && host_npm; then packages | grep -vx npm || true; else packages; fi
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -E "$@"; fi
}

native_ok() {
    [ "${VOXTELL_FORCE_ROOT:-0}" = 1 ] && return 1
    [ -r /etc/os-release ] || return 1
    # shellcheck disable=SC1091
    . /etc/os-release
    case "${ID:-}" in
        debian) [[ "${VERSION_CODENAME:-}" == forky || "${VERSION_CODENAME:-}" == sid ]] ;;
        ubuntu) awk -v v="${VERSION_ID:-0}" 'BEGIN { exit !(v + 0 >= 26.04) }' ;;
        *) return 1 ;;
    esac
}

# The packages of the list not installed, asked of dpkg once ("$@" runs dpkg-query where wanted).
missing_of() {
    local installed
    installed=$("$@" dpkg-query -W -f '${db:Status-Status} ${Package}\n' 2>/dev/null |
        awk '$1 == "installed" { print $2 }')
    "${list:-packages}" | grep -vxF -f <(printf '%s\n' "$installed") || true
}

missing_native() { missing_of; }

setup_native() {
    local missing
    missing=$(missing_native)
    if [ -n "$missing" ]; then
        log "installing: $(echo $missing)"
        as_root apt-get update -q
        # shellcheck disable=SC2086
        DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -q --no-install-recommends $missing
    fi
    [ "$part" = program ] || npm_current "" || as_root "$here/env.sh" npm-native
}

# The Node packages: where they go inside the environment, and the digest of what is wanted.
npm_dir=${VOXTELL_NPM_DIR:-/var/cache/voxtell-npm}
npm_stamp() { cat "$here/npm/package.json" "$here/npm/package-lock.json" | sha256sum | cut -d' ' -f1; }
npm_current() { [ -f "$1$npm_dir/.voxtell-stamp" ] && [ "$(cat "$1$npm_dir/.voxtell-stamp")" = "$(npm_stamp)" ]; }

# Installs the locked packages into PREFIX$npm_dir with a fresh copy of the manifest; the
# finished folder replaces the old one. RUNNER is how npm runs: "native" on this machine
# (PREFIX empty), "root" inside the build root at PREFIX, "host" with this machine's npm
# writing into the build root.
install_npm() {
    local prefix=$1 runner=$2
    npm_current "$prefix" && return 0
    log "installing the Node packages of scripts/npm"
    local dir=$prefix$npm_dir.new
    rm -rf "$dir"
    mkdir -p "$dir"
    cp "$here/npm/package.json" "$here/npm/package-lock.json" "$dir/"
    case "$runner" in
        native | host)
            (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --cache "$dir/.npm-cache" >&2) ;;
        root)
            # npm inside the root trusts the certificate authorities the machine trusts (a
            # network that inspects TLS adds its own there).
            local cafile=""
            if [ -r /etc/ssl/certs/ca-certificates.crt ]; then
                cp /etc/ssl/certs/ca-certificates.crt "$dir/.machine-ca.crt"
                cafile="--cafile $npm_dir.new/.machine-ca.crt"
            fi
            in_root sh -c "cd $npm_dir.new && npm ci --ignore-scripts --no-audit --no-fund $cafile --cache $npm_dir.new/.npm-cache >&2" ;;
    esac
    rm -rf "$dir/.npm-cache" "$dir/.machine-ca.crt"
    npm_stamp >"$dir/.voxtell-stamp"
    rm -rf "$prefix$npm_dir"
    mv "$dir" "$prefix$npm_dir"
}

# Into the build root: with the machine's npm where it has one.
install_root_npm() {
    if host_npm; then install_npm "$root" host; else install_npm "$root" root; fi
}

in_root() {
    unshare --mount --propagation private bash -c '
        set -e
        root=$1; shift
        mount -t proc proc "$root/proc"
        mount --rbind /dev "$root/dev"
        exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root "$@"
    ' _ "$root" "$@"
}

wanted_stamp() {
    {
        root_packages
        echo "layout 2"
        if [ "$part" = tests ]; then npm_stamp; fi
    } | sha256sum | cut -d' ' -f1
}

host_mirror() {
    local m=""
    if ls /etc/apt/sources.list.d/*.sources >/dev/null 2>&1; then
        m=$(awk '/^URIs:/ { print $2 }' /etc/apt/sources.list.d/*.sources | grep -v security | head -n1)
    fi
    if [ -z "$m" ] && [ -r /etc/apt/sources.list ]; then
        m=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' \
            /etc/apt/sources.list | grep -v security | head -n1)
    fi
    [ -n "$m" ] || { log "no apt mirror found in the host's sources"; exit 1; }
    echo "$m"
}

missing_in_root() { list=root_packages missing_of chroot "$root"; }

# One stamp per package list that the root has been checked against: checkouts with different
# lists (branches) share the root without setting it up again in turn. A root set up with the
# tests' part holds the program's too.
root_current() {
    [ -f "$stamps/$(wanted_stamp)" ] || { [ "$part" = program ] && [ -f "$stamps/$(part=tests wanted_stamp)" ]; }
}
# .voxtell-stamp also tells a program inside that it runs in the build root (the last list).
mark_current() { mkdir -p "$stamps" && touch "$stamps/$1" && echo "$1" >"$root/.voxtell-stamp"; }

setup_root() {
    [ "$(id -u)" -eq 0 ] || { log "making the build root needs root; run it with sudo"; exit 1; }
    [ "$part" = program ] || host_npm || true # asked once here, for every later question
    local want
    want=$(wanted_stamp)
    root_current && return 0
    mkdir -p "$cache" "$ccache_dir"
    # Several checkouts may share one root: one set-up at a time.
    exec 9>"$cache/.setup.lock"
    flock 9
    root_current && return 0
    if [ -x "$root/usr/bin/dpkg-query" ] && [ -z "$(missing_in_root)" ]; then
        cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
        [ "$part" = program ] || install_root_npm
        mark_current "$want"
        return 0
    fi
    if [ ! -x "$root/usr/bin/apt-get" ]; then
        command -v debootstrap >/dev/null || {
            apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap; }
        local mirror script
        mirror=$(host_mirror)
        script=/usr/share/debootstrap/scripts/forky
        [ -e "$script" ] || script=/usr/share/debootstrap/scripts/sid
        log "making a Debian forky root in $root from $mirror"
        rm -rf "$root.new"
        debootstrap --variant=minbase forky "$root.new" "$mirror" "$script" >&2
        mv "$root.new" "$root"
    fi
    echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99voxtell-no-valid-until"
    # dpkg need not sync each of the root's many thousand files to disk as it unpacks them:
    # nothing depends on them before the set-up ends, and the page cache is written out anyway.
    echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/99voxtell-unsafe-io"
    # Nor unpack the manuals, the documentation and the messages' translations, which nothing
    # here reads: a sixth of the root's files. The copyright files stay (the build collects the
    # licences of the libraries the program ships with from them).
    cat >"$root/etc/dpkg/dpkg.cfg.d/99voxtell-no-docs" <<'EXCLUDE'
path-exclude=/usr/share/doc/*
path-include=/usr/share/doc/*/copyright
path-exclude=/usr/share/man/*
path-exclude=/usr/share/info/*
path-exclude=/usr/share/locale/*/LC_MESSAGES/*.mo
EXCLUDE
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod 0755 "$root/usr/sbin/policy-rc.d"
    cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    log "installing the packages into the root"
    unshare --mount --propagation private bash -c '
        set -e
        mount -t proc proc "$1/proc"
        mount --rbind /dev "$1/dev"
        chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
            DEBIAN_FRONTEND=noninteractive HOME=/root \
            sh -c "apt-get update -q && apt-get install -y -q --no-install-recommends $2 && apt-get clean"
    ' _ "$root" "$(root_packages | tr '\n' ' ')" >&2
    [ "$part" = program ] || install_root_npm
    mark_current "$want"
}

setup() {
    if native_ok; then setup_native; else setup_root; fi
}

run_cmd() {
    if native_ok; then
        export CCACHE_DIR=${CCACHE_DIR:-$ccache_dir} CCACHE_BASEDIR=${CCACHE_BASEDIR:-$project}
        { mkdir -p "$CCACHE_DIR" 2>/dev/null && [ -w "$CCACHE_DIR" ]; } || export CCACHE_DIR=$HOME/.cache/voxtell-ccache
        exec "$@"
    fi
    if [ "$(id -u)" -ne 0 ]; then
        exec sudo -E VOXTELL_CALLER_UID="$(id -u)" VOXTELL_CALLER_GID="$(id -g)" "$0" run "$@"
    fi
    local uid=${VOXTELL_CALLER_UID:-${SUDO_UID:-0}} gid=${VOXTELL_CALLER_GID:-${SUDO_GID:-0}}
    if [ "$uid" != 0 ] && [ "${VOXTELL_DESKTOP:-0}" != 1 ] &&
        ! setpriv --reuid="$uid" --regid="$gid" --clear-groups test -w "$project"; then
        uid=0 gid=0
    fi
    if [ "$uid" != 0 ]; then
        [ -n "${VOXTELL_CCACHE_DIR:-}" ] || ccache_dir=$cache/ccache-$uid
        mkdir -p "$ccache_dir"
        chown "$uid:$gid" "$ccache_dir"
        # Build trees that earlier runs left owned by root go back to the user.
        find "$project" -mindepth 1 -maxdepth 1 -name 'build*' -user 0 -exec chown -R "$uid:$gid" {} +
    else
        mkdir -p "$ccache_dir"
    fi
    # The body runs in a fresh mount namespace: every mount vanishes when it ends.
    exec unshare --mount --propagation private bash -c '
        set -e
        root=$1 project=$2 ccache_dir=$3 uid=$4 gid=$5 cwd=$6; shift 6
        mount -t proc proc "$root/proc"
        mount --rbind /dev "$root/dev"
        mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
        mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
        mkdir -p "$root$project" "$root/var/cache/voxtell-ccache"
        mount --bind "$project" "$root$project"
        mount --bind "$ccache_dir" "$root/var/cache/voxtell-ccache"
        if [ "${VOXTELL_DESKTOP:-0}" = 1 ]; then
            for d in /tmp/.X11-unix "${XDG_RUNTIME_DIR:-}" "${HOME:-}" /run/dbus; do
                [ -n "$d" ] && [ -d "$d" ] || continue
                mkdir -p "$root$d"
                mount --rbind "$d" "$root$d"
            done
            [ -n "${XAUTHORITY:-}" ] && [ -f "$XAUTHORITY" ] && [ ! -e "$root$XAUTHORITY" ] && {
                mkdir -p "$root$(dirname "$XAUTHORITY")"; touch "$root$XAUTHORITY"
                mount --bind "$XAUTHORITY" "$root$XAUTHORITY"; }
            # The desktop'"'"'s fonts, read-only under /run/host, beside the root'"'"'s own: fontconfig
            # reads the root'"'"'s configuration (and through it the user'"'"'s, ~/.config/fontconfig,
            # with the user'"'"'s fonts in HOME) and these folders besides.
            dirs=""
            for d in /usr/share/fonts /usr/local/share/fonts; do
                [ -d "$d" ] || continue
                mkdir -p "$root/run/host$d"
                mount --bind "$d" "$root/run/host$d"
                mount -o remount,bind,ro "$root/run/host$d"
                dirs="$dirs<dir>/run/host$d</dir>"
            done
            if [ -n "$dirs" ]; then
                printf "%s\n" "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">" \
                    "<fontconfig><include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>$dirs</fontconfig>" \
                    >"$root/tmp/.voxtell-fonts.conf"
                export FONTCONFIG_FILE=/tmp/.voxtell-fonts.conf
            fi
        fi
        export PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=${LANG:-C.UTF-8}
        # A user has a HOME inside only when the desktop is passed through.
        [ "$uid" = 0 ] || [ "${VOXTELL_DESKTOP:-0}" = 1 ] || export HOME=/tmp
        [ -d "$root${HOME:-/nonexistent}" ] || export HOME=/tmp
        if [ "$uid" != 0 ]; then
            # The user gets an account inside for this run only (the session bus, for one,
            # refuses a user it cannot look up): copies of the account files with the entry,
            # on the private /tmp, mounted over the root'"'"'s own.
            name=$(id -un "$uid" 2>/dev/null || echo "user$uid")
            group=$(getent group "$gid" | cut -d: -f1)
            [ -n "$group" ] || group=$name
            for f in passwd group; do cp "$root/etc/$f" "$root/tmp/.voxtell-$f"; done
            grep -q "^[^:]*:[^:]*:$uid:" "$root/etc/passwd" ||
                echo "$name:x:$uid:$gid::$HOME:/bin/bash" >>"$root/tmp/.voxtell-passwd"
            grep -q "^[^:]*:[^:]*:$gid:" "$root/etc/group" || echo "$group:x:$gid:" >>"$root/tmp/.voxtell-group"
            for f in passwd group; do mount --bind "$root/tmp/.voxtell-$f" "$root/etc/$f"; done
        fi
        export CCACHE_DIR=/var/cache/voxtell-ccache
        # Paths below the project count as relative, so every checkout shares the cache.
        export CCACHE_BASEDIR=$project
        case "$LANG" in C|POSIX|"") export LANG=C.UTF-8 ;; esac
        [ -e "$root/usr/lib/locale/locale-archive" ] || export LANG=C.UTF-8 LC_ALL=C.UTF-8
        if [ "$uid" != 0 ]; then
            exec chroot "$root" setpriv --reuid="$uid" --regid="$gid" --clear-groups \
                bash -c "cd \"\$0\" && exec \"\$@\"" "$cwd" "$@"
        fi
        exec chroot "$root" bash -c "cd \"\$0\" && exec \"\$@\"" "$cwd" "$@"
    ' _ "$root" "$project" "$ccache_dir" "$uid" "$gid" "$PWD" "$@"
}

# The part a command needs when VOXTELL_PACKAGES does not say (above): the tests' for their own
# commands, and where the tests' part is set up already (its Node packages are there).
tests_command() {
    case "$(basename -- "${1:-}")" in run-tests.sh | fuzz.sh | with-services.sh) return 0 ;; esac
    return 1
}
needed_part() {
    local held=$root$npm_dir/.voxtell-stamp
    if native_ok; then held=$npm_dir/.voxtell-stamp; fi
    if tests_command "$@" || [ -e "$held" ]; then echo tests; else echo program; fi
}
if [ -z "$part" ] && [ "${1:-}" = run ]; then
    part=$(needed_part "${@:2}")
elif [ -z "$part" ]; then
    part=$(needed_part)
fi
# The set-up run through sudo, and the second start of `run` under it, set up the same part.
export VOXTELL_PACKAGES=$part

case "${1:-}" in
    setup) setup ;;
    npm-native) install_npm "" native ;;
    run) shift; [ "$#" -gt 0 ] || { log "usage: env.sh run CMD [ARG…]"; exit 2; }
         if native_ok; then setup_native; elif ! root_current; then as_root "$0" setup; fi
         run_cmd "$@" ;;
    shell) "$0" run bash ;;
    *) echo "usage: $0 setup | run CMD [ARG…] | shell" >&2; exit 2 ;;
esac
