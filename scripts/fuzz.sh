#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz (clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time:
#   fuzz.sh [seconds] [target...]     targets: sf2 sfz samples (default: all, one after another)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(sf2 sfz samples)
build=build-fuzz

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_FUZZ=ON \
    -DQUORVANE_TESTS=OFF -DQUORVANE_BENCH=OFF -DQUORVANE_PLUGIN=OFF > "$build.configure.log" 2>&1 \
    || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j4

mkdir -p "$build/artifacts"
status=0

# run <fuzzer> <corpus folder> [libFuzzer options...]
run() {
    local fuzzer=$1 corpus=$2
    shift 2
    local name
    name=$(basename "$fuzzer")
    echo "== $name for $seconds s"
    "$fuzzer" "$corpus" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$name-" "$@" || status=1
}

for target in "${targets[@]}"; do
    case $target in
    sf2)
        # SoundFont 2 reader: seeds are small valid banks made by the test writer. A
        # single allocation above 256 MB counts as a finding: no input this small may
        # make the reader ask for that much.
        corpus="$build/corpus/sf2_reader_fuzzer"
        mkdir -p "$corpus"
        "$build/fuzz/quorvane_fuzz_seeds" "$corpus"
        run "$build/fuzz/sf2_reader_fuzzer" "$corpus" -dict=fuzz/sf2.dict -max_len=16384 -malloc_limit_mb=256 -timeout=10
        ;;
    sfz)
        # SFZ parser with includes, then a load and a few notes: seeds are committed
        # text files. Whole instruments of up to 64 KB, each within 2 s.
        corpus="$build/corpus/sfz_parser_fuzzer"
        mkdir -p "$corpus"
        cp -n fuzz/sfz/corpus/* "$corpus"/
        run "$build/fuzz/sfz/sfz_parser_fuzzer" "$corpus" -max_len=65536 -len_control=10 -timeout=2
        ;;
    samples)
        # Sample loader (WAV, AIFF, FLAC, Ogg Vorbis, MP3), then a load and a few
        # notes: seeds are small valid files written through JUCE (and lame).
        corpus="$build/corpus/sample_loader_fuzzer"
        mkdir -p "$corpus"
        "$build/fuzz/samples/quorvane_sample_fuzz_seeds" "$corpus"
        run "$build/fuzz/samples/sample_loader_fuzzer" "$corpus" -max_len=16384 -malloc_limit_mb=512 -timeout=5
        ;;
    *)
        echo "unknown target: $target" >&2
        exit 2
        ;;
    esac
done

exit $status
