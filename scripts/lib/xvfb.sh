# Sourced by the scripts that show windows without a display (demo, screenshots, test-windows).

# start_xvfb WIDTHxHEIGHTxDEPTH [LOG]: an X server on a display nobody else uses (Xvfb picks it and
# writes its number to fd 3 once it accepts connections); exports DISPLAY and sets XVFB_PID.
start_xvfb() {
    local screen=$1 log=${2:-/dev/null} display_file
    display_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$display_file" >"$log" 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 100); do
        [ -s "$display_file" ] && break
        sleep 0.1
    done
    if [ ! -s "$display_file" ]; then
        rm -f "$display_file"
        echo "Xvfb did not start" >&2
        return 1
    fi
    export DISPLAY=:$(head -n1 "$display_file")
    rm -f "$display_file"
}

# stop_xvfb: ends the server start_xvfb started, if any.
stop_xvfb() {
    if [ -n "${XVFB_PID:-}" ]; then
        kill "$XVFB_PID" 2>/dev/null || true
        wait "$XVFB_PID" 2>/dev/null || true
        XVFB_PID=""
    fi
}
