#!/usr/bin/env bash
# Builds the regular-expression benchmark in Release and runs it.
# Usage: scripts/bench-regex.sh [benchmark options, e.g. --benchmark_filter=OneLine]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/regex-bench"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBOOKFETCH_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target regex_bench
"$build/bin/regex_bench" "$@"
