#!/usr/bin/env bash
# Serves a folder over HTTP from a private nginx on 127.0.0.1 at a free port.
#   nginx-serve.sh start ROOT STATEDIR [--tls CERT KEY] [--http2] [--tls12] [--include FILE]
#                                      [--port N]
#                                        prints the port once nginx is listening
#   nginx-serve.sh stop STATEDIR         stops it (and waits until it is gone)
# --tls serves HTTPS with that certificate chain and key, --http2 offers HTTP/2 on it,
# --tls12 keeps it to TLS 1.2; --port listens on N or fails (a test that must stand in for a
# named server's own port);
# --include adds FILE's directives (redirect rules, say) to the server block. The log format
# "protocols" (protocol, status, method, URI, TLS session reused, connection, time) is there for an
# access_log line in such a file.
# Everything nginx writes (config, pid, logs, temp files) stays in STATEDIR.
set -euo pipefail

nginx_bin=$(command -v nginx || true)
[ -n "$nginx_bin" ] || nginx_bin=/usr/sbin/nginx

start() {
  local root state port conf tls="" include="" http2="" protocols="TLSv1.2 TLSv1.3" fixed=""
  root=$(cd "$1" && pwd)
  mkdir -p "$2"
  state=$(cd "$2" && pwd)
  shift 2
  while [ $# -gt 0 ]; do
    case $1 in
      --tls)
        tls="ssl_certificate $(realpath "$2"); ssl_certificate_key $(realpath "$3");"
        shift 3 ;;
      --http2) http2=" http2"; shift ;;
      --tls12) protocols="TLSv1.2"; shift ;;
      --include) include="include $(realpath "$2");"; shift 2 ;;
      --port) fixed=$2; shift 2 ;;
      *) echo "nginx-serve: unknown option $1" >&2; return 2 ;;
    esac
  done
  [ -n "$tls" ] && tls="$tls ssl_protocols $protocols;"
  conf="$state/nginx.conf"
  mkdir -p "$state/tmp"
  for _ in $(seq 1 "$([ -n "$fixed" ] && echo 1 || echo 20)"); do
    port=${fixed:-$((20000 + RANDOM % 40000))}
    {
      # Workers must be able to read test folders made private by mkdtemp.
      [ "$(id -u)" -eq 0 ] && echo "user root root;"
      cat <<CONF
worker_processes 1;
pid $state/nginx.pid;
error_log $state/error.log warn;
events { worker_connections 512; }
http {
  access_log off;
  log_format protocols '\$server_protocol \$status \$request_method \$request_uri '
                       '\$ssl_session_reused \$connection \$msec';
  client_body_temp_path $state/tmp/body;
  proxy_temp_path $state/tmp/proxy;
  fastcgi_temp_path $state/tmp/fastcgi;
  uwsgi_temp_path $state/tmp/uwsgi;
  scgi_temp_path $state/tmp/scgi;
  types {
    text/html html htm;
    application/javascript js;
    text/xml xml;
    text/plain txt;
    image/jpeg jpg jpeg;
    application/x-shockwave-flash swf;
  }
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 5;
  server {
    listen 127.0.0.1:$port${tls:+ ssl}${http2};
    root $root;
    $tls
    $include
  }
}
CONF
    } >"$conf"
    if "$nginx_bin" -p "$state" -c "$conf" -e "$state/error.log" 2>>"$state/start.log"; then
      echo "$port"
      return 0
    fi
  done
  echo "nginx-serve: could not start nginx; see $state/start.log" >&2
  return 1
}

stop() {
  local state=$1 pid
  [ -f "$state/nginx.pid" ] || return 0
  pid=$(cat "$state/nginx.pid" 2>/dev/null || true)
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 500); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.01
  done
  kill -KILL "$pid" 2>/dev/null || true
}

case "${1:-}" in
  start) [ $# -ge 3 ] || { echo "usage: $0 start ROOT STATEDIR [options]" >&2; exit 2; }
    shift; start "$@" ;;
  stop) [ $# -eq 2 ] || { echo "usage: $0 stop STATEDIR" >&2; exit 2; }; stop "$2" ;;
  *) echo "usage: $0 start ROOT STATEDIR | stop STATEDIR" >&2; exit 2 ;;
esac
