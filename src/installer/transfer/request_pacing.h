// How fast one request reads and when the next one starts: its measured rate, the lead before the
// next range, and the pause that lets the last requests of a package end together.
#pragma once

#include <QtGlobal>

#include <chrono>

namespace orvessa {

// When a running range has fewer bytes than its lead left, the next range's request starts: its
// connection, TLS handshake and slow start overlap the end of the previous one instead of
// following it. The lead is what the running request receives, at its rate so far, in
// NEXT_REQUEST_LEAD_SETUPS times the time it took to its first byte (a new connection needs
// that time for its handshakes, and about twice as long again to open its window on a long
// link), never less than NEXT_REQUEST_LEAD_SHARE of a segment (4 MiB of 25) nor more than half.
inline constexpr double NEXT_REQUEST_LEAD_SHARE = 0.16;
inline constexpr double NEXT_REQUEST_LEAD_SETUPS = 3.0;
qint64 next_request_lead(qint64 received, double receiving_seconds, double setup_seconds,
                         qint64 segment_size);

// Once every byte has been asked for, the requests still running should end together: a server's
// congestion control can share the link unevenly for many seconds (equal ranges started together
// were seen ending 8 s apart), and a connection left alone at the end needs seconds to take the
// whole link. A request whose rest would take less than END_TOGETHER_AHEAD of the slowest one's
// reads more slowly: after each block it waits END_TOGETHER_SLOWDOWN of the block's time at its
// rate, at most END_TOGETHER_MAX_PAUSE_S, so that TCP hands its share to the others while the link
// is still full.
inline constexpr double END_TOGETHER_AHEAD = 0.75;
inline constexpr double END_TOGETHER_SLOWDOWN = 0.35;
inline constexpr double END_TOGETHER_MAX_PAUSE_S = 0.05;
// Seconds to wait after a block of `block` bytes arrived at `rate` bytes/s; 0 unless the request's
// rest (`seconds_left`) is ahead of the slowest one's.
double end_together_pause(double seconds_left, double slowest_seconds_left, qint64 block, double rate);

// A request that at its rate would still be receiving long after the rest of the package has
// arrived hands the rest of its range to a new request: a server's congestion control can leave
// one connection at a fraction of the others' rate for a minute (seen on an 80 ms link: 0.24 MB/s
// beside five at 2.5), alone at the end it needs seconds more to take the idle link while a new
// connection reaches it in about one, and before the end, at the archive's end, it holds the side
// files ahead of it until they reach their bound (32 segments) and the link idles.
//
// `horizon_s` is when the rest of the package, every byte not held apart from this request's,
// would have arrived at the run's rate (the others' longest rest was used before: two stragglers
// then shielded each other and were handed over one after the other), and `setup_s` how long a
// new request takes to receive at its share: its handshakes and slow start, NEXT_REQUEST_LEAD_SETUPS
// times the run's shortest time to an answer's head, at least
// HAND_OVER_MIN_SETUP_S (a fixed two seconds left a straggler alone for its last three on an
// 80 ms link; the time to a first 256 KiB block, used before, counts a starved connection's slow
// first block and kept a straggler from being found at all).
//
// Before every byte has been asked for, a request is behind when its rest would take more than
// HAND_OVER_BEHIND times the horizon and the setup together: the horizon is then the package's
// long rest, and only a request that would end long after the package qualifies. Once every byte
// has been asked for (`every_byte_asked`), the run ends when its slowest request does, and a
// request is behind when its rest would take longer than the horizon and HAND_OVER_BEHIND
// setups (the test of before, twice the horizon and the setup together, let the slowest request
// end up to a horizon and two setups after the others, alone on a link it cannot fill).
//
// A request behind keeps what it receives, at its rate, until the horizon and one setup have
// passed, and the rest goes to the new request if that is at least HAND_OVER_SHARE of a segment;
// the first HAND_OVER_MARGIN bytes after `next` always stay (a block being written). A rest too
// small to share that way goes whole: seen at the end of a package, connections receiving
// 0.1 MB/s held their last megabyte for four seconds. Once every byte has been asked for, such a
// rest goes whole as soon as it would take longer than the horizon and one setup: a new
// connection fetches it sooner. Returns the first byte handed over (`next` for the whole rest:
// the request stops, a new one asks for all of it), or 0 for none. `next` is the request's next
// byte, `end` its last.
inline constexpr double HAND_OVER_MIN_SETUP_S = 0.5;
inline constexpr double HAND_OVER_SHARE = 0.04;
inline constexpr double HAND_OVER_BEHIND = 2.0;
inline constexpr qint64 HAND_OVER_MARGIN = 2 * 262144;
qint64 hand_over_point(qint64 next, qint64 end, double rate, double horizon_s, double setup_s,
                       qint64 segment_size, bool every_byte_asked);

// A request's recent rate: bytes over intervals of RATE_INTERVAL_MS, each new interval averaged
// with the rate so far.
class RateMeter {
public:
    static constexpr int RATE_INTERVAL_MS = 250;
    using TimePoint = std::chrono::steady_clock::time_point;

    // `added`: the request's bytes so far, at `now`.
    void on_bytes(TimePoint now, qint64 added);
    // Bytes per second; 0 until one interval has passed.
    double rate() const { return measured; }

private:
    double measured = 0.0;
    TimePoint since{};
    qint64 added_since = 0;
};

} // namespace orvessa
