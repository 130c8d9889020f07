#!/usr/bin/env bash
# Runs the whole test suite: unit and integration tests of the Release build
# (assertions on), the SoundFont 2 voice tests among them once more without
# the voices' AVX2 path, then the concurrency tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

"$(dirname "$0")/install-deps.sh"

# Ninja starts every target's compiles as soon as they can run, where make
# finishes one target before the next: the sanitizer build's long chain of
# targets is half as long.
configure() {
    local folder=$1
    shift
    # A folder made by another generator cannot be configured again with Ninja.
    if [ -f "$folder/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$folder/CMakeCache.txt"; then
        rm -rf "$folder"
    fi
    cmake -G Ninja -S . -B "$folder" -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BENCH=OFF "$@" > "$folder.configure.log" 2>&1 \
        || { cat "$folder.configure.log"; exit 1; }
}

# Release optimisation, but assertions stay on for tests. The plug-in bundle
# the integration tests load is linked with link-time optimisation, as shipped.
configure build-tests -DCMAKE_CXX_FLAGS_RELEASE="-O2" -DCMAKE_C_FLAGS_RELEASE="-O2"
# Only the concurrency test executables: the plug-in's shared code is built
# for the processor's, but not the bundle or the host.
configure build-tsan -DQUORVANE_TSAN=ON -DQUORVANE_PLUGIN=OFF -DCMAKE_CXX_FLAGS_RELEASE="" -DCMAKE_C_FLAGS_RELEASE=""

# The sanitizer build and its slow concurrency tests are the longest road, so
# they start first and keep the cores they want; the main build takes the
# rest, and each folder's tests start as soon as it is built.
sanitizer_run() {
    cmake --build build-tsan -j8 --target quorvane_tests quorvane_library_tests quorvane_processor_concurrency_tests \
        > build-tsan.build.log 2>&1 || { cat build-tsan.build.log; return 1; }
    cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j4 > ctest.log 2>&1
}
rm -f build-tsan/ctest.log
sanitizer_run &
sanitizer=$!

status=0
nice -n 5 cmake --build build-tests -j8 || status=1
# The editor tests open components: one virtual X server serves the whole run.
if [ "$status" -eq 0 ]; then
    (cd build-tests && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j8) || status=1
fi

wait "$sanitizer" || status=1
[ -f build-tsan/ctest.log ] && cat build-tsan/ctest.log
exit "$status"
