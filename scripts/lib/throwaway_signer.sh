# Sourced by test-windows: a code-signing certificate made on the spot, so that the build's signing
# step runs (and is checked) on every test run without any real certificate.

# make_throwaway_signer DIR: a CA (DIR/ca.pem) and a code-signing certificate it issued, with its
# key and the CA in a password-protected PKCS#12 file, as a publisher's .pfx; exports the
# ORVESSA_SIGN_* variables that scripts/sign-windows reads. Nothing leaves DIR.
make_throwaway_signer() {
    local dir=$1
    mkdir -p "$dir"
    (
        cd "$dir"
        umask 077
        key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
        key ca.key
        openssl req -x509 -new -key ca.key -sha256 -days 2 -subj "/CN=Orvessa Throwaway Signing CA" \
            -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
            -out ca.pem 2>/dev/null
        key signer.key
        openssl req -new -key signer.key -subj "/CN=Orvessa Throwaway Publisher" -out signer.csr 2>/dev/null
        printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
            >signer.ext
        openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -sha256 \
            -extfile signer.ext -out signer.pem 2>/dev/null
        # The timestamp server's certificate, from the same CA.
        key tsa.key
        openssl req -new -key tsa.key -subj "/CN=Orvessa Throwaway Timestamps" -out tsa.csr 2>/dev/null
        printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n' \
            >tsa.ext
        openssl x509 -req -in tsa.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -sha256 \
            -extfile tsa.ext -out tsa.pem 2>/dev/null
        openssl rand -hex 16 >password
        openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -passout file:password \
            -out signer.p12
        rm -f signer.csr signer.ext signer.key tsa.csr tsa.ext ca.key
    )
    export ORVESSA_SIGN_CERT=$dir/signer.p12
    ORVESSA_SIGN_PASSWORD=$(cat "$dir/password")
    export ORVESSA_SIGN_PASSWORD
    unset ORVESSA_SIGN_KEY ORVESSA_SIGN_TIMESTAMP_URL
}

# start_throwaway_tsa DIR: an RFC 3161 timestamp server on loopback with DIR's TSA certificate
# (from make_throwaway_signer); exports ORVESSA_SIGN_TIMESTAMP_URL and sets TSA_PID.
start_throwaway_tsa() {
    local dir=$1 port=""
    python3 "$(dirname "${BASH_SOURCE[0]}")/throwaway_tsa.py" "$dir" >"$dir/tsa.port" &
    TSA_PID=$!
    for _ in $(seq 100); do
        port=$(head -n1 "$dir/tsa.port" 2>/dev/null || true)
        [ -n "$port" ] && break
        sleep 0.1
    done
    if [ -z "$port" ]; then
        echo "the throwaway timestamp server did not start" >&2
        return 1
    fi
    export ORVESSA_SIGN_TIMESTAMP_URL=http://127.0.0.1:$port
}

# verify_signed CA FILE...: every FILE carries a valid SHA-256 Authenticode signature from CA's
# chain, with a valid timestamp from CA's timestamp server.
verify_signed() {
    local ca=$1 file out
    shift
    for file in "$@"; do
        if ! out=$(osslsigncode verify -CAfile "$ca" -TSA-CAfile "$ca" -in "$file" 2>&1) ||
            ! grep -q "^Message digest algorithm *: SHA256" <<<"$out" ||
            ! grep -q "^Timestamp Server Signature verification: ok" <<<"$out"; then
            echo "$out" >&2
            echo "test-windows: $(basename "$file") is not signed as it should be" >&2
            return 1
        fi
    done
}
