#!/usr/bin/env python3
"""Runs a real peer from Debian's packages on loopback for tests and benchmarks.

    real_peer.py nginx --cert server.pem --key server.key --root DIR [--limit-rate 10m]
                       [--listen ADDRESS] [--port N] [--ssl-protocols 'TLSv1.2 TLSv1.3'] [--ssl-session-cache]
                       [--limit-conn N] [--limit-req RATE [--limit-req-burst N]] --work DIR
        nginx with TLS on 127.0.0.1 (or ADDRESS), serving the files of DIR (ranges, ETag from mtime and size, as
        nginx does; symbolic links are followed). Access log: WORK/access.log, one JSON object per request with "uri", "status",
        "range", "if_range", "bytes", "user_agent",
        "ssl_reused" ("r" for a resumed TLS session, else "."), "ssl_protocol". --limit-conn: nginx's own limit_conn,
        at most N requests per client address at once, the rest answered 503; --limit-req: its limit_req, RATE
        requests per second or minute per client ("2r/s", "30r/m") with a burst of N (default 0), without delay,
        the rest answered 503.
    real_peer.py tinyproxy --work DIR [--basic-auth USER:PASSWORD]
        tinyproxy on 127.0.0.1 allowing CONNECT to any port, asking for Basic credentials (407)
        when given them. Log: WORK/tinyproxy.log (a line
        "Request (file descriptor N): CONNECT host:port HTTP/1.1" per tunnel).

The port is a free one unless --port names it. Prints "PORT <n>" once the peer accepts connections, then runs until it gets SIGTERM or SIGINT, and
stops the peer (which also stops when this script is killed). The working directory WORK holds the configuration,
logs and pid files; nothing is written elsewhere.
"""

import argparse
import ctypes
import os
import signal
import socket
import subprocess
import sys
import threading
import time


def stop_with_parent():
    # The peer gets SIGTERM when this script dies, even by SIGKILL.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def free_port(address="127.0.0.1"):
    with socket.socket() as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def wait_listening(port, process, seconds=20, address="127.0.0.1"):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection((address, port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def nginx_config(args, port):
    work = os.path.abspath(args.work)
    limit = "limit_rate %s;" % args.limit_rate if args.limit_rate else ""
    tls = "ssl_protocols %s;" % args.ssl_protocols if args.ssl_protocols else ""
    if args.ssl_session_cache:
        tls += " ssl_session_cache shared:peer:1m;"
    zones = ""
    if args.limit_conn:
        zones += "limit_conn_zone $binary_remote_addr zone=perclient:1m;\n"
        limit += " limit_conn perclient %d;" % args.limit_conn
    if args.limit_req:
        zones += "limit_req_zone $binary_remote_addr zone=requests:1m rate=%s;\n" % args.limit_req
        limit += " limit_req zone=requests burst=%d nodelay;" % args.limit_req_burst
    user = "user root;" if os.geteuid() == 0 else ""
    return f"""
{user}
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/error.log warn;
events {{ worker_connections 256; }}
http {{
    access_log off;
    client_body_temp_path {work}/client_body;
    proxy_temp_path {work}/proxy;
    fastcgi_temp_path {work}/fastcgi;
    uwsgi_temp_path {work}/uwsgi;
    scgi_temp_path {work}/scgi;
    types {{ application/zip zip; }}
    default_type application/octet-stream;
    {zones}
    log_format peer escape=json '{{"uri": "$uri", "status": $status, "range": "$http_range", '
                                '"if_range": "$http_if_range", "bytes": $body_bytes_sent, '
                                '"user_agent": "$http_user_agent", "ssl_reused": "$ssl_session_reused", '
                                '"ssl_protocol": "$ssl_protocol", '
                                '"msec": $msec, "request_time": $request_time}}';
    server {{
        listen {args.listen}:{port} ssl;
        ssl_certificate {os.path.abspath(args.cert)};
        ssl_certificate_key {os.path.abspath(args.key)};
        {tls}
        access_log {work}/access.log peer;
        root {os.path.abspath(args.root)};
        location / {{ {limit} }}
    }}
}}
"""


def start(args):
    os.makedirs(args.work, exist_ok=True)
    for _ in range(1 if args.port else 10):
        port = args.port or free_port(args.listen)
        if args.peer == "nginx":
            conf = os.path.join(args.work, "nginx.conf")
            with open(conf, "w") as out:
                out.write(nginx_config(args, port))
            command = ["nginx", "-c", os.path.abspath(conf), "-p", os.path.abspath(args.work), "-g", "daemon off;"]
        else:
            conf = os.path.join(args.work, "tinyproxy.conf")
            work = os.path.abspath(args.work)
            with open(conf, "w") as out:
                out.write(f'Port {port}\nListen 127.0.0.1\nTimeout 120\nLogFile "{work}/tinyproxy.log"\n'
                          f'LogLevel Connect\nPidFile "{work}/tinyproxy.pid"\nMaxClients 50\nAllow 127.0.0.1\n')
                if args.basic_auth:
                    user, password = args.basic_auth.split(":", 1)
                    out.write(f'BasicAuth {user} {password}\n')
            command = ["tinyproxy", "-d", "-c", os.path.abspath(conf)]
        log = open(os.path.join(args.work, args.peer + ".stderr"), "ab")
        process = subprocess.Popen(command, stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                                   preexec_fn=stop_with_parent)
        if wait_listening(port, process, address=args.listen):
            return process, port
        if process.poll() is None:
            process.terminate()
            process.wait()
    sys.exit("real_peer: %s did not start (see %s)" % (args.peer, args.work))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("peer", choices=["nginx", "tinyproxy"])
    parser.add_argument("--work", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--root")
    parser.add_argument("--limit-rate")
    parser.add_argument("--basic-auth")
    parser.add_argument("--ssl-protocols", help="nginx's TLS versions, e.g. 'TLSv1.2 TLSv1.3' (default: nginx's "
                        "own, TLS 1.2 at most for nginx 1.22)")
    parser.add_argument("--ssl-session-cache", action="store_true",
                        help="a server-side TLS session cache, so that TLS 1.2 sessions resume by their ID")
    parser.add_argument("--limit-conn", type=int)
    parser.add_argument("--limit-req")
    parser.add_argument("--limit-req-burst", type=int, default=0)
    parser.add_argument("--listen", default="127.0.0.1", help="nginx's address (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=0, help="nginx's port (default: a free one)")
    args = parser.parse_args()

    process, port = start(args)
    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    print("PORT %d" % port, flush=True)
    while not done.wait(0.2):
        if process.poll() is not None:
            sys.exit("real_peer: %s ended on its own" % args.peer)
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()


if __name__ == "__main__":
    main()
