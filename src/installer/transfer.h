// The worker's second phase as a free function: the package brought into the archive in ranged
// HTTPS requests, several in flight at once, returning the outcome as a value. The worker adds the
// signals; the console lines of the transfer are written here.
#pragma once

#include "installer/https_get.h"
#include "installer/progress.h"
#include "startup/result.h"

#include <QString>

#include <functional>
#include <optional>

namespace orvessa {

// The most bytes asked for in one request (25 MiB).
inline constexpr qint64 SEGMENT_SIZE = 26214400;
// Requests in flight at once once the first answer has given the package's size. Several
// connections keep a long link busy where one TCP connection's window and slow start cannot.
inline constexpr int MAX_REQUESTS_IN_FLIGHT = 4;
// Consecutive failed attempts that end the run.
inline constexpr int MAX_RETRIES = 10;

struct TransferStart {
    QString download_url;
    QString save_path;
    qint64 downloaded_bytes = 0; // the archive's size, from the resume decision
    std::optional<QString> etag; // from the resume record
};

struct TransferSettings {
    ConnectionLimits limits;
    int retry_wait_ms = 2000;
    int requests_in_flight = MAX_REQUESTS_IN_FLIGHT;
};

// Called one at a time, but not always on the calling thread: blocks are written, and progress
// reported, on the request's own thread.
struct TransferHooks {
    std::function<void(const QString& status)> status;
    std::function<void(const ProgressReport& report)> progress;
    std::function<bool()> is_cancelled; // may be asked from any thread at any time
};

// Fetches the rest of the package into `start.save_path`. The archive only ever grows as a
// contiguous prefix of the package (a kill at any moment leaves a resumable file); ranges that
// arrive ahead of it wait in side files, which are gone when this returns. The resume record is
// written beside the archive whenever a response reveals the size. A failed transfer is
// `cancelled`, or `other` with the user's message (installer_text::download_failed).
Status transfer_package(const TransferStart& start, const TransferSettings& settings,
                        const TransferHooks& hooks);

} // namespace orvessa
