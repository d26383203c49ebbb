#!/usr/bin/env bash
# Builds the reader benchmark (Release) and runs it: book.pdf, book.cbz and index.html of a
# generated 3000-page book, each written in its own process, with time and peak memory.
#   scripts/bench-reader.sh [--pages N] [--image-kb N] [--runs N]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/reader-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBOOKFETCH_BENCH=ON -DBOOKFETCH_TESTS=OFF >/dev/null
nice -n 10 cmake --build "$build" -j2 --target reader_bench
"$build/bin/reader_bench" "$@"
