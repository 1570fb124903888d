#!/usr/bin/env python3
"""Benchmark of the transfer over an emulated wide-area link, beside curl's one GET, same link, same run.

    bench/wan/run.py [--build build] [--size-mib 200] [--rounds 2] [--links 40:100,75:200]
                     [--requests 4,6,2,1] [--wanem /work/shared/tools/wanem.py]

Needs root, `ip netns` and /dev/net/tun. For each link (one-way delay in ms : rate in Mbit/s) the
link emulator (wanem.py) creates a network namespace at 10.78.0.2 behind a real delay, rate and
drop-tail queue; nginx serves a generated package over TLS inside it (with the test CA, whose
server certificate also names 10.78.0.2). Measured alternately, --rounds times each:
  - curl: one GET of the whole file (HTTP/1.1, identity encoding), the reference;
  - orvessa-install-driver --transfer-only --requests N for each N of --requests: the launcher's
    transfer (25 MiB ranges with If-Range, N in flight; 4 is the launcher's setting, 1 the
    sequential transfer).
Figures: wall-clock throughput in MB/s (10^6 bytes), medians over the rounds, and each one's ratio
to curl's. Outputs are checked byte for byte. Traffic goes only to the namespace's address.
Everything lives in a temporary directory that is deleted at the end; the namespace goes with the
emulator.
"""

import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
SUPPORT = os.path.join(SOURCE, "tests", "support")
NAMESPACE = "orvessa-wan"
ADDRESS = "10.78.0.2"


def make_package(path, size):
    with open(path, "wb") as out:
        left = size
        while left > 0:
            block = os.urandom(min(left, 1 << 20))
            out.write(block)
            left -= len(block)


def make_certificate(ca_dir):
    # The test CA, with the server certificate also valid for the namespace's address.
    subprocess.run(["bash", os.path.join(SUPPORT, "make_test_ca.sh"), ca_dir, ADDRESS], check=True)
    return os.path.join(ca_dir, "server.pem"), os.path.join(ca_dir, "server.key")


def timed(command, env, stdout=subprocess.DEVNULL):
    start = time.monotonic()
    result = subprocess.run(command, env=env, stdout=stdout, stderr=subprocess.DEVNULL, timeout=1800)
    if result.returncode != 0:
        sys.exit("bench: %s failed with %d" % (command[0], result.returncode))
    return time.monotonic() - start


class Link:
    """The emulator and nginx in its namespace, for one link."""

    def __init__(self, wanem, delay_ms, rate_mbit, work, cert, key, root):
        self.wanem = subprocess.Popen([sys.executable, wanem, "--delay-ms", str(delay_ms), "--rate-mbit",
                                       str(rate_mbit), "--ns", NAMESPACE], stdout=subprocess.PIPE, text=True)
        line = self.wanem.stdout.readline()
        if not line.startswith("ready"):
            self.close()
            sys.exit("bench: the link emulator did not start (root, ip netns and /dev/net/tun are needed)")
        print("link: " + line.strip(), flush=True)
        self.nginx = subprocess.Popen(["ip", "netns", "exec", NAMESPACE, sys.executable,
                                       os.path.join(SUPPORT, "real_peer.py"), "nginx", "--listen", ADDRESS,
                                       "--cert", cert, "--key", key, "--root", root, "--work", work],
                                      stdout=subprocess.PIPE, text=True)
        self.port = int(self.nginx.stdout.readline().split()[1])

    def close(self):
        for process in (getattr(self, "nginx", None), self.wanem):
            if process and process.poll() is None:
                process.terminate()
                process.wait(timeout=30)


def measure_link(args, link, env, package, size, work):
    url = "https://%s:%d/package.zip" % (ADDRESS, link.port)
    save = os.path.join(work, "app", "Tamrel_Internal.zip")
    curl_out = os.path.join(work, "curl.out")
    os.makedirs(os.path.dirname(save), exist_ok=True)
    results = {"curl": []}
    for n in args.requests:
        results["driver %d" % n] = []
    for _ in range(args.rounds):
        with open(curl_out, "wb") as out:
            results["curl"].append(timed(["curl", "--silent", "--show-error", "--http1.1", "--cacert",
                                          env["SSL_CERT_FILE"], "-H", "Accept-Encoding: identity", url], env, out))
        if not filecmp.cmp(curl_out, package, shallow=False):
            sys.exit("bench: curl's output differs from the package")
        for n in args.requests:
            for path in (save, save + ".meta.json"):
                if os.path.exists(path):
                    os.remove(path)
            results["driver %d" % n].append(timed([args.driver, "--transfer-only", "--requests", str(n), url, save,
                                                   os.path.join(work, "app", "_runtime")], env))
            if not filecmp.cmp(save, package, shallow=False):
                sys.exit("bench: the driver's archive differs from the package")
    return {name: size / statistics.median(times) / 1e6 for name, times in results.items()}, results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--size-mib", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--links", default="40:100,75:200", help="one-way delay ms : rate Mbit/s, ...")
    parser.add_argument("--requests", default="4,6,2,1", help="requests in flight for the driver, ...")
    parser.add_argument("--wanem", default="/work/shared/tools/wanem.py")
    args = parser.parse_args()
    args.driver = os.path.join(os.path.abspath(args.build), "bin", "orvessa-install-driver")
    args.requests = [int(n) for n in args.requests.split(",")]
    if not os.access(args.driver, os.X_OK):
        sys.exit("bench: build the driver first (%s)" % args.driver)
    if os.geteuid() != 0:
        sys.exit("bench: needs root (network namespace and TUN devices)")

    work = tempfile.mkdtemp(prefix="orvessa-bench-wan-")
    try:
        ca_dir = os.path.join(work, "ca")
        cert, key = make_certificate(ca_dir)
        root = os.path.join(work, "www")
        os.makedirs(root)
        size = args.size_mib * 1048576
        package = os.path.join(root, "package.zip")
        make_package(package, size)
        env = dict(os.environ)
        for name in ("https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY",
                     "all_proxy", "ALL_PROXY", "SSL_CERT_DIR"):
            env.pop(name, None)
        env["SSL_CERT_FILE"] = os.path.join(ca_dir, "ca.pem")

        table = []
        for spec in args.links.split(","):
            delay_ms, rate_mbit = (float(x) for x in spec.split(":"))
            link = Link(args.wanem, delay_ms, rate_mbit, os.path.join(work, "nginx-%s" % spec.replace(":", "-")),
                        cert, key, root)
            try:
                rates, raw = measure_link(args, link, env, package, size, work)
            finally:
                link.close()
            table.append((delay_ms, rate_mbit, rates, raw))

        print()
        print("%d MiB over TLS through the link emulator, median of %d rounds, MB/s (10^6 bytes)"
              % (args.size_mib, args.rounds))
        names = ["curl"] + ["driver %d" % n for n in args.requests]
        print("%-24s" % "link (RTT, rate)" + "".join("%22s" % (
            "curl, one GET" if n == "curl" else "driver, %s in flight" % n.split()[1]) for n in names))
        for delay_ms, rate_mbit, rates, raw in table:
            cells = ["%8.1f" % rates["curl"]]
            for n in names[1:]:
                cells.append("%8.1f (%.2fx)" % (rates[n], rates[n] / rates["curl"]))
            print("%-24s" % ("%g ms, %g Mbit/s" % (2 * delay_ms, rate_mbit)) + "".join("%22s" % c for c in cells))
        for delay_ms, rate_mbit, rates, raw in table:
            print("rounds at %g ms (wall s): %s" % (2 * delay_ms, {n: [round(t, 2) for t in ts] for n, ts in raw.items()}))
        print("goals: driver (4 in flight) >= 1.1x curl at 150 ms / 200 Mbit/s, >= 0.95x at 80 ms / 100 Mbit/s")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
