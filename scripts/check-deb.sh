#!/usr/bin/env bash
# Builds the .deb and installs it on a clean Debian 12 made with debootstrap (kept in the cache
# and copied afresh for every check), then the installed bookfetch-cli fetches the bundled
# sample book from a private nginx on 127.0.0.1 and every file is compared.
# Usage: scripts/check-deb.sh        (as root: debootstrap and chroot need it)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
cache=${BOOKFETCH_CACHE:-$home/.cache/bookfetch}
pristine=$cache/debian12-minbase
[ "$(id -u)" -eq 0 ] || { echo "check-deb.sh: run as root (debootstrap, chroot)" >&2; exit 2; }
log() { echo "[deb] $*"; }

scripts/install-deps.sh debootstrap dpkg-dev nginx
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBOOKFETCH_TESTS=OFF >/dev/null
nice -n 10 cmake --build build -j2 >/dev/null
(cd build && cpack >/dev/null)
deb=$(ls -t build/bookfetch_*_amd64.deb | head -1)
log "package: $deb"

# The same archive this machine installs from, read from its own apt configuration.
sources=/etc/apt/sources.list.d/debian.sources
mirror=$(awk '/^URIs:/ { print $2; exit }' "$sources")
[ -n "$mirror" ] || { echo "check-deb.sh: no Debian archive in $sources" >&2; exit 1; }
if [ ! -x "$pristine/usr/bin/apt-get" ]; then
  log "making a minimal Debian 12 in $pristine"
  rm -rf "$pristine.new"
  nice -n 10 debootstrap --variant=minbase bookworm "$pristine.new" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    { tail -20 "$cache/debootstrap.log" >&2; exit 1; }
  mv "$pristine.new" "$pristine"
fi

work=$(mktemp -d)
state=$(mktemp -d)
target=$work/root
cleanup() {
  umount "$target/proc" 2>/dev/null || true
  umount "$target/dev" 2>/dev/null || true
  scripts/nginx-serve.sh stop "$state" 2>/dev/null || true
  rm -rf "$work" "$state"
}
trap cleanup EXIT
cp -a "$pristine" "$target"
mount -t proc proc "$target/proc"
mount --bind /dev "$target/dev"
cp /etc/resolv.conf "$target/etc/resolv.conf"
rm -f "$target/etc/apt/sources.list"
cp "$sources" "$target/etc/apt/sources.list.d/"
cp "$deb" "$target/tmp/"
log "apt-get install ./$(basename "$deb") on the clean system"
chroot "$target" apt-get update -q >/dev/null
chroot "$target" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "./tmp/$(basename "$deb")" >"$work/install.log" 2>&1 || { tail -30 "$work/install.log" >&2; exit 1; }
chroot "$target" dpkg -L bookfetch | grep -E 'bin/|\.desktop|\.svg|man1' | sed 's/^/[deb]   /'

# The window is not started here (no display), but every library it needs must be there.
if chroot "$target" ldd /usr/bin/bookfetch | grep 'not found'; then
  echo "check-deb.sh: the installed window lacks libraries" >&2
  exit 1
fi
[ -n "$(chroot "$target" find /usr/lib -path '*qt6/plugins/platforms/libqxcb.so')" ] ||
  { echo "check-deb.sh: Qt's X11 platform plugin is missing" >&2; exit 1; }

port=$(scripts/nginx-serve.sh start "$root/samples/site" "$state")
mkdir -p "$target/tmp/books"
chroot "$target" bookfetch-cli "http://127.0.0.1:$port/shelf/sample/1/Default.html" -C /tmp/books
book=samples/site/shelf/sample/1
status=0
while IFS= read -r f; do
  cmp -s "$book/$f" "$target/tmp/books/shelfsample/$f" || { echo "  differs or missing: $f"; status=1; }
done < <(cd "$book" && find . -type f | sed 's|^\./||' | sort)
[ $status -eq 0 ] && log "the installed bookfetch-cli fetched the sample book byte for byte"
exit $status
