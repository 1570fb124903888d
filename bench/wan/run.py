#!/usr/bin/env python3
"""Benchmark of the transfer over an emulated wide-area link, beside curl and aria2, same link, same run.

    bench/wan/run.py [--build build] [--size-mib 200] [--rounds 3] [--links 40:100,75:200]
                     [--requests 6,4] [--aria2 4,8] [--other LABEL=DRIVER[:N]]...
                     [--server download-host|nginx-defaults] [--wanem ../shared/tools/wanem.py]
                     [--timeline] [--resume] [--loss PERCENT] [--congestion cubic] [--no-curl]

Needs root, `ip netns` and /dev/net/tun. For each link (one-way delay in ms : rate in Mbit/s) the
link emulator (wanem.py, by default in ../shared/tools beside the repository) creates a network
namespace at 10.78.0.2 behind a real delay, rate and drop-tail queue; nginx serves a generated
package over TLS inside it (with the test CA, whose server certificate also names 10.78.0.2),
configured as a download host is (--server download-host: TLS 1.2 and 1.3, a session cache) or with
nginx 1.22's own defaults (nginx-defaults: TLS 1.2 at most, no session cache, so a TLS 1.2 client
that resumes by session ID cannot). Measured in turn, round after round (--rounds times each, so
that a load that comes and goes meets every tool alike):
  - curl: one GET of the whole file (HTTP/1.1, identity encoding), the one-connection reference;
  - aria2c -xN -sN -k25M for each N of --aria2: N connections kept open, ranges of at least 25 MiB;
  - orvessa-install-driver --transfer-only --requests N for each N of --requests: the launcher's
    transfer (ranges of at most 25 MiB with If-Range and "Connection: close", one TLS connection
    each, N in flight; 6 is the launcher's setting);
  - each --other driver (another build, for before/after in one run), with N (default 4) in flight;
  - with --resume, each driver again resuming from half: the archive holds the package's first half
    and the record its size and tag, as a launcher killed halfway leaves them (its figure is the
    half it fetched over its time), and each aria2 too (`--continue` on the same first half), the
    like-for-like reference for a resumed run.
--loss drops that percentage of packets at random in each direction; --congestion sets the server's
TCP congestion control for the route to this side (the kernel's default otherwise).
--no-curl leaves curl out (aria2 stays, as the reference).
Figures: wall-clock throughput in MB/s (10^6 bytes), medians over the rounds, each one's fraction
of the line rate (the emulated rate, headers included, so 1.0 is out of reach) and its ratio to
aria2 with the lowest N and to curl. Handshakes: full and resumed TLS sessions per run, from
nginx's access log. Outputs are checked byte for byte. Traffic goes only to the namespace's address.
With --timeline each run also prints where its time went, from the bytes the link delivered to this
side (the emulator's TUN counters, sampled every 10 ms, headers included): when the first 1 % and
10 % had arrived, the rate between 10 % and 90 %, and how long the last 10 % took beside the time
they would take at that rate (a long end is connections ending one by one), then the delivered MB
of each second. The load average is printed at each link's start and end: other work on the
machine slows the emulator (a user-space process) and the tools alike. Everything lives in a temporary directory
that is deleted at the end; the namespace goes with the emulator.
"""

import argparse
import bisect
import filecmp
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
SUPPORT = os.path.join(SOURCE, "tests", "support")
WANEM = os.path.normpath(os.path.join(SOURCE, "..", "shared", "tools", "wanem.py"))
NAMESPACE = "orvessa-wan"
ADDRESS = "10.78.0.2"
SERVERS = {
    "download-host": ["--ssl-protocols", "TLSv1.2 TLSv1.3", "--ssl-session-cache"],
    "nginx-defaults": [],
}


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


def timed(command, env, sample=None):
    """Wall-clock seconds, or None when the command failed (reported, and the round goes on).
    With `sample`, it is called with the seconds so far every 10 ms while the command runs."""
    start = time.monotonic()
    deadline = start + 1800
    with tempfile.TemporaryFile() as errors:  # a file, not a pipe: nobody reads it while the tool runs
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=errors)
        while process.poll() is None:
            if time.monotonic() > deadline:
                process.kill()
            if sample:
                sample(time.monotonic() - start)
            time.sleep(0.01)
        seconds = time.monotonic() - start
        if sample:
            sample(seconds)
        if process.returncode != 0:
            errors.seek(0)
            print("bench: %s failed with %d: %s" % (command[0], process.returncode, errors.read()[-2000:]),
                  flush=True)
            return None
    return seconds


TUN_RECEIVED = "/sys/class/net/wana/statistics/rx_bytes"  # what the emulator delivered to this side


def received_bytes():
    with open(TUN_RECEIVED) as counter:
        return int(counter.read())


def print_timeline(name, samples):
    """Where a run's time went, from (seconds, bytes delivered) samples (see --timeline)."""
    times = [t for t, _ in samples]
    delivered = [b for _, b in samples]
    total, seconds = delivered[-1], times[-1]

    def reached(fraction):
        return times[bisect.bisect_left(delivered, fraction * total)]

    def delivered_at(moment):
        at = bisect.bisect_left(times, moment)
        return delivered[at] if at < len(delivered) else total

    t1, t10, t90 = reached(0.01), reached(0.1), reached(0.9)
    middle = 0.8 * total / max(t90 - t10, 1e-6)
    per_second = ["%.1f" % ((delivered_at(s + 1) - delivered_at(s)) / 1e6) for s in range(int(seconds) + 1)]
    print("  %-12s %.2f s: 1%% at %.2f s, 10%% at %.2f s, 10-90%% at %.2f MB/s, last 10%% in %.2f s "
          "(%.2f s at that rate); %.1f MB on the wire; MB per second: %s"
          % (name, seconds, t1, t10, middle / 1e6, reached(1.0) - t90, 0.1 * total / middle, total / 1e6,
             " ".join(per_second)), flush=True)


def load():
    return "%.2f %.2f %.2f" % os.getloadavg()


class Link:
    """The emulator and nginx in its namespace, for one link."""

    def __init__(self, wanem, delay_ms, rate_mbit, work, cert, key, root, server, loss, congestion):
        self.work = work
        self.wanem = subprocess.Popen([sys.executable, wanem, "--delay-ms", str(delay_ms), "--rate-mbit",
                                       str(rate_mbit), "--loss", str(loss), "--ns", NAMESPACE],
                                      stdout=subprocess.PIPE, text=True)
        line = self.wanem.stdout.readline()
        if not line.startswith("ready"):
            self.close()
            sys.exit("bench: the link emulator did not start (root, ip netns and /dev/net/tun are needed)")
        # The server's congestion control shapes how connections share the link and how fast the
        # last ones grow when others end: the kernel's default, inherited by the namespace, unless
        # --congestion sets one for the route to this side (most origin servers run CUBIC).
        if congestion:
            subprocess.run(["ip", "netns", "exec", NAMESPACE, "ip", "route", "replace", "10.78.0.0/30", "dev",
                            "wanb", "congctl", congestion], check=True)
        control = congestion or subprocess.run(["ip", "netns", "exec", NAMESPACE, "sysctl", "-n",
                                  "net.ipv4.tcp_congestion_control"], capture_output=True, text=True).stdout.strip()
        print("link: %s; server congestion control: %s" % (line.strip(), control or "unknown"), flush=True)
        self.nginx = subprocess.Popen(["ip", "netns", "exec", NAMESPACE, sys.executable,
                                       os.path.join(SUPPORT, "real_peer.py"), "nginx", "--listen", ADDRESS,
                                       "--cert", cert, "--key", key, "--root", root, "--work", work]
                                      + SERVERS[server],
                                      stdout=subprocess.PIPE, text=True)
        self.port = int(self.nginx.stdout.readline().split()[1])
        self.log_offset = 0

    def requests(self):
        """The requests nginx logged since the last call."""
        path = os.path.join(self.work, "access.log")
        if not os.path.exists(path):
            return []
        with open(path, "rb") as log:
            log.seek(self.log_offset)
            data = log.read()
        self.log_offset += len(data)
        return [json.loads(line) for line in data.splitlines() if line.strip()]

    def close(self):
        for process in (getattr(self, "nginx", None), self.wanem):
            if process and process.poll() is None:
                process.terminate()
                process.wait(timeout=30)


def handshakes(requests):
    """Full and resumed TLS handshakes of these requests."""
    reused = [request.get("ssl_reused") == "r" for request in requests]
    return reused.count(False), reused.count(True)


def print_requests(requests, started):
    """Each request of a run as the server saw it: its range, when it began and ended (s after the
    run's start; the end is when the server handed its last byte to the kernel) and its MB."""
    for request in sorted(requests, key=lambda r: r["msec"] - r["request_time"]):
        begin = request["msec"] - request["request_time"] - started
        print("    %-26s %6.2f -> %6.2f s  %6.1f MB  %s" % (request.get("range") or "(whole)", begin,
              request["msec"] - started, request["bytes"] / 1e6, request["status"]), flush=True)


def first_half(package, size, path):
    """The first half of the package at `path`, as another tool's interrupted download leaves it."""
    def prepare():
        with open(package, "rb") as source, open(path, "wb") as partial:
            partial.write(source.read(size // 2))
    return prepare


def resume_from_half(package, size, url, etag, save):
    """What a launcher killed halfway leaves: the first half of the package and its resume record."""
    archive = first_half(package, size, save)

    def prepare():
        archive()
        with open(save + ".meta.json", "w", encoding="utf-8") as record:
            record.write(json.dumps({"url": url, "total_bytes": size, "etag": etag}))
    return prepare


def package_tag(url, env):
    """The server's ETag for the package, as a resumed launcher's record holds it."""
    head = subprocess.run(["curl", "--silent", "--head", "--http1.1", "--cacert", env["SSL_CERT_FILE"], url],
                          capture_output=True, text=True, check=True).stdout
    for line in head.splitlines():
        name, _, value = line.partition(":")
        if name.strip().lower() == "etag":
            return value.strip()
    sys.exit("bench: the server sent no ETag, so nothing can be resumed")


def tools(args, url, env, work, package, size):
    """(name, command, output path, preparation, bytes fetched) of every tool, in the order of a round."""
    save = os.path.join(work, "app", "Tamrel_Internal.zip")
    runtime = os.path.join(work, "app", "_runtime")
    out = [] if args.no_curl else [("curl", ["curl", "--silent", "--show-error", "--http1.1", "--cacert", env["SSL_CERT_FILE"], "-H",
                     "Accept-Encoding: identity", "-o", os.path.join(work, "curl.out"), url],
            os.path.join(work, "curl.out"), None, size)]
    aria2_out = os.path.join(work, "aria2.out")

    def aria2(n, start):
        return ["aria2c", "-x%d" % n, "-s%d" % n, "-k25M", "--ca-certificate=" + env["SSL_CERT_FILE"],
                "--quiet=true", start, "--auto-file-renaming=false", "--dir=" + work, "--out=aria2.out", url]
    for n in args.aria2:
        out.append(("aria2 -x%d" % n, aria2(n, "--allow-overwrite=true"), aria2_out, None, size))
    resume = resume_from_half(package, size, url, package_tag(url, env), save) if args.resume else None
    if resume:
        # aria2 resuming the same half, for a like-for-like reference: a resumed run pays its
        # handshakes and slow start on half the bytes. Without a control file, --continue takes the
        # file's length as done (--allow-overwrite would start it over).
        for n in args.aria2:
            out.append(("aria2 -x%d resumed" % n, aria2(n, "--continue=true"), aria2_out,
                        first_half(package, size, aria2_out), size - size // 2))
    for n in args.requests:
        command = [args.driver, "--transfer-only", "--requests", str(n), url, save, runtime]
        out.append(("launcher %d" % n, command, save, None, size))
        if resume:
            out.append(("resumed %d" % n, command, save, resume, size - size // 2))
    for label, driver, n in args.other:
        command = [driver, "--transfer-only", "--requests", str(n), url, save, runtime]
        out.append(("%s %d" % (label, n), command, save, None, size))
        if resume:
            out.append(("%s resumed %d" % (label, n), command, save, resume, size - size // 2))
    return out


def measure_link(args, link, env, package, size, work):
    url = "https://%s:%d/package.zip" % (ADDRESS, link.port)
    os.makedirs(os.path.join(work, "app"), exist_ok=True)
    order = tools(args, url, env, work, package, size)
    times = {name: [] for name, _, _, _, _ in order}
    fetched = {name: count for name, _, _, _, count in order}
    shakes = {}
    link.requests()
    for _ in range(args.rounds):
        for name, command, output, prepare, _ in order:
            save = os.path.join(work, "app", "Tamrel_Internal.zip")
            for path in (output, save, save + ".meta.json", output + ".aria2"):
                if os.path.exists(path):
                    os.remove(path)
            if prepare:
                prepare()
            started = time.time()
            if args.timeline:
                samples, base = [], received_bytes()
                seconds = timed(command, env, lambda t: samples.append((t, received_bytes() - base)))
                if seconds is not None:
                    print_timeline(name, samples)
            else:
                seconds = timed(command, env)
            served = link.requests()
            if args.timeline and seconds is not None and name != "curl":
                print_requests(served, started)
            if seconds is not None and not filecmp.cmp(output, package, shallow=False):
                sys.exit("bench: %s's output differs from the package" % name)
            times[name].append(seconds)
            shakes[name] = handshakes(served)
    rates = {}
    for name, ts in times.items():
        good = [t for t in ts if t is not None]
        rates[name] = fetched[name] / statistics.median(good) / 1e6 if good else float("nan")
    return rates, times, shakes


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--size-mib", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--links", default="40:100,75:200", help="one-way delay ms : rate Mbit/s, ...")
    parser.add_argument("--requests", default="6,4", help="requests in flight for the driver, ...")
    parser.add_argument("--aria2", default="4,8", help="connections for aria2c, ... (empty: none)")
    parser.add_argument("--other", action="append", default=[],
                        help="LABEL=DRIVER[:N]: another driver build, N in flight (default 4)")
    parser.add_argument("--server", choices=sorted(SERVERS), default="download-host")
    parser.add_argument("--wanem", default=WANEM, help="the link emulator (default: %(default)s)")
    parser.add_argument("--timeline", action="store_true", help="print where each run's time went")
    parser.add_argument("--resume", action="store_true",
                        help="also each driver resuming from half (the archive's first half and its record)")
    parser.add_argument("--loss", type=float, default=0.0, help="percent of packets the link drops at random")
    parser.add_argument("--no-curl", action="store_true", help="leave curl's one GET out (shorter rounds)")
    parser.add_argument("--congestion", default="", help="the server's TCP congestion control (e.g. cubic)")
    args = parser.parse_args()
    args.driver = os.path.join(os.path.abspath(args.build), "bin", "orvessa-install-driver")
    args.requests = [int(n) for n in args.requests.split(",") if n]
    args.aria2 = [int(n) for n in args.aria2.split(",") if n]
    others = []
    for other in args.other:
        label, _, path = other.partition("=")
        n = 4
        head, colon, tail = path.rpartition(":")
        if colon and tail.isdigit():
            path, n = head, int(tail)
        others.append((label, os.path.abspath(path), n))
    args.other = others
    for driver in ([args.driver] if args.requests else []) + [path for _, path, _ in others]:
        if not os.access(driver, os.X_OK):
            sys.exit("bench: build the driver first (%s)" % driver)
    if args.no_curl and not args.aria2:
        sys.exit("bench: with --no-curl, aria2 is the reference (--aria2)")
    if args.aria2 and not shutil.which("aria2c"):
        sys.exit("bench: aria2c is missing (Debian package aria2)")
    if not os.path.isfile(args.wanem):
        sys.exit("bench: no link emulator at %s (--wanem)" % args.wanem)
    if os.geteuid() != 0:
        sys.exit("bench: needs root (network namespace and TUN devices)")

    # A stopped run still takes down the emulator, nginx and the temporary directory.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("bench: stopped"))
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
        for link_arg in args.links.split(","):
            delay_ms, rate_mbit = (float(x) for x in link_arg.split(":"))
            link = Link(args.wanem, delay_ms, rate_mbit, os.path.join(work, "nginx-%s" % link_arg.replace(":", "-")),
                        cert, key, root, args.server, args.loss, args.congestion)
            loads = [load()]
            try:
                rates, raw, shakes = measure_link(args, link, env, package, size, work)
            finally:
                link.close()
            loads.append(load())
            table.append((delay_ms, rate_mbit, rates, raw, shakes, loads))

        names = list(table[0][2].keys())
        reference = "aria2 -x%d" % args.aria2[0] if args.aria2 else "curl"
        print()
        print("%d MiB over TLS (%s) through the link emulator, median of %d rounds: MB/s (10^6 bytes), "
              "fraction of the line rate, ratio to %s" % (args.size_mib, args.server, args.rounds, reference))
        print("%-22s" % "link (RTT, rate)" + "".join("%24s" % n for n in names))
        for delay_ms, rate_mbit, rates, _, _, _ in table:
            line = rate_mbit * 1e6 / 8 / 1e6
            cells = ["%.1f  %.2f  %.2fx" % (rates[n], rates[n] / line, rates[n] / rates[reference]) for n in names]
            print("%-22s" % ("%g ms, %g Mbit/s" % (2 * delay_ms, rate_mbit)) + "".join("%24s" % c for c in cells))
        for delay_ms, _, rates, raw, shakes, loads in table:
            to_curl = "; ratio to curl " + ", ".join(
                "%s %.2fx" % (n, rates[n] / rates["curl"]) for n in names) if "curl" in rates else ""
            print("at %g ms: load %s -> %s%s" % (2 * delay_ms, loads[0], loads[1], to_curl))
            resumed_reference = reference + " resumed"
            if resumed_reference in rates:
                print("  resumed, ratio to %s: %s" % (resumed_reference, ", ".join(
                    "%s %.2fx" % (n, rates[n] / rates[resumed_reference]) for n in names if "resumed" in n)))
            print("  TLS handshakes of the last round (full/resumed): %s" % ", ".join(
                "%s %d/%d" % (n, *shakes[n]) for n in names))
            print("  rounds (wall s, None: failed): %s" % {
                n: [round(t, 2) if t is not None else None for t in ts] for n, ts in raw.items()})
        print("goal (1 GiB, fresh and resumed): >= 1.05x aria2 -x4 at 150 ms / 200 Mbit/s, >= aria2 at "
              "80 ms / 100 Mbit/s, and no round below 0.95x aria2's median")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
