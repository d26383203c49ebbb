#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh

build=build/test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DBOOKFETCH_SANITIZE=ON -DBOOKFETCH_TESTS=ON >/dev/null
cmake --build "$build" -j2

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build"
ctest --output-on-failure -j2 --timeout 300
cd - >/dev/null

# Windows: the 32- and 64-bit builds, and the 64-bit test programs under 64-bit Wine (this
# kernel runs no 32-bit programs). By default only where the Windows libraries are already
# built (they take half an hour cold), saying so otherwise; BOOKFETCH_WINDOWS=1 builds them,
# BOOKFETCH_WINDOWS=0 leaves Windows out.
case "${BOOKFETCH_WINDOWS:-auto}" in
  0) echo "Windows builds and tests SKIPPED (BOOKFETCH_WINDOWS=0)" ;;
  1) scripts/build-windows.sh all --test ;;
  *) scripts/build-windows.sh all --test --if-built ;;
esac
