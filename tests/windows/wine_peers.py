#!/usr/bin/env python3
"""Fixture for the Windows tests that need network peers: Wine cannot start Linux programs, so the
peers are started here, on the Linux side, and the Windows test learns their ports from its
environment. All listen on 127.0.0.1 only, on free ports, and stop when the test ends.

    wine_peers.py --support DIR --fake-child FAKE.exe -- COMMAND...

Peers:
  - the loopback HTTPS package server (DIR/https_server.py, certificate from DIR/make_test_ca.sh),
    serving a ZIP made here with Python's zipfile: "Orvessa.exe" (a copy of FAKE.exe) and members
    with non-ASCII names in deflate, bzip2 and LZMA;
  - tinyproxy, a real CONNECT proxy (DIR/real_peer.py);
  - a relay: a CONNECT proxy that sends every tunnel, whatever host it names, to the package
    server, so that a launcher built for the real download host reaches the loopback server.

The command gets (Windows paths for files):
  ORVESSA_PEER_HTTPS_PORT, ORVESSA_PEER_PROXY_PORT, ORVESSA_PEER_RELAY_PORT,
  ORVESSA_PEER_PROXY_LOG (tinyproxy's log), ORVESSA_PEER_SERVER_LOG (JSON lines per request),
  ORVESSA_PEER_RELAY_LOG (one "host:port" line per tunnel), ORVESSA_PEER_PACKAGE (the ZIP).
Exits with the command's status.
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import zipfile

MEMBERS = [
    # name, data, compression
    ("modelos/voz 音声/peso ñ.bin", bytes(range(256)) * 64, zipfile.ZIP_DEFLATED),
    ("léame ’1’ 😀.txt", "Orvessa — componentes de IA\n".encode() * 100, zipfile.ZIP_BZIP2),
    ("datos/Пуск.dat", b"\x00\x01\x02" * 5000, zipfile.ZIP_LZMA),
]


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def make_package(path, fake_child):
    with zipfile.ZipFile(path, "w") as archive:
        archive.write(fake_child, "Orvessa.exe", compress_type=zipfile.ZIP_DEFLATED)
        for name, data, method in MEMBERS:
            archive.writestr(name, data, compress_type=method)


def pipe(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    finally:
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def relay(listener, target_port, log_path):
    lock = threading.Lock()

    def serve(client):
        head = b""
        while b"\r\n\r\n" not in head:
            data = client.recv(4096)
            if not data:
                client.close()
                return
            head += data
        request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
        parts = request_line.split()
        if len(parts) < 2 or parts[0] != "CONNECT":
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            client.close()
            return
        with lock, open(log_path, "a") as log:
            log.write(parts[1] + "\n")
        upstream = socket.create_connection(("127.0.0.1", target_port))
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        threading.Thread(target=pipe, args=(upstream, client), daemon=True).start()
        pipe(client, upstream)

    while True:
        try:
            client, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=serve, args=(client,), daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--support", required=True)
    parser.add_argument("--fake-child", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command

    work = tempfile.mkdtemp(prefix="orvessa-wine-peers-")
    processes = []
    try:
        subprocess.run([os.path.join(args.support, "make_test_ca.sh"), os.path.join(work, "ca")], check=True)
        package = os.path.join(work, "package.zip")
        make_package(package, args.fake_child)

        server_log = os.path.join(work, "server.log")
        server = subprocess.Popen(
            [sys.executable, os.path.join(args.support, "https_server.py"), "--cert", os.path.join(work, "ca", "server.pem"),
             "--key", os.path.join(work, "ca", "server.key"), "--file", package, "--port", "0", "--log", server_log],
            stdout=subprocess.PIPE, text=True)
        processes.append(server)
        https_port = int(server.stdout.readline().split()[1])

        proxy_dir = os.path.join(work, "tinyproxy")
        proxy = subprocess.Popen([sys.executable, os.path.join(args.support, "real_peer.py"), "tinyproxy",
                                  "--work", proxy_dir], stdout=subprocess.PIPE, text=True)
        processes.append(proxy)
        proxy_port = int(proxy.stdout.readline().split()[1])
        proxy_log = os.path.join(proxy_dir, "tinyproxy.log")

        relay_log = os.path.join(work, "relay.log")
        open(relay_log, "w").close()
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        threading.Thread(target=relay, args=(listener, https_port, relay_log), daemon=True).start()

        env = dict(os.environ)
        env.update({
            "ORVESSA_PEER_HTTPS_PORT": str(https_port),
            "ORVESSA_PEER_PROXY_PORT": str(proxy_port),
            "ORVESSA_PEER_RELAY_PORT": str(listener.getsockname()[1]),
            "ORVESSA_PEER_PROXY_LOG": windows_path(proxy_log),
            "ORVESSA_PEER_SERVER_LOG": windows_path(server_log),
            "ORVESSA_PEER_RELAY_LOG": windows_path(relay_log),
            "ORVESSA_PEER_PACKAGE": windows_path(package),
        })
        return subprocess.run(command, env=env).returncode
    finally:
        for process in processes:
            process.terminate()
        for process in processes:
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
