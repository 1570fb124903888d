#!/usr/bin/env bash
# Generates a throw-away test CA and two server certificates in DIR (created when missing):
#   ca.pem                      the CA certificate: trust it with SSL_CERT_FILE=DIR/ca.pem
#   server.pem / server.key     for 127.0.0.1, ::1, localhost and each further ADDRESS (an IP address)
#   wronghost.pem / wronghost.key  signed by the same CA, but only for wrong.invalid
# Usage: make_test_ca.sh DIR [ADDRESS...]
# EC P-256 keys keep generation fast; nothing is read from or written to the network.
set -euo pipefail
dir=${1:?usage: make_test_ca.sh DIR [ADDRESS...]}
shift
server_names="IP:127.0.0.1,IP:::1,DNS:localhost"
for address in "$@"; do server_names+=",IP:$address"; done
mkdir -p "$dir"
cd "$dir"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

key ca.key
openssl req -x509 -new -key ca.key -sha256 -days 2 -subj "/CN=Orvessa Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out ca.pem 2>/dev/null

issue() { # name, subjectAltName
    key "$1.key"
    openssl req -new -key "$1.key" -subj "/CN=$1" -out "$1.csr" 2>/dev/null
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$2" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -sha256 \
        -extfile "$1.ext" -out "$1.pem" 2>/dev/null
    rm -f "$1.csr" "$1.ext"
}
issue server "$server_names"
issue wronghost "DNS:wrong.invalid"
