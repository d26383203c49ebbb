#!/usr/bin/python3
"""A scripted HTTPS file server for the HTTP/2 client's tests.

Serves the files of ROOT on 127.0.0.1 at a free port over TLS; ALPN offers h2 and
http/1.1. It prints the port as its first line, writes one JSON line per request to the
log as the request's headers arrive, and misbehaves as the options ask. SIGTERM or SIGINT
stops it. Only the standard library and python3-h2 (4.x).

  h2_server.py --root DIR --cert PEM --key KEY [--log FILE] [--max-streams N]
               [--refuse-first N] [--goaway-after K] [--rst-mid-body PATH]
               [--stall PATH] [--protocol-error] [--http11-required]
               [--cut-no-error PATH] [--reset-before-head PATH] [--malformed PATH]
               [--trailers] [--drop-after N] [--goaway-http11] [--refuse-over N]

Each log line: {"protocol": "h2"|"http/1.1", "connection": n, "stream": id, "method": m,
"path": p, "action": a, "open": k, "ms": t, "headers": {lower-case name: value}}. Connections count
from 1 in accept order; over http/1.1 "stream" is the request's number on its connection.
"open" is how many other streams of the connection were being answered (or waited) when it
came; "ms" when its header arrived, in milliseconds from the server's start. "action" is what the server does with the request: served, stall, rst-mid-body,
refused (--refuse-first), queued (more streams open than advertised, sent before the client
acknowledged our settings: answered once one ends), refused-over-limit (the same after the
acknowledgement), http11-required, unanswered (after --goaway-after), protocol-error,
cut-no-error (head without a length, half the body, RST_STREAM NO_ERROR), reset-before-head
(RST_STREAM INTERNAL_ERROR at once), malformed (a content-length that is no number),
dropped (--drop-after: the connection stops reading and writing, open), goaway-http11
(GOAWAY HTTP_1_1_REQUIRED), refused-busy (--refuse-over: more being answered than it takes).
"""

import argparse
import email.utils
import json
import mimetypes
import os
import select
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse

import h2.config
import h2.connection
import h2.errors
import h2.events
import h2.exceptions
import h2.settings

DEFAULT_MAX_STREAMS = 100
STALL_BYTES = 16
# Bytes of frames queued for the socket before the streams wait for it to drain.
OUT_HIGH_WATER = 256 * 1024
SEND_CHUNK = 64 * 1024
GOAWAY_CLOSE_DELAY = 0.3


class Shared:
    """What all connections share: options, counters, the log."""

    def __init__(self, args):
        self.args = args
        self.root = os.path.realpath(args.root)
        self.lock = threading.Lock()
        self.connections = 0
        self.h2_streams = 0
        self.protocol_error_done = False
        self.rst_mid_body_done = set()
        self.cut_no_error_done = set()
        self.log = open(args.log, "a", encoding="ascii") if args.log else None
        self.stop = threading.Event()
        self.sockets = set()
        self.started = time.monotonic()

    def next_connection(self):
        with self.lock:
            self.connections += 1
            return self.connections

    def next_h2_stream(self):
        """The server-wide number of this h2 stream, from 1."""
        with self.lock:
            self.h2_streams += 1
            return self.h2_streams

    def take_protocol_error(self):
        with self.lock:
            if not self.args.protocol_error or self.protocol_error_done:
                return False
            self.protocol_error_done = True
            return True

    def take_cut_no_error(self, path):
        with self.lock:
            if path not in self.args.cut_no_error or path in self.cut_no_error_done:
                return False
            self.cut_no_error_done.add(path)
            return True

    def take_rst_mid_body(self, path):
        with self.lock:
            if path not in self.args.rst_mid_body or path in self.rst_mid_body_done:
                return False
            self.rst_mid_body_done.add(path)
            return True

    def write_log(self, entry):
        entry["ms"] = int((time.monotonic() - self.started) * 1000)
        line = json.dumps(entry, ensure_ascii=True) + "\n"
        with self.lock:
            if self.log is None:
                return
            self.log.write(line)
            self.log.flush()


def text(value):
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    return value


def header_map(pairs):
    """Lower-case names; repeated fields joined as HTTP joins them (cookies with "; ")."""
    result = {}
    for name, value in pairs:
        name = text(name).lower()
        value = text(value)
        if name in result:
            result[name] += ("; " if name == "cookie" else ", ") + value
        else:
            result[name] = value
    return result


def bare_path(target):
    return urllib.parse.urlsplit(target).path


class Response:
    """The answer to a GET or HEAD: status, header fields and a piece of a file."""

    def __init__(self, status, headers, path=None, offset=0, length=0):
        self.status = status
        self.headers = headers
        self.path = path
        self.offset = offset
        self.length = length  # body bytes (0 for HEAD)


def parse_http_date(value):
    try:
        parsed = email.utils.parsedate_to_datetime(value)
    except (TypeError, ValueError, IndexError):
        return None
    if parsed is None:
        return None
    return parsed.timestamp()


def etag_matches(header, etag):
    for tag in header.split(","):
        tag = tag.strip()
        if tag == "*" or tag == etag or tag == "W/" + etag:
            return True
    return False


def answer(shared, method, target, headers):
    """Chooses the response for a request from the files under the root."""
    if method not in ("GET", "HEAD"):
        return Response(405, [("allow", "GET, HEAD"), ("content-length", "0")])
    relative = urllib.parse.unquote(bare_path(target)).lstrip("/")
    full = os.path.realpath(os.path.join(shared.root, relative))
    if full != shared.root and not full.startswith(shared.root + os.sep):
        full = None
    if full is not None and os.path.isdir(full):
        full = os.path.join(full, "index.html")
    if full is None or not os.path.isfile(full):
        return Response(404, [("content-type", "text/plain"), ("content-length", "10")],
                        None, 0, 0 if method == "HEAD" else 10)
    info = os.stat(full)
    size = info.st_size
    mtime = int(info.st_mtime)
    etag = '"%x-%x"' % (mtime, size)
    last_modified = email.utils.formatdate(mtime, usegmt=True)
    common = [("etag", etag), ("last-modified", last_modified), ("accept-ranges", "bytes")]
    if "if-none-match" in headers:
        if etag_matches(headers["if-none-match"], etag):
            return Response(304, common)
    elif "if-modified-since" in headers:
        since = parse_http_date(headers["if-modified-since"])
        if since is not None and mtime <= since:
            return Response(304, common)
    content_type = mimetypes.guess_type(full)[0] or "application/octet-stream"
    common.append(("content-type", content_type))
    start, end = 0, size
    status = 200
    byte_range = headers.get("range", "")
    if_range = headers.get("if-range")
    if if_range is not None and if_range != etag and if_range != last_modified:
        byte_range = ""
    if byte_range.startswith("bytes=") and "," not in byte_range:
        first, _, last = byte_range[6:].strip().partition("-")
        try:
            if first:
                start = int(first)
                end = min(size, int(last) + 1) if last else size
            elif last:
                start = max(0, size - int(last))
            if start >= size or end <= start:
                return Response(416, [("content-range", "bytes */%d" % size),
                                      ("content-length", "0")])
            status = 206
            common.append(("content-range", "bytes %d-%d/%d" % (start, end - 1, size)))
        except ValueError:
            start, end = 0, size
    common.append(("content-length", str(end - start)))
    return Response(status, common, full, start, 0 if method == "HEAD" else end - start)


def not_found_body(response):
    return b"not found\n"[:response.length]


def close_quietly(sock):
    try:
        sock.settimeout(0.5)
        sock.unwrap()
    except (OSError, ValueError, ssl.SSLError):
        pass
    try:
        sock.close()
    except OSError:
        pass


# ---------------------------------------------------------------- HTTP/1.1

REASONS = {200: "OK", 206: "Partial Content", 304: "Not Modified", 404: "Not Found",
           405: "Method Not Allowed", 416: "Range Not Satisfiable", 501: "Not Implemented"}


FIELD_NAMES = {"etag": "ETag"}


class Http11Connection:
    def __init__(self, shared, sock, number):
        self.shared = shared
        self.sock = sock
        self.number = number
        self.buffer = b""

    def read_more(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError
        self.buffer += data

    def serve(self):
        sock = self.sock
        sock.settimeout(None)
        count = 0
        while not self.shared.stop.is_set():
            while b"\r\n\r\n" not in self.buffer:
                if len(self.buffer) > 65536:
                    return
                self.read_more()
            head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
            lines = head.decode("utf-8", "replace").split("\r\n")
            parts = lines[0].split(" ")
            if len(parts) != 3:
                return
            method, target, version = parts
            pairs = []
            for line in lines[1:]:
                name, _, value = line.partition(":")
                pairs.append((name.strip(), value.strip()))
            headers = header_map(pairs)
            count += 1
            stall = bare_path(target) in self.shared.args.stall
            self.shared.write_log({"protocol": "http/1.1", "connection": self.number,
                                   "stream": count, "method": method, "path": target,
                                   "action": "stall" if stall else "served",
                                   "headers": headers})
            if "chunked" in headers.get("transfer-encoding", "").lower():
                self.send_head(Response(501, [("content-length", "0")]), False)
                return
            body_length = int(headers.get("content-length", "0") or "0")
            while len(self.buffer) < body_length:
                self.read_more()
            self.buffer = self.buffer[body_length:]
            connection = headers.get("connection", "").lower()
            keep = ("close" not in connection if version == "HTTP/1.1"
                    else "keep-alive" in connection)
            response = answer(self.shared, method, target, headers)
            self.send_head(response, keep)
            limit = min(response.length // 2, STALL_BYTES) if stall else response.length
            self.send_body(response, limit)
            if stall:
                while True:
                    self.buffer = b""
                    self.read_more()
            if not keep:
                return

    def send_head(self, response, keep):
        lines = ["HTTP/1.1 %d %s" % (response.status, REASONS.get(response.status, "Status"))]
        for name, value in response.headers:
            lines.append("%s: %s" % (FIELD_NAMES.get(name, name.title()), value))
        lines.append("Connection: keep-alive" if keep else "Connection: close")
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))

    def send_body(self, response, limit):
        if limit <= 0:
            return
        if response.path is None:
            self.sock.sendall(not_found_body(response)[:limit])
            return
        with open(response.path, "rb") as f:
            f.seek(response.offset)
            left = limit
            while left > 0:
                chunk = f.read(min(left, SEND_CHUNK))
                if not chunk:
                    raise EOFError
                self.sock.sendall(chunk)
                left -= len(chunk)


# ---------------------------------------------------------------- HTTP/2


class ServerH2Connection(h2.connection.H2Connection):
    """The advertised stream limit is kept by the server itself: a stream over it is
    refused (a stream error), where h2 would end the whole connection."""

    @property
    def open_inbound_streams(self):
        h2.connection.H2Connection.open_inbound_streams.fget(self)  # drops closed streams
        return 0


class Stream:
    def __init__(self, stream_id, response, limit, then):
        self.id = stream_id
        self.response = response
        self.left = limit  # body bytes still to send
        self.then = then  # after them: "end", "rst" or "stall"
        self.file = None
        self.memory = None
        if response.path is not None and limit > 0:
            self.file = open(response.path, "rb")
            self.file.seek(response.offset)
        elif limit > 0:
            self.memory = not_found_body(response)

    def read(self, n):
        if self.file is not None:
            data = self.file.read(n)
            if len(data) < n:
                raise EOFError
            return data
        data, self.memory = self.memory[:n], self.memory[n:]
        return data

    def close(self):
        if self.file is not None:
            self.file.close()
            self.file = None


class H2ServerConnection:
    def __init__(self, shared, sock, number):
        self.shared = shared
        self.args = shared.args
        self.sock = sock
        self.number = number
        limit = DEFAULT_MAX_STREAMS if self.args.max_streams is None else self.args.max_streams
        self.max_streams = limit
        config = h2.config.H2Configuration(client_side=False, header_encoding=None,
                                           validate_inbound_headers=True,
                                           validate_outbound_headers=False)
        self.conn = ServerH2Connection(config=config)
        self.conn.local_settings = h2.settings.Settings(
            client=False,
            initial_values={h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS: limit,
                            h2.settings.SettingCodes.MAX_HEADER_LIST_SIZE: 65536})
        self.out = bytearray()
        self.pending_send = 0  # length of a TLS write to retry with the same bytes
        self.open = {}  # stream id -> Stream being answered
        self.sending = []  # ids with body bytes to send, in turn
        self.open_count = 0  # streams being answered
        self.waiting = []  # (stream id, response, path, method) over the limit, in order
        self.settings_acked = False
        self.accepted = 0  # streams taken for an answer (--goaway-after counts them)
        self.answered = 0
        self.last_accepted = 0
        self.goaway_sent = False
        self.close_at = None
        self.broken = False  # a protocol error was sent: only wait for the peer to go
        self.peer_gone = False  # GOAWAY or a protocol error from the client: close once sent
        self.first_request_seen = False
        self.dead = False  # --drop-after: neither reads nor writes any more

    def serve(self):
        sock = self.sock
        sock.setblocking(False)
        self.conn.initiate_connection()
        self.out += self.conn.data_to_send()
        broken_since = None
        while not self.shared.stop.is_set():
            if self.dead:
                time.sleep(0.1)
                continue
            if self.broken and broken_since is None:
                broken_since = time.monotonic()
            now = time.monotonic()
            if self.close_at is not None and now >= self.close_at and not self.out:
                return
            if broken_since is not None and now - broken_since > 5 and not self.out:
                return
            if not self.goaway_sent and not self.broken and not self.peer_gone:
                self.pump()
            if self.peer_gone and not self.out:
                return
            timeout = 0.2
            if self.close_at is not None:
                timeout = max(0.0, min(timeout, self.close_at - now))
            readable, writable, _ = select.select([sock], [sock] if self.out else [], [],
                                                  timeout)
            if readable and not self.receive():
                return
            if self.dead:
                continue
            if writable or self.out:
                self.flush()

    def receive(self):
        """Reads what the socket has; False once the peer has closed."""
        while True:
            try:
                data = self.sock.recv(65536)
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
                return True
            if not data:
                return False
            if self.goaway_sent or self.broken or self.peer_gone:
                continue  # the connection is ending: h2 would take anything as an error
            try:
                events = self.conn.receive_data(data)
            except h2.exceptions.ProtocolError:
                self.out += self.conn.data_to_send()
                self.peer_gone = True
                return True
            for event in events:
                if self.broken or self.dead:
                    break
                self.handle(event)
            if self.dead:
                return True
            if not self.broken:
                self.out += self.conn.data_to_send()

    def flush(self):
        while self.out:
            length = self.pending_send or min(len(self.out), SEND_CHUNK)
            try:
                sent = self.sock.send(bytes(self.out[:length]))
            except (ssl.SSLWantWriteError, ssl.SSLWantReadError, BlockingIOError):
                self.pending_send = length
                return
            self.pending_send = 0
            del self.out[:sent]

    def handle(self, event):
        if isinstance(event, h2.events.RequestReceived):
            self.request(event.stream_id, event.headers)
        elif isinstance(event, h2.events.DataReceived):
            if event.flow_controlled_length:
                try:
                    self.conn.acknowledge_received_data(event.flow_controlled_length,
                                                        event.stream_id)
                except h2.exceptions.StreamClosedError:
                    self.conn.increment_flow_control_window(event.flow_controlled_length)
        elif isinstance(event, h2.events.StreamReset):
            self.finish(event.stream_id)
        elif isinstance(event, h2.events.SettingsAcknowledged):
            self.settings_acked = True
        elif isinstance(event, h2.events.ConnectionTerminated):
            self.peer_gone = True

    def request(self, stream_id, pairs):
        headers = header_map(pairs)
        method = headers.get(":method", "")
        target = headers.get(":path", "")
        path = bare_path(target)
        number = self.shared.next_h2_stream()
        action = "served"
        response = None
        busy = self.open_count + len(self.waiting)
        if not self.first_request_seen and self.shared.take_protocol_error():
            action = "protocol-error"
        elif self.args.goaway_http11:
            action = "goaway-http11"
        elif (self.args.drop_after and self.number == 1
              and self.accepted >= self.args.drop_after):
            action = "dropped"
        elif path in self.args.reset_before_head:
            action = "reset-before-head"
        elif self.args.refuse_over and busy >= self.args.refuse_over:
            action = "refused-busy"
        elif number <= self.args.refuse_first:
            action = "refused"
        elif self.args.http11_required:
            action = "http11-required"
        elif self.args.goaway_after and self.accepted >= self.args.goaway_after:
            action = "unanswered"
        elif (self.open_count + len(self.waiting) >= self.max_streams
              and self.settings_acked):
            action = "refused-over-limit"
        else:
            response = answer(self.shared, method, target, headers)
            if self.open_count >= self.max_streams:
                action = "queued"
            else:
                action = self.body_action(method, path, response)
        self.first_request_seen = True
        self.shared.write_log({"protocol": "h2", "connection": self.number,
                               "stream": stream_id, "method": method, "path": target,
                               "action": action, "open": busy, "headers": headers})
        if action == "dropped":
            # As a middlebox that stops passing the connection on: nothing more either way.
            self.dead = True
            self.out = bytearray()
        elif action == "goaway-http11":
            if not self.goaway_sent:
                self.conn.close_connection(h2.errors.ErrorCodes.HTTP_1_1_REQUIRED,
                                           last_stream_id=0)
                self.goaway_sent = True
                self.close_at = time.monotonic() + GOAWAY_CLOSE_DELAY
            self.out += self.conn.data_to_send()
        elif action == "reset-before-head":
            self.conn.reset_stream(stream_id, h2.errors.ErrorCodes.INTERNAL_ERROR)
        elif action == "protocol-error":
            # A DATA frame on stream 0: a connection error the client must catch.
            self.out += self.conn.data_to_send()
            self.out += b"\x00\x00\x04\x00\x00\x00\x00\x00\x00oops"
            self.broken = True
        elif action in ("refused", "http11-required", "refused-over-limit", "refused-busy"):
            code = (h2.errors.ErrorCodes.HTTP_1_1_REQUIRED if action == "http11-required"
                    else h2.errors.ErrorCodes.REFUSED_STREAM)
            self.conn.reset_stream(stream_id, code)
        elif action == "unanswered":
            pass
        elif action == "queued":
            self.accepted += 1
            self.last_accepted = stream_id
            self.waiting.append((stream_id, response, path, method))
        else:
            self.accepted += 1
            self.last_accepted = stream_id
            self.open_count += 1
            self.start(stream_id, response, action)

    def start_waiting(self):
        while self.waiting and self.open_count < self.max_streams:
            stream_id, response, path, method = self.waiting.pop(0)
            self.open_count += 1
            self.start(stream_id, response, self.body_action(method, path, response))

    def body_action(self, method, path, response):
        if path in self.args.stall:
            return "stall"
        if path in self.args.malformed:
            return "malformed"
        if (method == "GET" and response.status == 200 and response.length > 0
                and self.shared.take_cut_no_error(path)):
            return "cut-no-error"
        if (method == "GET" and response.status in (200, 206) and response.length > 0
                and self.shared.take_rst_mid_body(path)):
            return "rst-mid-body"
        return "served"

    def start(self, stream_id, response, action):
        limit, then = response.length, "end"
        if action == "stall":
            limit, then = min(limit // 2, STALL_BYTES), "stall"
        elif action == "rst-mid-body":
            limit, then = response.length // 2, "rst"
        elif action == "cut-no-error":
            limit, then = response.length // 2, "rst-no-error"
        elif self.args.trailers and limit > 0:
            then = "trailers"
        fields = [(":status", str(response.status))] + list(response.headers)
        if action == "cut-no-error" or then == "trailers":
            fields = [f for f in fields if f[0] != "content-length"]
        if action == "malformed":
            fields = [f for f in fields if f[0] != "content-length"]
            fields.append(("content-length", "many"))
        fields.append(("server", "bookfetch-test-h2"))
        if limit == 0 and then == "end":
            self.conn.send_headers(stream_id, fields, end_stream=True)
            self.done(stream_id)
            return
        self.conn.send_headers(stream_id, fields)
        stream = Stream(stream_id, response, limit, then)
        self.open[stream_id] = stream
        if limit > 0:
            self.sending.append(stream_id)
        else:
            self.after_body(stream)

    def pump(self):
        """Sends body bytes within the peer's windows until the socket has enough queued."""
        while len(self.out) < OUT_HIGH_WATER and self.sending:
            progressed = False
            for stream_id in list(self.sending):
                stream = self.open.get(stream_id)
                if stream is None:
                    continue
                try:
                    window = self.conn.local_flow_control_window(stream_id)
                except h2.exceptions.StreamClosedError:
                    self.finish(stream_id)
                    continue
                n = min(window, self.conn.max_outbound_frame_size, stream.left)
                if n <= 0:
                    continue
                data = stream.read(n)
                stream.left -= n
                last = stream.left == 0
                self.conn.send_data(stream_id, data, end_stream=last and stream.then == "end")
                progressed = True
                if last:
                    self.sending.remove(stream_id)
                    self.after_body(stream)
                self.out += self.conn.data_to_send()
                if len(self.out) >= OUT_HIGH_WATER:
                    break
            if not progressed:
                break
            if self.sending:
                # the next round starts with the stream after the last one served
                self.sending.append(self.sending.pop(0))

    def after_body(self, stream):
        if stream.then == "end":
            self.done(stream.id)
        elif stream.then == "rst":
            self.conn.reset_stream(stream.id, h2.errors.ErrorCodes.INTERNAL_ERROR)
            self.done(stream.id)
        elif stream.then == "rst-no-error":
            self.conn.reset_stream(stream.id, h2.errors.ErrorCodes.NO_ERROR)
            self.done(stream.id)
        elif stream.then == "trailers":
            # The whole body, then a trailer block that ends the stream.
            self.conn.send_headers(stream.id, [("x-checksum", "none")], end_stream=True)
            self.done(stream.id)
        # "stall": the stream stays open with nothing more to come

    def finish(self, stream_id):
        """The client reset a stream."""
        if stream_id in self.open:
            self.done(stream_id)
        elif any(w[0] == stream_id for w in self.waiting):
            self.waiting = [w for w in self.waiting if w[0] != stream_id]
            self.answered += 1
            self.check_goaway()

    def done(self, stream_id):
        stream = self.open.pop(stream_id, None)
        if stream is not None:
            stream.close()
        if stream_id in self.sending:
            self.sending.remove(stream_id)
        self.open_count -= 1
        self.answered += 1
        self.start_waiting()
        self.check_goaway()

    def check_goaway(self):
        goaway_after = self.args.goaway_after
        if (goaway_after and not self.goaway_sent and self.answered >= goaway_after
                and self.accepted >= goaway_after):
            self.conn.close_connection(h2.errors.ErrorCodes.NO_ERROR,
                                       last_stream_id=self.last_accepted)
            self.goaway_sent = True
            self.close_at = time.monotonic() + GOAWAY_CLOSE_DELAY
        self.out += self.conn.data_to_send()

    def close(self):
        for stream in self.open.values():
            stream.close()


# ---------------------------------------------------------------- server


def serve_connection(shared, raw, context):
    number = shared.next_connection()
    sock = None
    try:
        raw.settimeout(10)
        sock = context.wrap_socket(raw, server_side=True, do_handshake_on_connect=False)
        with shared.lock:
            shared.sockets.add(sock)
        sock.do_handshake()
        if sock.selected_alpn_protocol() == "h2":
            handler = H2ServerConnection(shared, sock, number)
            try:
                handler.serve()
            finally:
                handler.close()
        else:
            Http11Connection(shared, sock, number).serve()
    except (OSError, EOFError, ValueError, ssl.SSLError, h2.exceptions.H2Error):
        pass  # the client went away or spoke nonsense; its connection ends here
    finally:
        if sock is not None:
            with shared.lock:
                shared.sockets.discard(sock)
            close_quietly(sock)
        else:
            raw.close()


def main():
    parser = argparse.ArgumentParser(description="Scripted HTTP/2 file server for tests")
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log")
    parser.add_argument("--max-streams", type=int, default=None)
    parser.add_argument("--refuse-first", type=int, default=0)
    parser.add_argument("--goaway-after", type=int, default=0)
    parser.add_argument("--rst-mid-body", action="append", default=[])
    parser.add_argument("--stall", action="append", default=[])
    parser.add_argument("--protocol-error", action="store_true")
    parser.add_argument("--http11-required", action="store_true")
    parser.add_argument("--cut-no-error", action="append", default=[])
    parser.add_argument("--reset-before-head", action="append", default=[])
    parser.add_argument("--malformed", action="append", default=[])
    parser.add_argument("--trailers", action="store_true")
    parser.add_argument("--drop-after", type=int, default=0)
    parser.add_argument("--goaway-http11", action="store_true")
    parser.add_argument("--refuse-over", type=int, default=0)
    args = parser.parse_args()
    for name in ("rst_mid_body", "stall", "cut_no_error", "reset_before_head", "malformed"):
        setattr(args, name, {"/" + p.lstrip("/") for p in getattr(args, name)})

    shared = Shared(args)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["h2", "http/1.1"])

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)

    def on_signal(signum, frame):
        shared.stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    print(listener.getsockname()[1], flush=True)
    threads = []
    while not shared.stop.is_set():
        try:
            readable, _, _ = select.select([listener], [], [], 0.1)
        except InterruptedError:
            continue
        if not readable:
            continue
        try:
            raw, _ = listener.accept()
        except OSError:
            continue
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        thread = threading.Thread(target=serve_connection, args=(shared, raw, context),
                                  daemon=True)
        thread.start()
        threads = [t for t in threads if t.is_alive()] + [thread]

    listener.close()
    with shared.lock:
        for sock in shared.sockets:
            try:
                socket.socket.shutdown(sock, socket.SHUT_RDWR)
            except OSError:
                pass
    deadline = time.monotonic() + 3
    for thread in threads:
        thread.join(max(0.0, deadline - time.monotonic()))
    if shared.log is not None:
        with shared.lock:
            shared.log.close()
            shared.log = None
    return 0


if __name__ == "__main__":
    sys.exit(main())
