#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each for a while.
#   scripts/fuzz.sh [SECONDS-PER-TARGET]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/install-deps.sh clang libclang-rt-14-dev
build=build/fuzz
CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DBOOKFETCH_SANITIZE=ON \
  -DBOOKFETCH_FUZZ=ON -DBOOKFETCH_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target HttpResponseFuzz HttpRequestFuzz RedirectCookieFuzz

# A few well-formed inputs to start from (first byte: how many piece sizes follow).
seeds=$build/seeds
mkdir -p "$seeds/response" "$seeds/request" "$seeds/redirect"
printf '\x03\x01\x05\x02HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n5\r\nhello\r\n0\r\n\r\n' \
  >"$seeds/response/plain"
printf '\x02\x03\x04a;ext=1\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n' >"$seeds/response/chunked"
printf '\x01\x04HTTP/1.1 103 Early Hints\nLink: </a>\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\n\nhi' \
  >"$seeds/response/interim-lf"
printf 'HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/20\r\ntransfer-encoding: chunked\r\n\r\n' \
  | { printf '\x00'; cat; } >"$seeds/response/range"
printf 'http://h:8080/a/b.jpg\0sid=1' >"$seeds/request/port"
printf 'http://127.0.0.1/shelf/vol7/1/pages/1.jpg' >"$seeds/request/plain"
printf 'https://h/a/b/c?q\0../x/./y?z#f\0.h\tTRUE\t/\tFALSE\t0\tsid\t1\n#HttpOnly_h\tFALSE\t/a\tTRUE\t2000000000\tt\tv\n' \
  >"$seeds/redirect/relative"
printf 'http://h/a\0HTTPS://Other:8443/../p.jpg\0' >"$seeds/redirect/absolute"

for target in HttpResponseFuzz HttpRequestFuzz RedirectCookieFuzz; do
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
  case $target in
    HttpResponseFuzz) seed=$seeds/response ;;
    HttpRequestFuzz) seed=$seeds/request ;;
    RedirectCookieFuzz) seed=$seeds/redirect ;;
  esac
  echo "== $target for ${seconds}s"
  "$build/bin/$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$build/" "$corpus" "$seed" 2>&1 | tail -8
done
