#!/usr/bin/env bash
# Manual check: bookfetch-cli copies a generated 300-page book from a loopback nginx byte for
# byte. Usage: scripts/check-big-book.sh [PAGES [PAGE_BYTES]]
#   (needs build/bin/bookfetch-cli from ./run.sh, or the program named in $BOOKFETCH_CLI)
# PAGE_BYTES gives every page that size (e.g. 40000 pages of 400 bytes); without it the
# sizes vary.
set -euo pipefail
cd "$(dirname "$0")/.."
pages=${1:-300}
page_bytes=${2:-}
cli=${BOOKFETCH_CLI:-build/bin/bookfetch-cli}
work=$(mktemp -d)
trap 'scripts/nginx-serve.sh stop "$work/state"; rm -rf "$work"' EXIT

book="$work/site/shelf/big/1"
mkdir -p "$book"/{js,xml,swf,txt,pages}
head -c 2000 /dev/urandom >"$book/Default.html"
for f in js/AC_RunActiveContent.js js/PopUpWin.js swf/Magazine.swf swf/Pages.swf txt/Lang.txt; do
  head -c $((RANDOM * 3 + 1)) /dev/urandom >"$book/$f"
done
{
  echo '<pages>'
  for i in $(seq 1 "$pages"); do
    # Pages start as JPEG files do: the fetch keeps no page that is not an image.
    { printf '\xFF\xD8\xFF'; head -c "${page_bytes:-$((RANDOM * 4 + 500))}" /dev/urandom; } >"$book/pages/$i.jpg"
    echo "<page>pages/$i.jpg</page>"
  done
  echo '</pages>'
} >"$book/xml/Pages.xml"

port=$(scripts/nginx-serve.sh start "$work/site" "$work/state")
mkdir -p "$work/out"
start=$(date +%s.%N)
code=0
"$cli" "http://127.0.0.1:$port/shelf/big/1/Default.html" -C "$work/out" --format "" \
  >"$work/cli.log" || code=$?
end=$(date +%s.%N)
tail -3 "$work/cli.log"
echo "exit code $code, $(du -sh "$book" | cut -f1) in $(echo "$end - $start" | bc) s"
diff -r -x .bookfetch-state "$book" "$work/out/shelfbig" && echo "all $((pages + 7)) files identical"
