#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test,
# then the engine's and http's tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
# The presets name no job count: as many as this machine has cores, unless set already.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

# The preset linux-asan (CMakePresets.json): build/test, and the tests' environment. The
# compiler's and the tests' own output go to logs; a warning, a failure and the end of the
# log on failure are printed.
mkdir -p build
build_log=build/test-build.log
test_log=build/test-run.log
cmake --preset linux-asan >/dev/null
echo "Building with AddressSanitizer and UBSan (log: $build_log)"
if ! cmake --build --preset linux-asan >"$build_log" 2>&1; then
  tail -n 60 "$build_log"
  echo "Build FAILED (the whole log: $build_log)"
  exit 1
fi
grep -A3 'warning:' "$build_log" || true
echo "Running the tests (log: $test_log)"
if ! ctest --preset linux-asan >"$test_log" 2>&1; then
  # Every line but the passed tests': the failures with their output, then the summary.
  grep -v ' Passed ' "$test_log" | grep -v '^ *Start ' | tail -n 300
  echo "Tests FAILED (the whole log: $test_log)"
  exit 1
fi
grep -E 'tests passed|Total Test time' "$test_log"

# Races: the engine's and http's tests again, under ThreadSanitizer (the preset linux-tsan,
# build/tsan); a data race or a lock-order inversion fails its test.
tsan_build_log=build/tsan-build.log
tsan_test_log=build/tsan-run.log
cmake --preset linux-tsan >/dev/null
echo "Building the engine's and http's tests with ThreadSanitizer (log: $tsan_build_log)"
if ! cmake --build --preset linux-tsan >"$tsan_build_log" 2>&1; then
  tail -n 60 "$tsan_build_log"
  echo "Build FAILED (the whole log: $tsan_build_log)"
  exit 1
fi
grep -A3 'warning:' "$tsan_build_log" || true
echo "Running them under ThreadSanitizer (log: $tsan_test_log)"
if ! ctest --preset linux-tsan >"$tsan_test_log" 2>&1; then
  grep -v ' Passed ' "$tsan_test_log" | grep -v '^ *Start ' | tail -n 300
  echo "Tests FAILED under ThreadSanitizer (the whole log: $tsan_test_log)"
  exit 1
fi
grep -E 'tests passed|Total Test time' "$tsan_test_log"

# Windows: the 32- and 64-bit builds, and the 64-bit test programs under 64-bit Wine (this
# kernel runs no 32-bit programs). By default only where the Windows libraries are already
# built (they take half an hour cold), saying so otherwise; BOOKFETCH_WINDOWS=1 builds them,
# BOOKFETCH_WINDOWS=0 leaves Windows out.
case "${BOOKFETCH_WINDOWS:-auto}" in
  0) echo "Windows builds and tests SKIPPED (BOOKFETCH_WINDOWS=0)" ;;
  1) scripts/build-windows.sh all --test ;;
  *) scripts/build-windows.sh all --test --if-built ;;
esac
