#!/usr/bin/env bash
# Builds one libFuzzer target with clang (address and undefined-behaviour
# sanitizers) in build/fuzz and runs it for a bounded time on a copy of its
# seed corpus, fuzz/corpus/<target>/, so the corpus in the tree never changes.
# A finding is kept in build/fuzz/findings-<target>/ and fails the run.
#
# Usage: fuzz/run.sh <target> <seconds>      e.g. fuzz/run.sh ini 60
set -euo pipefail

target=${1:?usage: fuzz/run.sh <target> <seconds>}
seconds=${2:?usage: fuzz/run.sh <target> <seconds>}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTRANA_FUZZ_BUILD:-$root/build/fuzz} # another folder keeps parallel runs apart
corpus=$root/fuzz/corpus/$target

[[ -d $corpus ]] || { echo "no seed corpus at $corpus" >&2; exit 2; }

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all" \
    -DKESTRANA_GUI=OFF -DKESTRANA_FUZZ=ON >/dev/null
cmake --build "$build" --target "fuzz_$target" -j2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$corpus/." "$work/"
findings=$build/findings-$target
mkdir -p "$findings"

options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536
         -print_final_stats=1 -artifact_prefix="$findings/")
[[ -f $root/fuzz/$target.dict ]] && options+=(-dict="$root/fuzz/$target.dict")

"$build/fuzz/fuzz_$target" "${options[@]}" "$work"
