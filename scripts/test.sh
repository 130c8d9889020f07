#!/usr/bin/env bash
# Runs the whole test suite: unit and integration tests of the Release build
# (assertions on), the SoundFont 2 voice tests among them once more without
# the voices' AVX2 path, then the concurrency tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

"$(dirname "$0")/install-deps.sh"

configure() {
    local folder=$1
    shift
    cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BENCH=OFF "$@" > "$folder.configure.log" 2>&1 \
        || { cat "$folder.configure.log"; exit 1; }
}

# Release optimisation, but assertions stay on for tests. The plug-in bundle
# the integration tests load is linked with link-time optimisation, as shipped.
configure build-tests -DCMAKE_CXX_FLAGS_RELEASE="-O2" -DCMAKE_C_FLAGS_RELEASE="-O2"
# Only the concurrency test executables: the plug-in's shared code is built
# for the processor's, but not the bundle or the host.
configure build-tsan -DQUORVANE_TSAN=ON -DQUORVANE_PLUGIN=OFF -DCMAKE_CXX_FLAGS_RELEASE="" -DCMAKE_C_FLAGS_RELEASE=""

# Both folders build under one make job server, eight jobs in all, so the
# cores stay busy while either waits on one long compile or link. Each
# folder's tests start as soon as it is built: the concurrency tests, slow
# under the sanitizer and on few cores, run beside the rest of the work.
# Every test runs even when another fails (-k).
make -k -j8 -f - <<'MAKEFILE'
all: tsan-tests tests
tsan-built:
	+@cmake --build build-tsan --target quorvane_tests quorvane_library_tests quorvane_processor_concurrency_tests
tsan-tests: tsan-built
	@cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j4 > ctest.log 2>&1; \
	status=$$?; cat ctest.log; exit $$status
tests-built:
	+@cmake --build build-tests
# The editor tests open components: one virtual X server serves the whole run.
tests: tests-built
	@cd build-tests && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j8
.PHONY: all tsan-built tsan-tests tests-built tests
MAKEFILE
