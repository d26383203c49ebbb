#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each for a while.
#   scripts/fuzz.sh [SECONDS-PER-TARGET] [TARGET...]   (default 60, every target)
#   FUZZ_RUNS=N scripts/fuzz.sh 0 IiifManifestFuzz     (N runs instead of a time)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
only=("$@")
scripts/install-deps.sh clang libclang-rt-14-dev
build=build/fuzz
CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DBOOKFETCH_SANITIZE=ON \
  -DBOOKFETCH_FUZZ=ON -DBOOKFETCH_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target HttpResponseFuzz HttpRequestFuzz RedirectCookieFuzz \
  Http2SessionFuzz JpegProbeFuzz IiifManifestFuzz BookEntryFuzz IiifImageInfoFuzz TileJoinFuzz

# Each target starts from its seeds, checked in under tests/fuzz/corpus/TARGET (ctest replays
# them on every run); what a run finds beyond them stays in build/fuzz/corpus.
targets=(HttpResponseFuzz HttpRequestFuzz RedirectCookieFuzz Http2SessionFuzz JpegProbeFuzz
         IiifManifestFuzz BookEntryFuzz IiifImageInfoFuzz TileJoinFuzz)
[ ${#only[@]} -gt 0 ] && targets=("${only[@]}")
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
  seed=tests/fuzz/corpus/$target
  # A page must fit whole: the check reads the headers and the file's last bytes.
  max_len=4096
  if [[ $target == JpegProbeFuzz || $target == IiifManifestFuzz || $target == BookEntryFuzz ||
        $target == IiifImageInfoFuzz ]]; then
    max_len=8192
  fi
  dict=()
  if [ -f "tests/fuzz/$target.dict" ]; then dict=(-dict="tests/fuzz/$target.dict"); fi
  limit=(-max_total_time="$seconds")
  [ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")
  echo "== $target for ${FUZZ_RUNS:-${seconds}s} ${FUZZ_RUNS:+runs}"
  "$build/bin/$target" "${dict[@]}" "${limit[@]}" -max_len="$max_len" -print_final_stats=1 \
    -artifact_prefix="$build/" "$corpus" "$seed" 2>&1 | tail -8
done
