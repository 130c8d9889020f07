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

# run <fuzzer> <corpus folder> [libFuzzer options...]
run() {
    local fuzzer=$1 corpus=$2
    shift 2
    local name
    name=$(basename "$fuzzer")
    echo "== $name for $seconds s"
    "$fuzzer" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$name-" "$@" || status=1
}

# SoundFont 2 reader: seeds are small valid banks made by the test writer. A
# single allocation above 256 MB counts as a finding: no input this small may
# make the reader ask for that much.
sf2_corpus="$build/corpus/sf2_reader_fuzzer"
mkdir -p "$sf2_corpus"
"$build/fuzz/quorvane_fuzz_seeds" "$sf2_corpus"
run "$build/fuzz/sf2_reader_fuzzer" "$sf2_corpus" -dict=fuzz/sf2.dict -max_len=16384 -malloc_limit_mb=256

# SFZ parser with includes: seeds are committed text files.
sfz_corpus="$build/corpus/sfz_parser_fuzzer"
mkdir -p "$sfz_corpus"
cp -n fuzz/sfz/corpus/* "$sfz_corpus"/
run "$build/fuzz/sfz/sfz_parser_fuzzer" "$sfz_corpus" -max_len=8192

exit $status
