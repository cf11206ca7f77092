#!/usr/bin/env bash
# Writes Sources/Voxtell/startup-order.ld: the program's own functions that its start runs, as
# the start-up bench starts it (a user's idle start: first run done, no window, no models) from
# main to its tray icon and four idle seconds after, found with callgrind. The program's link
# puts them together at the head of its code (Sources/Voxtell/CMakeLists.txt). Run it again
# after larger changes to what the start does; a stale list costs memory, never correctness.
#   scripts/startup-order.sh [BUILD_DIR]
# Needs valgrind in the build environment: installed there when missing (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
# The start-up bench is built with the tests' packages.
export VOXTELL_PACKAGES=tests
scripts/env.sh run sh -c 'command -v valgrind >/dev/null || {
    apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends valgrind; }' >&2
scripts/env.sh run scripts/build.sh "$dir" -- voxtell voxtell_startup_bench voxtell_bare_tray voxtell_network voxtell_pulse
out=$dir/startup-order
rm -rf "$out" && mkdir -p "$out"
scripts/env.sh run env VOXTELL_STARTUP_UNDER="valgrind --tool=callgrind --demangle=no --callgrind-out-file=$PWD/$out/callgrind.%p" \
    Tests/support/with-services.sh x11,dbus -- "$dir/bench/voxtell_startup_bench" 1 >/dev/null
scripts/env.sh run python3 - "$PWD/$dir/Sources/Voxtell/voxtell" "$out"/callgrind.* >Sources/Voxtell/startup-order.ld <<'PY'
import re, sys

program, outputs = sys.argv[1], sys.argv[2:]
ran = []
for output in outputs:
    objects, names, current = {}, {}, None
    for line in open(output, errors="replace"):
        # callgrind names each object and function once, "(n) name", and by "(n)" after that.
        m = re.match(r"^(c?ob)=\((\d+)\)(?: (.*))?", line)
        if m:
            if m.group(3):
                objects[m.group(2)] = m.group(3).strip()
            if m.group(1) == "ob":
                current = objects.get(m.group(2))
            continue
        m = re.match(r"^(c?fn)=\((\d+)\)(?: (.*))?", line)
        if m:
            if m.group(3):
                names[m.group(2)] = re.sub(r"'\d+$", "", m.group(3).strip())  # recursion depth
            name = names[m.group(2)]
            if m.group(1) == "fn" and current == program and name not in ran:
                ran.append(name)
# In the order of their names, so that writing the list again shows only what changed.
print("/* The program's functions that its start runs: written by scripts/startup-order.sh. */")
print(".text : {")
for name in sorted(ran):
    # Static initialisers are together already; "(below main)" and addresses are not functions.
    if name.startswith(("_GLOBAL__sub_I_", "0x")) or not re.fullmatch(r"[A-Za-z0-9_.$]+", name):
        continue
    # A complete-object constructor or destructor (C1, D1) is an alias of the base-object one
    # (C2, D2), whose section carries the name: both are listed.
    names = [name]
    m = re.match(r"^(.*[^C]C|.*D)([12])(E.*)$", name)
    if m:
        names.append(m.group(1) + ("2" if m.group(2) == "1" else "1") + m.group(3))
    print("  *(" + " ".join(".text." + n for n in names) + ")")
print("}")
PY
echo "startup-order: $(grep -c '^  \*(' Sources/Voxtell/startup-order.ld) functions" >&2
