#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh

# The preset linux-asan (CMakePresets.json): build/test, and the tests' environment.
cmake --preset linux-asan >/dev/null
cmake --build --preset linux-asan
ctest --preset linux-asan

# Windows: the 32- and 64-bit builds, and the 64-bit test programs under 64-bit Wine (this
# kernel runs no 32-bit programs). By default only where the Windows libraries are already
# built (they take half an hour cold), saying so otherwise; BOOKFETCH_WINDOWS=1 builds them,
# BOOKFETCH_WINDOWS=0 leaves Windows out.
case "${BOOKFETCH_WINDOWS:-auto}" in
  0) echo "Windows builds and tests SKIPPED (BOOKFETCH_WINDOWS=0)" ;;
  1) scripts/build-windows.sh all --test ;;
  *) scripts/build-windows.sh all --test --if-built ;;
esac
