// The worker's second phase as a free function: the package brought into the archive in ranged
// HTTPS requests, several in flight at once, returning the outcome as a value. The worker adds the
// signals; the console lines of the transfer are written here.
#pragma once

#include "base/result.h"
#include "installer/transfer/https_get.h"
#include "installer/transfer/progress.h"

#include <QString>

#include <functional>
#include <optional>

namespace orvessa {

// The most bytes asked for in one request (25 MiB).
inline constexpr qint64 SEGMENT_SIZE = 26214400;
// Requests in flight at once once the first answer has given the package's size. Several
// connections keep a long link busy where one TCP connection's window and slow start cannot. Six
// is what browsers open to one host, so download hosts are set up to accept it (and a host that
// accepts fewer lowers it); on the emulated long link six beat four, and eight gained nothing more.
inline constexpr int MAX_REQUESTS_IN_FLIGHT = 6;
// Consecutive failed attempts that end the run.
inline constexpr int MAX_RETRIES = 10;
// When a running range has fewer bytes than its lead left, the next range's request starts: its
// connection, TLS handshake and slow start overlap the end of the previous one instead of
// following it. The lead is what the running request receives, at its rate so far, in
// NEXT_REQUEST_LEAD_SETUPS times the time it took to its first byte (a new connection needs
// that time for its handshakes, and about twice as long again to open its window on a long
// link), never less than NEXT_REQUEST_LEAD_BYTES nor more than half a segment.
inline constexpr qint64 NEXT_REQUEST_LEAD_BYTES = 4 * 1048576;
inline constexpr double NEXT_REQUEST_LEAD_SETUPS = 3.0;
qint64 next_request_lead(qint64 received, double receiving_seconds, double setup_seconds);
// Once every byte has been asked for, the requests still running should end together: a server's
// congestion control can share the link unevenly for many seconds (equal ranges started together
// were seen ending 8 s apart), and a connection left alone at the end needs seconds to take the
// whole link. A request whose rest would take less than END_TOGETHER_AHEAD of the slowest one's
// reads more slowly: after each block it waits END_TOGETHER_SLOWDOWN of the block's time at its
// rate, at most END_TOGETHER_MAX_PAUSE_S, so that TCP hands its share to the others while the link
// is still full. Rates are measured over RATE_INTERVAL_MS and smoothed.
inline constexpr double END_TOGETHER_AHEAD = 0.75;
inline constexpr double END_TOGETHER_SLOWDOWN = 0.35;
inline constexpr double END_TOGETHER_MAX_PAUSE_S = 0.05;
inline constexpr int RATE_INTERVAL_MS = 250;
// Seconds to wait after a block of `block` bytes arrived at `rate` bytes/s; 0 unless the request's
// rest (`seconds_left`) is ahead of the slowest one's.
double end_together_pause(double seconds_left, double slowest_seconds_left, qint64 block, double rate);
// A response that ends having added less than this, while more was asked, is a failed attempt: a
// server answering a byte at a time must not make the run ask without end.
inline constexpr qint64 MIN_USEFUL_ANSWER = 262144;
// A request caught in a failed attempt's outage that has received nothing for this long no longer
// holds the run back: it is abandoned and its range asked again.
inline constexpr int QUIET_REQUEST_MS = 5000;
// Completed ranges needed, after a server refused an extra connection, before one more request
// is tried in flight; doubled at each further refusal.
inline constexpr int RAISE_LIMIT_AFTER = 4;

struct TransferStart {
    QString download_url;
    QString save_path;
    qint64 downloaded_bytes = 0;          // the archive's size, from the resume decision
    std::optional<QString> etag;          // from the resume record
    std::optional<qint64> recorded_total; // the record's "total_bytes", when it names this package
};

struct TransferSettings {
    ConnectionLimits limits;
    int retry_wait_ms = 2000;
    int requests_in_flight = MAX_REQUESTS_IN_FLIGHT;
    // A fresh package's first requests go out together, before any answer gives the size. Off
    // (tests that follow requests one by one), the first goes alone, as after a failed attempt.
    bool first_wave = true;
};

// Called one at a time, but not always on the calling thread: blocks are written, and progress
// reported, on the request's own thread.
struct TransferHooks {
    std::function<void(const QString& status)> status;
    std::function<void(const ProgressReport& report)> progress;
    std::function<bool()> is_cancelled; // may be asked from any thread at any time
};

// Fetches the rest of the package into `start.save_path`. The archive only ever grows as a
// contiguous prefix of the package; ranges that arrive ahead of it wait in side files. Side files
// that an earlier run left are adopted once the first answer confirms the recorded tag, and those
// of a run that does not finish stay for the next one. The resume record is written beside the
// archive whenever a response reveals the size. A failed transfer is `cancelled`, or `other` with
// the user's message (installer_text::download_failed).
Status transfer_package(const TransferStart& start, const TransferSettings& settings,
                        const TransferHooks& hooks);

} // namespace orvessa
