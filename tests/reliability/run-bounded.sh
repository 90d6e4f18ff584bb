#!/usr/bin/env bash
# The reliability suite in its bounded form: the suite built with each named
# preset (default: dev) and run by CTest under its label, then every fuzz
# target for a few seconds on a copy of its seed corpus (fuzz/run-all.sh).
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
    fuzz/run-all.sh "$fuzz_seconds"
fi
