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
cmake --build "$build" -j2 --target HttpResponseFuzz HttpRequestFuzz RedirectCookieFuzz \
  Http2SessionFuzz JpegProbeFuzz IiifManifestFuzz IiifImageInfoFuzz TileJoinFuzz

# A few well-formed inputs to start from (first byte: how many piece sizes follow).
seeds=$build/seeds
mkdir -p "$seeds/response" "$seeds/request" "$seeds/redirect" "$seeds/jpeg" "$seeds/http2" \
  "$seeds/iiif" "$seeds/info" "$seeds/tiles"
# A server's HTTP/2 answer (first byte: the piece size): SETTINGS, HEADERS (:status 200,
# content-length 5), DATA "hello" ending the stream; then one that refuses the stream, and a
# GOAWAY after an interim 103.
printf '\x07\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x04\x01\x04\x00\x00\x00\x01\x88\x5c\x01\x35\x00\x00\x05\x00\x01\x00\x00\x00\x01hello' \
  >"$seeds/http2/whole"
printf '\x40\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x04\x03\x00\x00\x00\x00\x01\x00\x00\x00\x07' \
  >"$seeds/http2/refused"
printf '\x03\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x04\x01\x04\x00\x00\x00\x01\x48\x03\x31\x30\x33\x00\x00\x08\x07\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00' \
  >"$seeds/http2/interim-goaway"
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
# Real JPEGs (the sample's pages carry a JFIF aspect ratio), one whose JFIF names 300 dpi,
# and one with an EXIF segment naming 300 dpi put in after the start marker, in both byte
# orders.
page=samples/site/shelf/sample/1/pages/1.jpg
cp samples/site/shelf/sample/1/pages/*.jpg "$seeds/jpeg/"
{ head -c 13 "$page"; printf '\x01\x01\x2C\x01\x2C'; tail -c +19 "$page"; } >"$seeds/jpeg/jfif-dpi.jpg"
exif_le='\xFF\xE1\x00\x4AExif\x00\x00II\x2A\x00\x08\x00\x00\x00\x03\x00'\
'\x1A\x01\x05\x00\x01\x00\x00\x00\x32\x00\x00\x00\x1B\x01\x05\x00\x01\x00\x00\x00\x3A\x00\x00\x00'\
'\x28\x01\x03\x00\x01\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00'\
'\x2C\x01\x00\x00\x01\x00\x00\x00\x2C\x01\x00\x00\x01\x00\x00\x00'
exif_be='\xFF\xE1\x00\x4AExif\x00\x00MM\x00\x2A\x00\x00\x00\x08\x00\x03'\
'\x01\x1A\x00\x05\x00\x00\x00\x01\x00\x00\x00\x32\x01\x1B\x00\x05\x00\x00\x00\x01\x00\x00\x00\x3A'\
'\x01\x28\x00\x03\x00\x00\x00\x01\x00\x03\x00\x00\x00\x00\x00\x00'\
'\x00\x00\x00\x76\x00\x00\x00\x01\x00\x00\x00\x76\x00\x00\x00\x01'
for order in le be; do
  var=exif_$order
  { head -c 2 "$page"; printf "${!var}"; tail -c +3 "$page"; } >"$seeds/jpeg/exif-$order.jpg"
done

# IIIF manifests: 3.0 with a level-0 service listing sizes, a limited 2 service and a choice;
# 2.1 with a profile object; titles that make no safe folder name as they are. The words of
# the format go into a dictionary.
cat >"$seeds/iiif/manifest3.json" <<'JSON'
{"@context": "http://iiif.io/api/presentation/3/context.json", "type": "Manifest",
 "label": {"en": ["Book"], "none": ["CON.txt"]}, "viewingDirection": "right-to-left",
 "behavior": ["paged"], "items": [
 {"type": "Canvas", "label": {"en": ["1"]}, "width": 2000, "height": 3000, "items": [
  {"type": "AnnotationPage", "items": [{"type": "Annotation", "motivation": "painting",
   "body": {"id": "p1.jpg", "type": "Image", "format": "image/jpeg", "width": 2000,
    "height": 3000, "service": [{"id": "../s/p1/", "type": "ImageService3",
     "profile": "level0", "sizes": [{"width": 100, "height": 150}]}]}}]}]},
 {"type": "Canvas", "width": 4000, "height": 3000, "items": [
  {"type": "AnnotationPage", "items": [{"type": "Annotation", "motivation": "painting",
   "body": [{"type": "Choice", "items": [{"id": "p2.jpg", "type": "Image", "service":
    {"@id": "https://127.0.0.1/s/p2", "@type": "ImageService2", "profile": "level2",
     "maxWidth": 1000, "maxArea": 500000}}]}]}]}]},
 {"type": "Canvas", "items": []}]}
JSON
cat >"$seeds/iiif/manifest2.json" <<'JSON'
{"@context": "http://iiif.io/api/presentation/2/context.json", "@type": "sc:Manifest",
 "label": [{"@value": "Livre", "@language": "fr"}, "../x"], "sequences": [{"viewingHint": "paged",
 "canvases": [{"@type": "sc:Canvas", "label": "f. 1r", "width": 1600, "height": 1200,
  "images": [{"@type": "oa:Annotation", "motivation": "sc:painting", "resource": {
   "@id": "data:x", "@type": "dctypes:Image", "width": 1600, "height": 1200, "service": {
    "@context": "http://iiif.io/api/image/2/context.json", "@id": "http://127.0.0.1/s/1",
    "profile": ["http://iiif.io/api/image/2/level1.json", {"supports": ["max"],
     "maxWidth": 800, "maxHeight": 900}]}}}]}]}]}
JSON
cat >"$seeds/iiif/selectors.json" <<'JSON'
{"@context": "http://iiif.io/api/presentation/3/context.json", "type": "Manifest",
 "label": {"none": ["\ud800 \ud83d\udcd6 \udc00x"]}, "items": [
 {"type": "Canvas", "width": 2000, "height": 3000, "items": [{"type": "AnnotationPage", "items": [
  {"type": "Annotation", "motivation": "painting", "target": "c1#xywh=0,0,1000,1500",
   "body": {"type": "SpecificResource", "source": {"id": "p1.jpg#xywh=pixel:1,2,3,4",
    "type": "Image", "service": {"id": "../s/p1", "type": "ImageService3", "profile": "level2"}},
    "selector": [{"type": "ImageApiSelector", "region": "pct:1,2,50,50", "rotation": "!90"},
     {"type": "FragmentSelector", "value": "xywh=percent:0,0,5.5,5"}]}}]}]},
 {"type": "Canvas", "items": [{"type": "AnnotationPage", "items": [{"type": "Annotation",
   "body": {"@type": "oa:SpecificResource", "full": "http://127.0.0.1/i.jpg"}}]}]}],
 "items": [{"type": "Canvas", "items": [{"type": "AnnotationPage", "items": [
  {"type": "Annotation", "body": {"type": "Choice", "items": [{"type": "Choice", "items": [
   {"type": "Video", "id": "v.mp4"}]}]}}]}]}]}
JSON
printf '"%s"\n' @context @id @type id type label items body \
  SpecificResource oa:SpecificResource source full selector ImageApiSelector FragmentSelector \
  region rotation value target 'xywh=' 'pixel:' 'percent:' 'pct:' '\ud800' '\udc00' \
  Manifest sc:Manifest Canvas Choice Image service profile \
  ImageService2 ImageService3 level0 sizes width height maxWidth \
  maxHeight maxArea supports max sequences canvases images \
  resource motivation painting @value @language none \
  'http://iiif.io/api/presentation/3/context.json' 'http://iiif.io/api/presentation/2/context.json' \
  'http://iiif.io/api/image/2/level2.json' >"$seeds/iiif.dict"

# Image services' descriptions (first byte: the size asked for; the rest also read as --pages);
# tiles edited from nothing at all.
printf '\x00{"@context": "http://iiif.io/api/image/3/context.json", "id": "https://127.0.0.1/iiif/p1", "type": "ImageService3", "profile": "level1", "width": 4096, "height": 5793, "maxWidth": 1024, "tiles": [{"width": 512, "scaleFactors": [1, 2, 4]}]}' \
  >"$seeds/info/capped3.json"
printf '\x90{"@context": "http://iiif.io/api/image/2/context.json", "@id": "https://127.0.0.1/iiif/p1", "profile": ["http://iiif.io/api/image/2/level0.json", {"maxArea": 100000}], "width": 300, "height": 200, "sizes": [{"width": 150, "height": 100}], "tiles": [{"width": 64, "height": 48, "scaleFactors": [1]}]}' \
  >"$seeds/info/level0-2.json"
printf '\x051-3,ii,7-,-2' >"$seeds/info/range"
printf '' >"$seeds/tiles/none"

targets=(HttpResponseFuzz HttpRequestFuzz RedirectCookieFuzz Http2SessionFuzz JpegProbeFuzz
         IiifManifestFuzz IiifImageInfoFuzz TileJoinFuzz)
[ ${#only[@]} -gt 0 ] && targets=("${only[@]}")
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
  case $target in
    HttpResponseFuzz) seed=$seeds/response ;;
    HttpRequestFuzz) seed=$seeds/request ;;
    RedirectCookieFuzz) seed=$seeds/redirect ;;
    Http2SessionFuzz) seed=$seeds/http2 ;;
    JpegProbeFuzz) seed=$seeds/jpeg ;;
    IiifManifestFuzz) seed=$seeds/iiif ;;
    IiifImageInfoFuzz) seed=$seeds/info ;;
    TileJoinFuzz) seed=$seeds/tiles ;;
  esac
  # A page must fit whole: the check reads the headers and the file's last bytes.
  max_len=4096
  if [[ $target == JpegProbeFuzz || $target == IiifManifestFuzz || $target == IiifImageInfoFuzz ]]; then
    max_len=8192
  fi
  dict=()
  if [[ $target == IiifManifestFuzz ]]; then dict=(-dict="$seeds/iiif.dict"); fi
  limit=(-max_total_time="$seconds")
  [ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")
  echo "== $target for ${FUZZ_RUNS:-${seconds}s} ${FUZZ_RUNS:+runs}"
  "$build/bin/$target" "${dict[@]}" "${limit[@]}" -max_len="$max_len" -print_final_stats=1 \
    -artifact_prefix="$build/" "$corpus" "$seed" 2>&1 | tail -8
done
