#!/usr/bin/env bash
# The reliability suite in its bounded form, as CI runs it: the suite built
# with each named preset (default: dev) and run by CTest under its label, then
# every fuzz target for a few seconds on a copy of its seed corpus.
#
# Usage: tests/reliability/run-bounded.sh [preset ...]      e.g. dev asan tsan
# FUZZ_SECONDS (default 15) sets each fuzz target's time; 0 leaves fuzzing out.
set -euo pipefail
cd "$(dirname "$0")/../.."

presets=("$@")
((${#presets[@]})) || presets=(dev)
fuzz_seconds=${FUZZ_SECONDS:-15}

for preset in "${presets[@]}"; do
    echo "=== reliability suite, bounded, $preset build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target reliability_tests
    KESTRANA_RELIABILITY=bounded ctest --preset "$preset" -L reliability
done

if ((fuzz_seconds > 0)); then
    scripts/deps.sh fuzz
    log=$(mktemp)
    trap 'rm -f "$log"' EXIT
    for target in ini inttext dottedquad; do
        echo "=== fuzzing $target for $fuzz_seconds s"
        if ! fuzz/run.sh "$target" "$fuzz_seconds" >"$log" 2>&1; then
            tail -n 60 "$log"
            echo "fuzzing $target found a fault (kept in build/fuzz/findings-$target/)" >&2
            exit 1
        fi
        grep -E '^(Done [0-9]+ runs|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
    done
fi
