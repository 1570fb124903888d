#!/usr/bin/env python3
"""Benchmark of the segmented transfer against the curl command-line tool, same data, same run.

    bench/transfer/run.py [--build build] [--size-mib 1024] [--rounds 3]

A generated package (1 GiB by default) is served by nginx over TLS on loopback with the test CA.
Measured, alternately and --rounds times each:
  - orvessa-install-driver --transfer-only: the worker's resume decision and transfer
    (25 MiB ranges, If-Range, one TLS connection per range, up to six ranges in flight with the
    early ones in side files, 256 KiB blocks written and flushed);
    the verification and extraction phase is left out so that both sides do the same work;
  - curl: one process fetching the same file with the same 25 MiB ranges, one connection per range
    ("Connection: close"), identity encoding, appended to one output file.
Figures: wall-clock throughput (MB = 10^6 bytes), CPU seconds (user + system) and peak RSS of the
process, medians over the rounds; then the driver's peak RSS on a 64 MiB package, for the bound
"peak RSS within 16 MiB of the 64 MiB run". Both outputs are checked byte for byte.
Everything lives in a temporary directory that is deleted at the end.
"""

import argparse
import filecmp
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
SUPPORT = os.path.join(SOURCE, "tests", "support")
SEGMENT = 26214400


def make_package(path, size):
    # Random bytes: nothing compresses, and both sides see the same file.
    with open(path, "wb") as out:
        block = os.urandom(1 << 20)
        left = size
        index = 0
        while left > 0:
            n = min(left, len(block))
            out.write(block[:n] if index % 2 == 0 else block[::-1][:n])
            left -= n
            index += 1


def measure(command, env, stdout=subprocess.DEVNULL):
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=stdout, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit("bench: %s failed with %d" % (command[0], process.returncode))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0  # s, s, MiB


def curl_command(url, size, ca):
    command = ["curl", "--silent", "--show-error", "--http1.1", "--cacert", ca]
    first = True
    for start in range(0, size, SEGMENT):
        end = min(start + SEGMENT, size) - 1
        if not first:
            command += ["--next", "--silent", "--show-error", "--http1.1", "--cacert", ca]
        command += ["-H", "Accept-Encoding: identity", "-H", "Connection: close", "-r", "%d-%d" % (start, end), url]
        first = False
    return command


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    driver = os.path.join(os.path.abspath(args.build), "bin", "orvessa-install-driver")
    if not os.access(driver, os.X_OK):
        sys.exit("bench: build the driver first (%s)" % driver)

    work = tempfile.mkdtemp(prefix="orvessa-bench-transfer-")
    nginx = None
    try:
        ca_dir = os.path.join(work, "ca")
        subprocess.run(["bash", os.path.join(SUPPORT, "make_test_ca.sh"), ca_dir], check=True)
        root = os.path.join(work, "www")
        os.makedirs(root)
        size = args.size_mib * 1048576
        make_package(os.path.join(root, "package.zip"), size)
        make_package(os.path.join(root, "small.zip"), 64 * 1048576)

        nginx = subprocess.Popen([sys.executable, os.path.join(SUPPORT, "real_peer.py"), "nginx",
                                  "--cert", os.path.join(ca_dir, "server.pem"),
                                  "--key", os.path.join(ca_dir, "server.key"),
                                  "--root", root, "--work", os.path.join(work, "nginx")],
                                 stdout=subprocess.PIPE, text=True)
        port = int(nginx.stdout.readline().split()[1])
        url = "https://127.0.0.1:%d/package.zip" % port

        env = dict(os.environ)
        for name in ("https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(name, None)
        env["SSL_CERT_FILE"] = os.path.join(ca_dir, "ca.pem")
        app = os.path.join(work, "app")
        os.makedirs(app)
        save = os.path.join(app, "Tamrel_Internal.zip")
        curl_out = os.path.join(work, "curl.out")

        def run_driver(target):
            for path in (save, save + ".meta.json"):
                if os.path.exists(path):
                    os.remove(path)
            return measure([driver, "--transfer-only", target, save, os.path.join(app, "_runtime")], env)

        def run_curl():
            if os.path.exists(curl_out):
                os.remove(curl_out)
            with open(curl_out, "wb") as out:
                return measure(curl_command(url, size, env["SSL_CERT_FILE"]), env, stdout=out)

        results = {"driver": [], "curl": []}
        for _ in range(args.rounds):
            results["driver"].append(run_driver(url))
            results["curl"].append(run_curl())
        package = os.path.join(root, "package.zip")
        if not filecmp.cmp(save, package, shallow=False) or not filecmp.cmp(curl_out, package, shallow=False):
            sys.exit("bench: an output differs from the package")
        small = run_driver("https://127.0.0.1:%d/small.zip" % port)

        def median(name, index):
            return statistics.median(r[index] for r in results[name])

        print("transfer of %d MiB from nginx over loopback TLS, 25 MiB ranges, median of %d rounds"
              % (args.size_mib, args.rounds))
        print("%-26s %12s %12s %14s" % ("", "MB/s", "CPU s", "peak RSS MiB"))
        for name in ("driver", "curl"):
            wall = median(name, 0)
            print("%-26s %12.1f %12.2f %14.1f" % ("orvessa-install-driver" if name == "driver" else "curl " +
                                                   subprocess.run(["curl", "--version"], capture_output=True,
                                                                  text=True).stdout.split()[1],
                                                   size / wall / 1e6, median(name, 1), median(name, 2)))
        print("%-26s %12.1f %12.2f %14.1f" % ("driver, 64 MiB package", 64 * 1048576 / small[0] / 1e6, small[1],
                                              small[2]))
        best = {name: (min(r[0] for r in results[name]), min(r[1] for r in results[name])) for name in results}
        print("best rounds: driver %.1f MB/s, %.2f CPU s; curl %.1f MB/s, %.2f CPU s (a shared machine's noise "
              "shows in the medians)" % (size / best["driver"][0] / 1e6, best["driver"][1],
                                         size / best["curl"][0] / 1e6, best["curl"][1]))
        throughput = median("curl", 0) / median("driver", 0)
        cpu = median("driver", 1) / median("curl", 1)
        rss = median("driver", 2) - small[2]
        print("driver/curl throughput: %.1f %% (target >= 95 %%)" % (100 * throughput))
        print("driver/curl CPU time:   %.2fx (target <= 1.1x)" % cpu)
        print("driver RSS, %d MiB minus 64 MiB package: %+.1f MiB (target <= 16 MiB)" % (args.size_mib, rss))
        print("rounds (wall s, CPU s, RSS MiB): driver %s; curl %s" % (
            [tuple(round(x, 2) for x in r) for r in results["driver"]],
            [tuple(round(x, 2) for x in r) for r in results["curl"]]))
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
