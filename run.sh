#!/usr/bin/env bash
# Builds BookFetch and fetches a book.
#   ./run.sh            serves the bundled sample book from a private nginx on 127.0.0.1 and
#                       fetches it with bookfetch-cli into ./books/
#   ./run.sh ADDRESS    fetches the book whose start page is ADDRESS into ./books/
#   ./run.sh --gui      opens the window and prints the sample book's address to paste; the
#                       sample is served until the window closes
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh --run
# The presets name no job count: as many as this machine has cores, unless set already.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release >/dev/null
echo "Built into build/bin/."

sample_root=samples/site
sample_path=shelf/sample/1/Default.html
state=""

serve_sample() {
  state=$(mktemp -d)
  trap 'scripts/nginx-serve.sh stop "$state"; rm -rf "$state"' EXIT
  local port
  port=$(scripts/nginx-serve.sh start "$sample_root" "$state")
  sample_address="http://127.0.0.1:$port/$sample_path"
}

fetch() {
  mkdir -p books
  local code=0
  build/bin/bookfetch-cli "$1" -C books || code=$?
  case $code in
    0) echo "The book is in $PWD/books/." ;;
    1) echo "Some files did not arrive (listed above); what came is in $PWD/books/." ;;
    *) echo "Nothing was fetched." ;;
  esac
  return "$code"
}

case "${1:-}" in
  "")
    serve_sample
    echo "Serving the sample book at $sample_address"
    fetch "$sample_address"
    ;;
  --gui)
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "--gui needs a display (DISPLAY or WAYLAND_DISPLAY); try: Xvfb :99 & DISPLAY=:99 ./run.sh --gui" >&2
      exit 2
    fi
    # The window's texts may be Chinese (the locale decides): make sure a CJK font is there to
    # draw them.
    scripts/install-deps.sh --run fonts-wqy-microhei
    serve_sample
    echo "Paste this address into the window and press Start (开始):"
    echo "  $sample_address"
    echo "The book lands beside the program: $PWD/build/bin/shelfsample/"
    build/bin/bookfetch
    ;;
  -h|--help)
    sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
    ;;
  *)
    fetch "$1"
    ;;
esac
