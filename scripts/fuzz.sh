#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz (clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time: fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_FUZZ=ON \
    -DQUORVANE_TESTS=OFF -DQUORVANE_BENCH=OFF -DQUORVANE_PLUGIN=OFF > "$build.configure.log" 2>&1 \
    || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j6

mkdir -p "$build/artifacts"
status=0
for fuzzer in "$build"/fuzz/*_fuzzer; do
    name=$(basename "$fuzzer")
    corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    "$build/fuzz/quorvane_fuzz_seeds" "$corpus"
    echo "== $name for $seconds s"
    # A single allocation above 256 MB counts as a finding: no input this
    # small may make the reader ask for that much.
    "$fuzzer" "$corpus" -dict=fuzz/sf2.dict -max_total_time="$seconds" -max_len=16384 -timeout=10 \
        -rss_limit_mb=2048 -malloc_limit_mb=256 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$name-" || status=1
done
exit $status
