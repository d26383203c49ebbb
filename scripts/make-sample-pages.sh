#!/usr/bin/env bash
# Draws the page images of the bundled sample book (samples/site/shelf/sample/1/pages/).
# Run once when the sample changes; the JPEGs are committed, so the sample run needs no
# ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."

pages=samples/site/shelf/sample/1/pages
font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
colors=(ivory honeydew aliceblue lavenderblush lightyellow mintcream)
mkdir -p "$pages"
for i in 1 2 3 4 5 6; do
  convert -size 300x400 "xc:${colors[$((i - 1))]}" \
    -stroke gray40 -strokewidth 2 -fill none -draw "rectangle 10,10 289,389" -stroke none \
    -font "$font" -fill gray20 -pointsize 22 -gravity north -annotate +0+40 "BookFetch 示例书" \
    -pointsize 72 -gravity center -annotate +0+0 "$i" \
    -pointsize 20 -gravity south -annotate +0+40 "第 $i 页 / 共 6 页" \
    -strip -sampling-factor 4:2:0 -quality 60 "$pages/$i.jpg"
done
ls -l "$pages"
