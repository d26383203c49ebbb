#!/usr/bin/env bash
# Manual check: a manifest of millions of empty canvases (under the 64 MiB a manifest may be)
# is refused, and what it costs in memory beside a one-page book's run.
# Usage: scripts/check-big-manifest.sh [CANVASES]   (default 22000000)
#   (needs build/bin/bookfetch-cli from ./run.sh, or the program named in $BOOKFETCH_CLI)
set -euo pipefail
cd "$(dirname "$0")/.."
canvases=${1:-22000000}
cli=${BOOKFETCH_CLI:-build/bin/bookfetch-cli}
work=$(mktemp -d)
trap 'scripts/nginx-serve.sh stop "$work/state"; rm -rf "$work"' EXIT

mkdir -p "$work/site/big" "$work/site/small"
head='{"@context":"http://iiif.io/api/presentation/3/context.json","type":"Manifest","label":"Big","items":['
{ printf '%s{}' "$head"; head -c $((3 * (canvases - 1))) /dev/zero | tr '\0' ',' | sed 's/,,,/,{}/g'; printf ']}'; } \
  >"$work/site/big/manifest.json"
printf '%s{"type":"Canvas","items":[]}]}' "$head" >"$work/site/small/manifest.json"
echo "manifest: $(stat -c %s "$work/site/big/manifest.json") bytes, $canvases canvases"

port=$(scripts/nginx-serve.sh start "$work/site" "$work/state")
for book in small big; do
  code=0
  /usr/bin/time -f "%M" -o "$work/rss" "$cli" -q --rate 1000 -C "$work/out" \
    "http://127.0.0.1:$port/$book/manifest.json" >"$work/out.log" 2>&1 || code=$?
  echo "$book: exit code $code, peak $(($(tail -1 "$work/rss") / 1024)) MiB; $(tail -1 "$work/out.log")"
done
