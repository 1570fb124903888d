# Sourced by the scripts that serve a package over HTTPS (demo, screenshots): nginx with TLS through
# tests/support/real_peer.py, with a certificate from tests/support/make_test_ca.sh.
_nginx_support=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tests/support" && pwd)

# make_test_ca DIR: the test CA (DIR/ca.pem) and a server certificate for localhost and 127.0.0.1.
make_test_ca() {
    bash "$_nginx_support/make_test_ca.sh" "$1"
}

# start_nginx WORK ROOT CA_DIR PORT [RATE]: nginx on 127.0.0.1:PORT serving the files of ROOT with
# CA_DIR's server certificate, each connection limited to RATE (e.g. 3m). Its configuration and logs
# go to WORK (access.log: one JSON object per request). Sets NGINX_PID: stopping that process stops
# nginx, also when the script is killed.
start_nginx() {
    local work=$1 root=$2 ca=$3 port=$4 rate=${5:-}
    local arguments=(nginx --work "$work" --root "$root" --cert "$ca/server.pem" --key "$ca/server.key"
        --port "$port")
    [ -n "$rate" ] && arguments+=(--limit-rate "$rate")
    mkdir -p "$work"
    python3 "$_nginx_support/real_peer.py" "${arguments[@]}" >"$work/peer.out" 2>&1 &
    NGINX_PID=$!
    for _ in $(seq 200); do
        grep -qs '^PORT ' "$work/peer.out" && return 0
        kill -0 "$NGINX_PID" 2>/dev/null || break
        sleep 0.1
    done
    echo "nginx did not start on port $port:" >&2
    cat "$work/peer.out" "$work/nginx.stderr" "$work/error.log" >&2 2>/dev/null || true
    return 1
}

# stop_nginx: ends the nginx start_nginx started, if any, and waits until it is gone.
stop_nginx() {
    if [ -n "${NGINX_PID:-}" ]; then
        kill "$NGINX_PID" 2>/dev/null || true
        wait "$NGINX_PID" 2>/dev/null || true
        NGINX_PID=""
    fi
}
