#!/usr/bin/env python3
"""A throwaway RFC 3161 timestamp server on loopback, for test-windows' signing check: each POSTed
TimeStampReq is answered by `openssl ts -reply` with a TSA certificate made for the run.

    throwaway_tsa.py DIR   (DIR holds tsa.pem, tsa.key and ca.pem)

Prints the port on its first line once it listens on 127.0.0.1; serves until killed.
"""

import http.server
import os
import subprocess
import sys
import tempfile

CONFIG = """[ tsa ]
default_tsa = throwaway
[ throwaway ]
serial = {dir}/tsa.serial
crypto_device = builtin
signer_cert = {dir}/tsa.pem
signer_key = {dir}/tsa.key
certs = {dir}/ca.pem
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def main():
    directory = os.path.abspath(sys.argv[1])
    config = os.path.join(directory, "tsa.cnf")
    with open(config, "w", encoding="utf-8") as out:
        out.write(CONFIG.format(dir=directory))

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            with tempfile.NamedTemporaryFile(dir=directory, suffix=".tsq") as request:
                request.write(query)
                request.flush()
                reply = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", request.name],
                                       capture_output=True)
            if reply.returncode != 0:
                self.send_error(500, reply.stderr.decode(errors="replace")[:200])
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply.stdout)))
            self.end_headers()
            self.wfile.write(reply.stdout)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
