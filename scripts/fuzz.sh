#!/usr/bin/env bash
# Builds the fuzz targets' libFuzzer programs (Tests/fuzz) in the sanitizer tree and runs each
# on its corpus. Runs inside the build environment (scripts/env.sh).
#
#   scripts/fuzz.sh [SECONDS] [JOBS] [TARGET…]
#
# Each target runs SECONDS (default 60), JOBS at a time (default: the number of cores), one
# process each. New inputs go to build-fuzz/corpus/<target>/ (the seeds in Tests/fuzz/corpus
# are read, never written); an input that breaks a target goes to build-fuzz/findings/<target>/
# (a small one is printed in base64 too, for a run whose folder is gone) and makes the script
# fail: copy it into Tests/fuzz/corpus/<target>/ once its fault is mended, where the unit tests
# replay it. An input that takes over 10 s, or makes the code ask for over 1 GiB at once, counts
# as breaking it. At the end a line per target: runs, coverage (libFuzzer's cov: edges and ft:
# features) and corpus size.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-$(nproc)}
shift $(($# < 2 ? $# : 2))

source scripts/sanitizer-tree.sh
scripts/build.sh "$sanitizer_tree" "${sanitizer_options[@]}" -- fuzzers
programs=$sanitizer_tree/Tests/fuzz/libfuzzer
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(ls Tests/fuzz/corpus)

# The logs of this run, apart from those of any other run going on at the same time.
mkdir -p build-fuzz/runs
work=$(mktemp -d "build-fuzz/runs/$(date +%Y%m%d-%H%M%S)-XXXX")
run_one() {
    local t=$1 seconds=$2 work=$3
    mkdir -p "build-fuzz/corpus/$t" "build-fuzz/findings/$t"
    local dict=() words=Tests/fuzz/dict/$t.dict
    case $t in fuzz_history | fuzz_dictionary | fuzz_app_rules | fuzz_snippets | fuzz_meetings) words=Tests/fuzz/dict/stores.dict ;; esac
    [ -f "$words" ] && dict=(-dict="$words")
    if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$programs/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -malloc_limit_mb=1024 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/findings/$t/" "${dict[@]}" \
        "build-fuzz/corpus/$t" "Tests/fuzz/corpus/$t" >"$work/$t.log" 2>&1; then
        echo ok >"$work/$t.status"
    else
        echo failed >"$work/$t.status"
    fi
}
export -f run_one
export programs
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$work"

status=0
printf '%-16s %12s %8s %8s %8s  %s\n' target runs cov ft corpus result
for t in "${targets[@]}"; do
    log=$work/$t.log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
    line=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -n1 || true)
    cov=$(sed -E -n 's/.* cov: ([0-9]+).*/\1/p' <<<"$line")
    ft=$(sed -E -n 's/.* ft: ([0-9]+).*/\1/p' <<<"$line")
    corp=$(sed -E -n 's/.* corp: ([0-9]+).*/\1/p' <<<"$line")
    result=$(cat "$work/$t.status" 2>/dev/null || echo failed)
    printf '%-16s %12s %8s %8s %8s  %s\n' "$t" "${runs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$result"
    if [ "$result" != ok ]; then
        status=1
        echo "--- $t (build-fuzz/findings/$t/, the whole log in $log):" >&2
        grep -E '^(==|fuzz:|SUMMARY|artifact_prefix|Test unit written|Base64:)' "$log" | head -n 20 >&2 || true
    fi
done
exit $status
