#!/usr/bin/env python3
"""Loopback HTTPS package server for the tests, with misbehaviour on command.

Start:
    https_server.py --cert server.pem --key server.key --file PACKAGE [--port 0] [--log FILE]

It listens on 127.0.0.1 (port 0: a free one) and prints one line "PORT <n>" on standard output once
it accepts connections. Certificates come from make_test_ca.sh (trust them with SSL_CERT_FILE=ca.pem).
It runs until it is terminated (SIGTERM / SIGKILL); every thread is a daemon.

Serving: every GET outside /_control/ serves the package file (whatever the path): "Range: bytes=a-b"
or "bytes=a-" gives 206 with "Content-Range: bytes a-b/size" and "Content-Length"; no Range, or an
"If-Range" that differs from the current ETag, gives 200 with the whole file; a start past the end
gives 416. The ETag is derived from the file's inode, size and modification time (like nginx), so
replacing the file changes it, unless /_control/config sets one. "Connection: close" on every answer.

Control (HTTPS on the same port, never logged, JSON bodies):
    POST /_control/faults   a JSON list of faults; each package request takes the next one, in order
    POST /_control/config   {"file": path} | {"etag": "\\"x\\"" or null (send none); written into the head as
                              it is, control characters included} | {"etag_auto": true}
                            | {"limit": {"max_connections": N, "code": 503, "retry_after": "1" or null}}:
                              package requests beyond N at once are answered that status (logged with
                              "fault": "limit"); null lifts it
                            | {"standing_fault": fault or null}: taken by every request that finds no
                              queued fault
                            | {"origins": [{"file": path, "etag": "\\"a\\"" or null}, ...] or null}:
                              two or more origins behind a balancer, answering package requests in
                              turn, each with its own file and tag, ignoring If-Range
    POST /_control/reset    forget queued faults, the limit, the standing fault and the request log;
                            stalled answers go on
    GET  /_control/active   package requests being answered now (a number)
    GET  /_control/log      the package requests so far: [{"method", "path", "version", "headers":
                            [[name, value], ...] in arrival order, "fault": kind or null}, ...]
With --log FILE the same records are appended to FILE as JSON lines.

Faults ({"kind": ..., parameters}): a fault with "range_start": N is taken only by a request whose
Range starts at byte N (for requests in parallel); "no_etag": true on any fault leaves out the ETag;
"head_delay": S on any fault waits S seconds before answering (so that the other requests in
parallel have received bytes by then).
Each logged request also gets "sent": the body bytes written to it.
    status          {"code": 503}                    that status with a short body
    ignore_range    {"close_after": N}               200 with the whole file (its first N bytes,
                                                     then a clean close, when given)
    close_mid_body  {"after": N}                     normal head, N body bytes, clean TLS close
    reset_mid_body  {"after": N}                     normal head, N body bytes, TCP reset (no TLS close)
    stall_head      {"seconds": S}                   nothing for S seconds, then a normal answer
    stall_body      {"after": N, "seconds": S}       normal head, N bytes, S seconds of silence, the rest
    slow_body       {"after": N, "rate": B}          normal head, N bytes, then the rest at B bytes a second
                                                     (a connection the server's congestion control starves)
    content_range   {"value": "bytes 0-9/*"}         206 with that Content-Range and the normal body
    wrong_start     {"offset": K}                    206 whose range (and body) starts K bytes later
    redirect        {"code": 302, "location": "/x"}  a redirect; "location": null sends none
    no_length       {"after": N}                     200, no Content-Length, the first N bytes (default:
                                                     all), then a clean close
    chunked_cut     {"after": N}                     200 chunked, N bytes, then close without the last chunk
    empty_206       {}                               206 with Content-Length: 0 and no body
    empty_200       {}                               200 with Content-Length: 0
    no_etag         {}                               normal answer without ETag
    duplicate_headers {}                             lower-case names, then bogus Content-Range and ETag
    set_etag        {"value": "\"v2\""}              the package's tag is that from now on (as after a
                                                     replacement), then a normal answer
    page            {"content_type": "text/html", "body": "..."}  200 with that body (a network's login page)
    overlong        {"extra": N}                     206 for the range asked, then N bytes more than announced
    range_to_end    {}                               206 from the range's start to the package's end,
                                                     whatever end was asked
    interim_heads   {"every": S, "seconds": T}       "102 Processing" every S seconds for T seconds and
                                                     never a final head, then a clean close; the log
                                                     entry's "interim" counts those sent
An "If-Range" holding a weak tag (W/...) never matches: the answer is the whole package (RFC 9110).
"""

import argparse
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CHUNK = 65536


class State:
    def __init__(self, file_path, log_path):
        self.lock = threading.Lock()
        self.faults = []
        self.log = []
        self.file_path = file_path
        self.etag_mode = "auto"  # "auto", "fixed", "none"
        self.etag_value = None
        self.log_path = log_path
        self.stop = threading.Event()
        self.limit = None
        self.active = 0
        self.standing_fault = None
        self.origins = None
        self.answered = 0

    def origin(self):
        """The file, the tag and whether If-Range is honoured, for the next package request."""
        with self.lock:
            origins = self.origins
            self.answered += 1
            turn = self.answered - 1
        if not origins:
            return self.file_path_now(), self.etag(), True
        origin = origins[turn % len(origins)]
        return origin["file"], origin.get("etag"), False

    def file_path_now(self):
        with self.lock:
            return self.file_path

    def etag(self):
        with self.lock:
            mode, value, path = self.etag_mode, self.etag_value, self.file_path
        if mode == "none":
            return None
        if mode == "fixed":
            return value
        st = os.stat(path)
        return '"%x-%x-%x"' % (st.st_ino, st.st_size, st.st_mtime_ns)

    def next_fault(self, range_start):
        with self.lock:
            for index, fault in enumerate(self.faults):
                if fault.get("range_start") in (None, range_start):
                    return self.faults.pop(index)
            return dict(self.standing_fault) if self.standing_fault else None

    def record(self, entry):
        with self.lock:
            self.log.append(entry)
            if self.log_path:
                with open(self.log_path, "a", encoding="utf-8") as out:
                    out.write(json.dumps(entry) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "OrvessaTestServer"
    sys_version = ""

    def log_message(self, *args):
        pass

    def setup(self):
        self.request.settimeout(120)
        self.request.do_handshake()
        super().setup()

    # ---- control -------------------------------------------------------------------------------

    def _control_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return json.loads(self.rfile.read(length) or b"null")

    def _reply(self, code, payload):
        body = json.dumps(payload).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def _control(self):
        state = self.server.state
        name = self.path.split("?")[0][len("/_control/"):]
        if self.command == "GET" and name == "log":
            with state.lock:
                return self._reply(200, list(state.log))
        if self.command == "GET" and name == "active":
            with state.lock:
                return self._reply(200, state.active)
        if self.command == "GET" and name == "ping":
            return self._reply(200, "ok")
        if self.command == "POST" and name == "faults":
            faults = self._control_body()
            with state.lock:
                state.faults.extend(faults)
            return self._reply(200, "ok")
        if self.command == "POST" and name == "reset":
            with state.lock:
                state.faults.clear()
                state.log.clear()
                # Answers still held in a stall go on (to clients long gone) and end.
                stalled, state.stop = state.stop, threading.Event()
                stalled.set()
                state.limit = None
                state.standing_fault = None
                state.origins = None
            return self._reply(200, "ok")
        if self.command == "POST" and name == "config":
            config = self._control_body()
            with state.lock:
                if "file" in config:
                    state.file_path = config["file"]
                if "etag" in config:
                    state.etag_mode = "none" if config["etag"] is None else "fixed"
                    state.etag_value = config["etag"]
                if config.get("etag_auto"):
                    state.etag_mode = "auto"
                if "limit" in config:
                    state.limit = config["limit"]
                if "standing_fault" in config:
                    state.standing_fault = config["standing_fault"]
                if "origins" in config:
                    state.origins = config["origins"]
            return self._reply(200, "ok")
        return self._reply(404, "unknown control")

    def do_POST(self):
        if self.path.startswith("/_control/"):
            return self._control()
        self._reply(405, "no")

    # ---- package -------------------------------------------------------------------------------

    def _head(self, code, headers):
        self.send_response_only(code)
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.flush()

    def _send_file(self, path, start, count):
        with open(path, "rb") as package:
            package.seek(start)
            while count > 0:
                data = package.read(min(CHUNK, count))
                if not data:
                    break
                self.wfile.write(data)
                count -= len(data)
                with self.server.state.lock:
                    self.entry["sent"] += len(data)
        self.wfile.flush()

    def _range_start(self):
        value = self.headers.get("Range") or ""
        first = value[len("bytes="):].partition("-")[0] if value.startswith("bytes=") else ""
        return int(first) if first.isdigit() else None

    def _close_clean(self):
        self.wfile.flush()
        try:
            self.request.unwrap()  # TLS close_notify: the body simply ends
        except (OSError, ssl.SSLError):
            pass
        self.close_connection = True

    def _reset(self):
        self.wfile.flush()
        raw = socket.socket(fileno=os.dup(self.request.fileno()))
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        raw.close()
        self.request.close()
        self.close_connection = True

    def do_GET(self):
        if self.path.startswith("/_control/"):
            return self._control()
        state = self.server.state
        fault = state.next_fault(self._range_start()) or {}
        kind = fault.get("kind")
        self.entry = {
            "method": self.command,
            "path": self.path,
            "version": self.request_version,
            "headers": [[name, value] for name, value in self.headers.items()],
            "fault": kind,
            "sent": 0,
        }
        self.close_connection = True
        with state.lock:
            limit = state.limit
            refused = limit is not None and state.active >= limit.get("max_connections", 1)
            if refused:
                self.entry["fault"] = "limit"
            else:
                state.active += 1
        state.record(self.entry)
        if refused:
            body = b"busy\n"
            headers = [("Content-Length", str(len(body))), ("Connection", "close")]
            if limit.get("retry_after") is not None:
                headers.append(("Retry-After", str(limit["retry_after"])))
            self._head(limit.get("code", 503), headers)
            self.wfile.write(body)
            return None
        try:
            return self._serve(fault, kind)
        finally:
            with state.lock:
                state.active -= 1

    def _serve(self, fault, kind):
        state = self.server.state
        if fault.get("head_delay"):
            state.stop.wait(fault["head_delay"])
        if kind == "set_etag":
            with state.lock:
                state.etag_mode, state.etag_value = "fixed", fault["value"]

        if kind == "stall_head":
            state.stop.wait(fault.get("seconds", 60))
        if kind == "interim_heads":
            return self._interim_heads(fault)
        if kind == "status":
            body = b"fault\n"
            self._head(fault["code"], [("Content-Length", str(len(body))), ("Connection", "close")])
            self.wfile.write(body)
            return None
        if kind == "page":
            body = fault.get("body", "<html><body>Inicia sesión</body></html>").encode()
            self._head(200, [("Content-Type", fault.get("content_type", "text/html")),
                             ("Content-Length", str(len(body))), ("Connection", "close")])
            self.wfile.write(body)
            return None
        if kind == "redirect":
            headers = [("Content-Length", "0"), ("Connection", "close")]
            if fault.get("location") is not None:
                headers.insert(0, ("Location", fault["location"]))
            return self._head(fault.get("code", 302), headers)

        path, etag, honours_if_range = state.origin()
        size = os.path.getsize(path)
        base = [("Accept-Ranges", "bytes"), ("Connection", "close")]
        if etag is not None and kind != "no_etag" and not fault.get("no_etag"):
            base.append(("ETag", etag))

        if kind == "empty_200":
            return self._head(200, base + [("Content-Length", "0")])
        if kind in ("ignore_range", "no_length", "chunked_cut"):
            return self._whole(path, size, base, kind, fault)

        wanted = self._wanted_range(size, etag if honours_if_range else self.headers.get("If-Range"))
        if wanted is None:
            return self._whole(path, size, base, kind, fault)
        start, end = wanted
        if start >= size:
            return self._head(416, [("Content-Range", "bytes */%d" % size), ("Content-Length", "0"),
                                    ("Connection", "close")])
        if kind == "range_to_end":
            end = size - 1
        if kind == "wrong_start":
            start = min(start + fault.get("offset", 1), end)
        if kind == "empty_206":
            return self._head(206, base + [("Content-Range", "bytes %d-%d/%d" % (start, end, size)),
                                           ("Content-Length", "0")])
        count = end - start + 1
        content_range = "bytes %d-%d/%d" % (start, end, size)
        if kind == "overlong":
            extra = fault.get("extra", 1000000)
            self._head(206, base + [("Content-Range", content_range), ("Content-Length", str(count + extra))])
            self._send_file(path, start, count)
            self.wfile.write(b"x" * extra)
            return None
        if kind == "content_range":
            content_range = fault["value"]
        headers = base + [("Content-Range", content_range), ("Content-Length", str(count))]
        if kind == "duplicate_headers":
            headers = [(name.lower(), value) for name, value in headers]
            headers += [("Content-Range", "bytes 0-0/1"), ("ETag", '"bogus"')]
        self._head(206, headers)
        self._body(path, start, count, kind, fault)

    def _interim_heads(self, fault):
        state = self.server.state
        stop = state.stop
        deadline = time.monotonic() + fault.get("seconds", 60)
        self.entry["interim"] = 0
        while time.monotonic() < deadline and not stop.is_set():
            try:
                self.wfile.write(b"HTTP/1.1 102 Processing\r\n\r\n")
                self.wfile.flush()
            except OSError:
                self.close_connection = True
                return None  # the client gave up
            with state.lock:
                self.entry["interim"] += 1
            stop.wait(fault.get("every", 0.5))
        return self._close_clean()

    def _wanted_range(self, size, etag):
        value = self.headers.get("Range")
        if not value or not value.startswith("bytes="):
            return None
        if_range = self.headers.get("If-Range")
        if if_range is not None and (if_range != etag or if_range.startswith("W/")):
            return None
        first, _, last = value[len("bytes="):].partition("-")
        try:
            start = int(first)
            end = int(last) if last else size - 1
        except ValueError:
            return None
        return start, min(end, size - 1)

    def _whole(self, path, size, base, kind, fault):
        if kind == "no_length":
            self._head(200, base)
            self._send_file(path, 0, min(size, fault.get("after", size)))
            return self._close_clean()
        if kind == "chunked_cut":
            self._head(200, base + [("Transfer-Encoding", "chunked")])
            after = fault.get("after", size // 2)
            with open(path, "rb") as package:
                data = package.read(after)
            self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
            return self._close_clean()
        self._head(200, base + [("Content-Length", str(size))])
        self._body(path, 0, size, kind, fault)

    def _body(self, path, start, count, kind, fault):
        if fault.get("close_after") is not None:
            self._send_file(path, start, min(count, fault["close_after"]))
            return self._close_clean()
        if kind == "slow_body":
            sent = min(fault.get("after", 0), count)
            self._send_file(path, start, sent)
            stop = self.server.state.stop
            while sent < count and not stop.is_set():
                piece = min(4096, count - sent)
                self._send_file(path, start + sent, piece)
                sent += piece
                stop.wait(piece / fault.get("rate", 30000))
            return self._send_file(path, start + sent, count - sent)
        if kind in ("close_mid_body", "reset_mid_body", "stall_body"):
            after = min(fault.get("after", count // 2), count)
            self._send_file(path, start, after)
            if kind == "close_mid_body":
                return self._close_clean()
            if kind == "reset_mid_body":
                return self._reset()
            self.server.state.stop.wait(fault.get("seconds", 60))
            return self._send_file(path, start + after, count - after)
        self._send_file(path, start, count)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context, state):
        self.context = context
        self.state = state
        super().__init__(address, Handler)

    def get_request(self):
        sock, address = self.socket.accept()
        # The handshake runs in the request's own thread (Handler.setup), so that a client that
        # stalls or fails it never blocks the accepting loop.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass  # failed handshakes and dropped clients are part of the tests


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--file", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server(("127.0.0.1", args.port), context, State(args.file, args.log))
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
