#!/usr/bin/env bash
# Configuring a tree again, as scripts/build.sh does before every build, rewrites no file its
# build reads, so that a build of an unchanged tree runs no step. A fresh tree is configured
# twice; no file the second configure wrote may be an input of any build step (ninja's own
# record of the build's inputs, the benchmarks' included).
#   configure-again-check.sh SOURCE_DIR
set -euo pipefail
export LC_ALL=C
source_dir=${1:?usage: configure-again-check.sh SOURCE_DIR}

work=$(mktemp -d "${TMPDIR:-/tmp}/voxtell-configure-XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/build
configure() { cmake -S "$source_dir" -B "$tree" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >"$work/cmake.log"; }
stamps() { find "$tree" -type f -printf '%T@ %p\n' | sort -k2; }

configure
stamps >"$work/before"
configure
stamps >"$work/after"

# The files written again (or anew), and the build's inputs, by their paths.
join -1 2 -2 2 -a 2 -e none -o 2.2,1.1,2.1 "$work/before" "$work/after" | awk '$2 != $3 { print $1 }' |
    sort >"$work/rewritten"
targets=(all)
ninja -C "$tree" -t targets all | grep -q '^benches:' && targets+=(benches)
ninja -C "$tree" -t inputs "${targets[@]}" | sed "s|^\([^/]\)|$tree/\1|" | sort -u >"$work/inputs"
read_again=$(comm -12 "$work/rewritten" "$work/inputs")

echo "rewritten by the second configure: $(wc -l <"$work/rewritten") files; the build reads $(wc -l <"$work/inputs")"
if [ -n "$read_again" ]; then
    echo "FAIL: the second configure rewrote what the build reads, which would run again:"
    echo "$read_again"
    exit 1
fi
echo "ok   nothing the build reads was rewritten"
