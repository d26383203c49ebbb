#!/usr/bin/env bash
# Checks the 64-bit Windows build (build/windows/win64, with its zip and installer in
# build/windows/) under 64-bit Wine; this machine's kernel runs no 32-bit programs, so the
# 32-bit build is built and linked only.
#   - the test programs: CTest tests run through the toolchain's emulator, scripts/wine-run.sh
#     (`ctest --preset win64` runs them by hand)
#   - bookfetch.exe driven under Xvfb, bookfetch-cli.exe from the zip, the installer, HTTPS
#     against the Windows certificate store, and HTTP/2 (and HTTP/1.1 when asked for) over
#     HTTPS, each fetching the sample book from a Linux nginx
# Exits 1 when Wine cannot start a program here or a check fails, with ctest's status when a
# test fails.
#
# Usage: scripts/windows/check.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
[ $# -eq 0 ] || { sed -n '12p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

# wine64 only: with the i386 architecture and wine32 present, `wine` picks a 32-bit loader,
# which cannot start here.
scripts/install-deps.sh wine64 unzip

run_wine_tests() {
  local dir=build/windows/win64 probe
  probe=$(ls "$dir"/bin/*_tests.exe 2>/dev/null | head -1)
  [ -n "$probe" ] || die "no 64-bit test program to run"
  # One wineserver for the whole run instead of one started per test program; one left over
  # from an earlier run would refuse -p.
  scripts/wine-run.sh --server -k >/dev/null 2>&1 || true
  scripts/wine-run.sh --server -p >/dev/null 2>&1 || true
  if ! scripts/wine-run.sh wineboot --init >build/windows/wineboot.log 2>&1 ||
      ! scripts/wine-run.sh "$probe" --gtest_list_tests >/dev/null 2>build/windows/wine-probe.log; then
    echo "=====================================================================" >&2
    echo "WINDOWS TESTS NOT RUN: 64-bit Wine cannot start a program here." >&2
    cat build/windows/wineboot.log build/windows/wine-probe.log >&2 || true
    echo "=====================================================================" >&2
    scripts/wine-run.sh --server -k >/dev/null 2>&1 || true
    return 1
  fi
  log "running the 64-bit Windows tests under Wine (log: build/windows/ctest.log)"
  local status=0
  ctest --preset win64 -j"$jobs" >build/windows/ctest.log 2>&1 || status=$?
  # Now and then a program loses its connection to the wineserver ("wine client error"), or
  # dies at its start without a line of output, on Wine's account, not the test's: the failed
  # tests are run once more, and each one that passes then is named, so a test that only
  # sometimes passes still shows.
  if [ $status -ne 0 ]; then
    local failed
    failed=$(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (Failed)$/\1/p' build/windows/ctest.log | tr '\n' ' ')
    log "running the failed tests once more under Wine: $failed"
    status=0
    ctest --preset win64 --rerun-failed >>build/windows/ctest.log 2>&1 || status=$?
    [ $status -eq 0 ] && log "passed when run again (Wine, or a test to look at): $failed"
  fi
  if [ $status -eq 0 ]; then
    grep -E 'tests passed|Total Test time' build/windows/ctest.log | tail -n 2
  else
    # The failures with their output, then the summary.
    grep -v ' Passed ' build/windows/ctest.log | grep -v '^ *Start ' | tail -n 300
    echo "Windows tests FAILED (the whole log: build/windows/ctest.log)"
  fi
  # The programs speak Chinese in the checks below, whatever this machine's locale, unless one
  # asks for English.
  export BOOKFETCH_WINE_LOCALE=zh_CN.UTF-8
  check_window_under_wine || status=1
  check_cli_under_wine || status=1
  check_installer_under_wine || status=1
  check_https_under_wine || status=1
  check_http2_under_wine || status=1
  scripts/wine-run.sh --server -k >/dev/null 2>&1 || true
  return $status
}

# Every file of the sample book must be in the folder given, byte for byte; names the others.
same_as_sample() {
  local got=$1 book=samples/site/shelf/sample/1 f same=0
  while IFS= read -r f; do
    cmp -s "$book/$f" "$got/$f" || { echo "  differs or missing: $f"; same=1; }
  done < <(cd "$book" && find . -type f | sed 's|^\./||' | sort)
  return $same
}

# bookfetch.exe under Xvfb and Wine: window_driver.exe types the sample book's address into the
# window, presses Start, answers the message box and presses Exit; then it stops fetches from a
# slowed copy of the site with Exit and with the close box, each within a second or two. The book
# beside the program must match the sample byte for byte.
check_window_under_wine() {
  local bin=build/windows/win64/bin state work port winwork winexe missing=0 rc=0
  scripts/install-deps.sh xvfb xauth fonts-wqy-microhei
  state=$(mktemp -d)
  work=$(mktemp -d)
  echo 'location /slow/ { rewrite ^/slow(/.*)$ $1 break; limit_rate 256; }' >"$state/slow.conf"
  port=$(scripts/nginx-serve.sh start "$root/samples/site" "$state/nginx" --include "$state/slow.conf")
  # Xvfb has no window manager: Wine frames the windows itself rather than wait two seconds for
  # one whenever a window goes away.
  scripts/wine-run.sh reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  winwork=$(scripts/wine-run.sh winepath -w "$work" 2>/dev/null | tr -d '\r')
  winexe=$(scripts/wine-run.sh winepath -w "$root/$bin/bookfetch.exe" 2>/dev/null | tr -d '\r')
  # Wine's desktop process takes the display of the session's first program: a fresh session,
  # started on the Xvfb display. Once in Chinese, once in English (a folder of its own).
  mkdir -p "$work/en"
  local locale dir
  for locale in zh_CN.UTF-8 en_US.UTF-8; do
    dir=$winwork
    [ "$locale" = zh_CN.UTF-8 ] || dir="$winwork\\en"
    scripts/wine-run.sh --server -k >/dev/null 2>&1 || true
    scripts/wine-run.sh --server -w >/dev/null 2>&1 || true
    BOOKFETCH_WINE_LOCALE=$locale timeout 300 xvfb-run -a -s '-screen 0 1024x768x24' \
      scripts/wine-run.sh "$bin/window_driver.exe" "$winexe" "$dir" \
      "http://127.0.0.1:$port/shelf/sample/1/Default.html" \
      "http://127.0.0.1:$port/slow/shelf/sample/1/Default.html" </dev/null >>"$state/driver.log" 2>&1 || rc=$?
  done
  scripts/wine-run.sh --server -k >/dev/null 2>&1 || true
  scripts/nginx-serve.sh stop "$state/nginx"
  same_as_sample "$work/fetch-then-exit/shelfsample" || missing=1
  same_as_sample "$work/en/fetch-then-exit/shelfsample" || missing=1
  if [ $rc -ne 0 ] || [ $missing -ne 0 ]; then
    echo "bookfetch.exe under Xvfb and Wine: FAILED (driver exit $rc)"
  else
    log "bookfetch.exe under Xvfb and Wine, in Chinese and in English: typed, fetched the sample book byte for byte, stopped by Exit and by the close box"
  fi
  sed 's/^/  /' "$state/driver.log"
  rm -rf "$state" "$work"
  [ $rc -eq 0 ] && [ $missing -eq 0 ]
}


# bookfetch-cli.exe, unpacked from the package, under Wine fetches the bundled sample book from
# a Linux nginx on loopback; every file of the book must arrive byte for byte, and the status
# texts readable.
check_cli_under_wine() {
  local state out port winout missing=0 rc=0
  state=$(mktemp -d)
  out=$(mktemp -d)
  port=$(scripts/nginx-serve.sh start "$root/samples/site" "$state")
  winout=$(scripts/wine-run.sh winepath -w "$out" 2>/dev/null | tr -d '\r')
  # The program as users get it: from the unpacked package.
  unzip -q -d "$state" "$(ls -t build/windows/BookFetch-*-win64.zip | head -1)"
  scripts/wine-run.sh "$state"/BookFetch-*-win64/bookfetch-cli.exe \
    "http://127.0.0.1:$port/shelf/sample/1/Default.html" -C "$winout" >"$state/cli.log" 2>&1 || rc=$?
  # In English too, into a folder of its own.
  mkdir -p "$out/en"
  BOOKFETCH_WINE_LOCALE=en_US.UTF-8 scripts/wine-run.sh "$state"/BookFetch-*-win64/bookfetch-cli.exe \
    "http://127.0.0.1:$port/shelf/sample/1/Default.html" -C "$winout\\en" >"$state/cli-en.log" 2>&1 || rc=$?
  scripts/nginx-serve.sh stop "$state"
  same_as_sample "$out/shelfsample" || missing=1
  same_as_sample "$out/en/shelfsample" || missing=1
  grep -q '完成' "$state/cli.log" || missing=1
  grep -q '^Downloaded: ' "$state/cli-en.log" || missing=1
  if [ $rc -ne 0 ] || [ $missing -ne 0 ]; then
    echo "bookfetch-cli.exe under Wine: FAILED (exit $rc)"
    cat "$state/cli.log" "$state/cli-en.log"
  else
    log "bookfetch-cli.exe under Wine, in Chinese and in English: the sample book arrived byte for byte"
  fi
  rm -rf "$state" "$out"
  [ $rc -eq 0 ] && [ $missing -eq 0 ]
}

# The 64-bit installer, run silently under Wine: the files land under Program Files with a
# Start-menu entry and an uninstall entry, the installed bookfetch-cli.exe fetches the sample
# book, and the uninstaller takes everything away again.
check_installer_under_wine() {
  local setup dir out state port rc=0 files
  setup=$(ls -t build/windows/BookFetch-*-win64-setup.exe | head -1)
  dir=$(scripts/wine-run.sh winepath -u 'C:\Program Files\BookFetch' 2>/dev/null | tr -d '\r')
  state=$(mktemp -d)
  out=$(mktemp -d)
  scripts/wine-run.sh "$setup" /S >"$state/setup.log" 2>&1 || rc=$?
  files=$(cd "$dir" 2>/dev/null && LC_ALL=C ls | tr '\n' ' ')
  [ "$files" = "README.txt Uninstall.exe bookfetch-cli.exe " ] ||
    [ "$files" = "README.txt Uninstall.exe bookfetch-cli.exe bookfetch.exe " ] || rc=1
  scripts/wine-run.sh reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\BookFetch' \
    >>"$state/setup.log" 2>&1 || rc=1
  if [ $rc -eq 0 ]; then
    port=$(scripts/nginx-serve.sh start "$root/samples/site" "$state")
    scripts/wine-run.sh 'C:\Program Files\BookFetch\bookfetch-cli.exe' -q \
      "http://127.0.0.1:$port/shelf/sample/1/Default.html" \
      -C "$(scripts/wine-run.sh winepath -w "$out" 2>/dev/null | tr -d '\r')" >>"$state/setup.log" 2>&1 || rc=$?
    scripts/nginx-serve.sh stop "$state"
    cmp -s samples/site/shelf/sample/1/pages/6.jpg "$out/shelfsample/pages/6.jpg" || rc=1
  fi
  # The uninstaller copies itself away and returns at once; the folder goes soon after.
  [ -e "$dir/Uninstall.exe" ] && scripts/wine-run.sh 'C:\Program Files\BookFetch\Uninstall.exe' /S >>"$state/setup.log" 2>&1
  for _ in $(seq 100); do [ -e "$dir" ] || break; sleep 0.3; done
  [ -e "$dir" ] && { echo "the uninstaller left $dir"; rc=1; }
  if [ $rc -ne 0 ]; then
    echo "$(basename "$setup") under Wine: FAILED (installed: $files)"
    cat "$state/setup.log"
  else
    log "$(basename "$setup") under Wine: installed, fetched the sample book, uninstalled"
  fi
  rm -rf "$state" "$out"
  return $rc
}

# HTTPS under Wine trusts the Windows certificate store: bookfetch-cli.exe refuses a TLS nginx
# whose test CA the prefix does not trust, writing nothing, and fetches the sample book byte
# for byte once add_root.exe has put that CA into the current user's ROOT store. The CA is
# taken out again afterwards, so the prefix stays clean.
check_https_under_wine() {
  local state certs out winout wincert port rc missing=0 ok=1
  local cli=build/windows/win64/bin/bookfetch-cli.exe add_root=build/windows/win64/bin/add_root.exe
  state=$(mktemp -d)
  certs=$(mktemp -d)
  out=$(mktemp -d)
  scripts/make-test-certs.sh "$certs" >/dev/null 2>&1
  openssl x509 -in "$certs/ca.pem" -outform der -out "$certs/ca.der"
  port=$(scripts/nginx-serve.sh start "$root/samples/site" "$state" --tls "$certs/server.pem" "$certs/server.key")
  winout=$(scripts/wine-run.sh winepath -w "$out" 2>/dev/null | tr -d '\r')
  wincert=$(scripts/wine-run.sh winepath -w "$certs/ca.der" 2>/dev/null | tr -d '\r')
  local url="https://127.0.0.1:$port/shelf/sample/1/Default.html"

  rc=0
  env -u SSL_CERT_FILE -u SSL_CERT_DIR scripts/wine-run.sh "$cli" "$url" -C "$winout" >"$state/untrusted.log" 2>&1 || rc=$?
  # Without its start page the address names no book: exit 2, nothing left behind.
  if [ $rc -ne 2 ] || [ -n "$(find "$out" -mindepth 1)" ] || ! grep -q '证书无法验证' "$state/untrusted.log"; then
    echo "HTTPS under Wine, test CA not trusted: FAILED (exit $rc, want 2, nothing made and the certificate named)"
    cat "$state/untrusted.log"
    ok=0
  fi

  rm -rf "${out:?}"/*
  rc=0
  if scripts/wine-run.sh "$add_root" add "$wincert" >"$state/add.log" 2>&1; then
    env -u SSL_CERT_FILE -u SSL_CERT_DIR scripts/wine-run.sh "$cli" "$url" -C "$winout" >"$state/trusted.log" 2>&1 || rc=$?
    scripts/wine-run.sh "$add_root" remove "$wincert" >>"$state/add.log" 2>&1 || { cat "$state/add.log"; ok=0; }
    same_as_sample "$out/shelfsample" || missing=1
    if [ $rc -ne 0 ] || [ $missing -ne 0 ]; then
      echo "HTTPS under Wine, test CA in the ROOT store: FAILED (exit $rc)"
      cat "$state/trusted.log"
      ok=0
    fi
  else
    echo "HTTPS under Wine: add_root.exe could not add the test CA"
    cat "$state/add.log"
    ok=0
  fi
  scripts/nginx-serve.sh stop "$state"
  [ $ok -eq 1 ] && log "HTTPS under Wine: refused while the test CA was not trusted; the sample book arrived byte for byte once the ROOT store held it"
  rm -rf "$state" "$certs" "$out"
  [ $ok -eq 1 ]
}

# HTTP/2 under Wine: bookfetch-cli.exe fetches the sample book over HTTPS from an nginx that
# offers h2 beside HTTP/1.1, with the test CA in the ROOT store as above, and the book must
# arrive byte for byte with every request in nginx's log made over HTTP/2; the same fetch with
# --http1.1 must make every request over HTTP/1.1. Each fetch has an nginx of its own, stopped
# before its log is read, so the log is complete and holds that fetch's requests only.
check_http2_under_wine() {
  local certs wincert ok=1
  local add_root=build/windows/win64/bin/add_root.exe
  certs=$(mktemp -d)
  scripts/make-test-certs.sh "$certs" >/dev/null 2>&1
  openssl x509 -in "$certs/ca.pem" -outform der -out "$certs/ca.der"
  wincert=$(scripts/wine-run.sh winepath -w "$certs/ca.der" 2>/dev/null | tr -d '\r')
  if scripts/wine-run.sh "$add_root" add "$wincert" >"$certs/add.log" 2>&1; then
    fetch_over_protocol "$certs" HTTP/2.0 || ok=0
    fetch_over_protocol "$certs" HTTP/1.1 --http1.1 || ok=0
    scripts/wine-run.sh "$add_root" remove "$wincert" >>"$certs/add.log" 2>&1 || { cat "$certs/add.log"; ok=0; }
  else
    echo "HTTP/2 under Wine: add_root.exe could not add the test CA"
    cat "$certs/add.log"
    ok=0
  fi
  [ $ok -eq 1 ] && log "HTTP/2 under Wine: the sample book arrived byte for byte with every request over HTTP/2, and over HTTP/1.1 with --http1.1"
  rm -rf "$certs"
  [ $ok -eq 1 ]
}

# One fetch of the sample book by bookfetch-cli.exe (with the options after PROTOCOL) from an
# HTTPS nginx offering h2, whose log must show every request made over PROTOCOL and every file
# of the book served.
fetch_over_protocol() {
  local certs=$1 protocol=$2 state out winout port rc=0 f bad=0
  shift 2
  local cli=build/windows/win64/bin/bookfetch-cli.exe book=samples/site/shelf/sample/1
  state=$(mktemp -d)
  out=$(mktemp -d)
  echo "access_log $state/access.log protocols;" >"$state/log.conf"
  port=$(scripts/nginx-serve.sh start "$root/samples/site" "$state" --tls "$certs/server.pem" "$certs/server.key" \
    --http2 --include "$state/log.conf")
  winout=$(scripts/wine-run.sh winepath -w "$out" 2>/dev/null | tr -d '\r')
  env -u SSL_CERT_FILE -u SSL_CERT_DIR scripts/wine-run.sh "$cli" "$@" \
    "https://127.0.0.1:$port/shelf/sample/1/Default.html" -C "$winout" >"$state/cli.log" 2>&1 || rc=$?
  scripts/nginx-serve.sh stop "$state"
  same_as_sample "$out/shelfsample" >"$state/missing.log" || bad=1
  touch "$state/access.log"
  [ -s "$state/access.log" ] || bad=1
  if awk -v p="$protocol" '$1 != p' "$state/access.log" | grep -q .; then bad=1; fi
  while IFS= read -r f; do
    awk -v p="$protocol" -v u="/shelf/sample/1/$f" '$1 == p && $2 == 200 && $4 == u { found = 1 } END { exit !found }' \
      "$state/access.log" || { echo "  not served over $protocol: $f" >>"$state/missing.log"; bad=1; }
  done < <(cd "$book" && find . -type f | sed 's|^\./||' | sort)
  if [ $rc -ne 0 ] || [ $bad -ne 0 ]; then
    echo "bookfetch-cli.exe${*:+ $*} over HTTPS from an nginx offering h2, want $protocol: FAILED (exit $rc)"
    cat "$state/missing.log" "$state/cli.log"
    echo "  nginx's log:"
    sed 's/^/    /' "$state/access.log"
  fi
  rm -rf "$state" "$out"
  [ $rc -eq 0 ] && [ $bad -eq 0 ]
}

run_wine_tests
