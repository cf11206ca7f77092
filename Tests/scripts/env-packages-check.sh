#!/usr/bin/env bash
# scripts/env.sh sets up the part of the environment a command needs: the program's packages
# alone (VOXTELL_PACKAGES=program, scripts/start.sh, and any command that does not say), or with
# the tests' and their Node packages (VOXTELL_PACKAGES=tests, scripts/test.sh, and the tests' own
# commands: scripts/run-tests.sh). An environment set up for the program gets only the tests'
# part added later; one that holds both is not set up again for either, until a list changes,
# and keeps its tests' part current. Checked in a build root (its stamps) and natively, against
# stand-ins for apt, dpkg, chroot, unshare and npm.
#   env-packages-check.sh PATH/TO/scripts/env.sh
set -euo pipefail
env_script=${1:?usage: env-packages-check.sh ENV_SCRIPT}

work=$(mktemp -d "${TMPDIR:-/tmp}/voxtell-env-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/project/scripts/npm" "$work/bin" "$work/state"
cp "$env_script" "$work/project/scripts/env.sh"
chmod +x "$work/project/scripts/env.sh"
printf '# the program\nprog-a\nprog-b\n' >"$work/project/scripts/packages.txt"
printf '# the tests\ntest-a\nnpm\n' >"$work/project/scripts/test-packages.txt"
echo '{"name": "stand-in"}' >"$work/project/scripts/npm/package.json"
echo '{"lockfileVersion": 3}' >"$work/project/scripts/npm/package-lock.json"

# The stand-ins. Each install is logged ("root:" for the build root's apt, "native:" for the
# machine's) with the packages it newly brought; dpkg answers from the packages installed so far.
export STATE=$work/state
cat >"$work/bin/id" <<'STUB'
#!/bin/sh
case "$1" in -u | -g) echo 0 ;; *) exec /usr/bin/id "$@" ;; esac
STUB
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
sed 's/^/installed /' "${INSTALLED:-$STATE/native-installed}" 2>/dev/null || true
STUB
cat >"$work/bin/chroot" <<'STUB'
#!/bin/sh
root=$1; shift
[ "$1" = dpkg-query ] && exec env INSTALLED="$root/installed" dpkg-query
echo "unexpected chroot: $*" >&2; exit 1
STUB
cat >"$work/bin/install-packages" <<'STUB'
#!/bin/bash
# install-packages LABEL INSTALLED_FILE PACKAGE…
label=$1 installed=$2; shift 2
new=()
for p in "$@"; do grep -qxF "$p" "$installed" 2>/dev/null || new+=("$p"); done
printf '%s\n' "${new[@]}" >>"$installed"
echo "$label: ${new[*]}" >>"$STATE/log"
STUB
cat >"$work/bin/unshare" <<'STUB'
#!/bin/bash
# The build root's package install (bash -c SCRIPT _ ROOT PACKAGES), or a command run inside.
while [ "$1" != _ ]; do shift; done
shift
if [ "$#" -eq 2 ]; then
    # shellcheck disable=SC2086
    exec install-packages root "$1/installed" $2
fi
echo "ran: ${*: -1}" >>"$STATE/log"
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/bash
[ "$1" = install ] || exit 0
shift
while [[ "$1" == -* ]]; do shift; done
exec install-packages native "$STATE/native-installed" "$@"
STUB
# npm installs nowhere but below the check's folder: env.sh would next put what it made in
# place of the environment's own Node packages.
cat >"$work/bin/npm" <<STUB
#!/bin/sh
[ "\$1" = --version ] && { echo 10.9.0; exit 0; }
case "\$PWD" in "$work"/*) ;; *) echo "npm ci outside the check: \$PWD" >>"\$STATE/log"; exit 1 ;; esac
[ "\$1" = ci ] && { echo "npm ci: \$PWD" >>"\$STATE/log"; mkdir node_modules; }
STUB
chmod +x "$work/bin/"*

failures=0
# check NAME EXPECTED_LOG: what the last command added to the log, exactly.
seen=0
check() {
    local name=$1 want=$2 got
    got=$(tail -n "+$((seen + 1))" "$STATE/log" 2>/dev/null || true)
    seen=$(wc -l <"$STATE/log" 2>/dev/null || echo 0)
    if [ "$got" = "$want" ]; then
        echo "ok   $name"
    else
        printf 'FAIL %s\n  want: %s\n  got:  %s\n' "$name" "${want//$'\n'/ | }" "${got//$'\n'/ | }"
        failures=$((failures + 1))
    fi
}
# The command run in the environment: natively it runs, and says so as the build root's
# stand-in does.
# A command of the tests' own is one of that name (scripts/run-tests.sh).
printf '#!/bin/sh\necho "ran: $0" >>"$STATE/log"\n' >"$STATE/command"
mkdir -p "$STATE/scripts"
cp "$STATE/command" "$STATE/scripts/run-tests.sh"
chmod +x "$STATE/command" "$STATE/scripts/run-tests.sh"
command=$STATE/command
env_sh() {
    env -u SUDO_UID -u SUDO_GID -u VOXTELL_CALLER_UID -u VOXTELL_CALLER_GID -u VOXTELL_PACKAGES \
        -u VOXTELL_NPM_DIR -u VOXTELL_FORCE_ROOT -u VOXTELL_BUILDROOT -u VOXTELL_CCACHE_DIR \
        PATH="$work/bin:$PATH" VOXTELL_CACHE="$work/cache" \
        "$@" "$work/project/scripts/env.sh" run "$command" 2>>"$work/env.log"
}
tests_command() { command=$STATE/scripts/run-tests.sh "$@"; }

# A build root as debootstrap leaves it: apt and dpkg, none of the lists' packages.
root=$work/cache/buildroot
mkdir -p "$root/usr/bin" "$root/usr/sbin" "$root/etc/apt/apt.conf.d" "$root/etc/dpkg/dpkg.cfg.d"
ln -s "$work/bin/dpkg-query" "$root/usr/bin/dpkg-query"
ln -s "$work/bin/apt-get" "$root/usr/bin/apt-get"
in_root() { env_sh VOXTELL_FORCE_ROOT=1 "$@"; }

in_root VOXTELL_PACKAGES=program
check "root: the program alone" "root: prog-a prog-b
ran: $STATE/command"
in_root VOXTELL_PACKAGES=program
check "root: the program again: no set-up" "ran: $STATE/command"
in_root
check "root: a command that does not say, after the program alone: nothing more" "ran: $STATE/command"
tests_command in_root
check "root: the tests' own command adds the tests, npm's packages by the machine's npm" "root: test-a
npm ci: $root/var/cache/voxtell-npm.new
ran: $STATE/scripts/run-tests.sh"
in_root VOXTELL_PACKAGES=program
check "root: the program after the tests: no set-up" "ran: $STATE/command"
in_root
check "root: a command that does not say, where the tests' part is set up: no set-up" "ran: $STATE/command"
echo test-b >>"$work/project/scripts/test-packages.txt"
in_root VOXTELL_PACKAGES=program
check "root: the tests' list changed, the program's part still current" "ran: $STATE/command"
in_root
check "root: the tests' list changed, a command that does not say: the tests' part kept current" "root: test-b
ran: $STATE/command"
echo prog-c >>"$work/project/scripts/packages.txt"
in_root VOXTELL_PACKAGES=program
check "root: the program's list changed: its new package" "root: prog-c
ran: $STATE/command"

# Natively (the tests run on Debian forky, sid or a new Ubuntu, or in the build root, which
# counts as forky): the machine's own apt, and npm's packages where VOXTELL_NPM_DIR says.
native() { env_sh VOXTELL_NPM_DIR="$work/native-npm" "$@"; }
native VOXTELL_PACKAGES=program
check "native: the program alone" "native: prog-a prog-b prog-c
ran: $STATE/command"
native VOXTELL_PACKAGES=program
check "native: the program again: nothing installed" "ran: $STATE/command"
native
check "native: a command that does not say, after the program alone: nothing more" "ran: $STATE/command"
native VOXTELL_PACKAGES=tests
check "native: the tests added, with Debian's npm and npm's packages" "native: test-a npm test-b
npm ci: $work/native-npm.new
ran: $STATE/command"
native VOXTELL_PACKAGES=program
check "native: the program after the tests: nothing installed" "ran: $STATE/command"
native
check "native: a command that does not say, where the tests' part is set up: nothing installed" "ran: $STATE/command"

if [ "$failures" != 0 ]; then
    echo "env.sh said:"
    cat "$work/env.log"
fi
[ "$failures" = 0 ]
