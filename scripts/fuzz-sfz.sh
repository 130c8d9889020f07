#!/usr/bin/env bash
# Builds the SFZ parser fuzzer with clang-14 (ASan + UBSan) and runs it for a
# bounded time: fuzz-sfz.sh [seconds, default 300]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
CC=clang-14 CXX=clang++-14 scripts/build.sh build-fuzz -DQUORVANE_FUZZ=ON -DQUORVANE_TESTS=OFF -DQUORVANE_BENCH=OFF -DQUORVANE_PLUGIN=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
corpus=build-fuzz/sfz-corpus
mkdir -p "$corpus"
cp -n fuzz/sfz/corpus/* "$corpus"/
build-fuzz/fuzz/sfz/quorvane_fuzz_sfz_parser "$corpus" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 -timeout=10
