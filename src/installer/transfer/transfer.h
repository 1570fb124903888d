// The worker's second phase as a free function: the package brought into the archive in ranged
// HTTPS requests, several in flight at once, returning the outcome as a value. The worker adds the
// signals; the console lines of the transfer are written here.
#pragma once

#include "base/result.h"
#include "installer/transfer/progress.h"
#include "installer/transfer/transfer_policy.h"

#include <QString>

#include <functional>
#include <optional>

namespace orvessa {

struct TransferStart {
    QString download_url;
    QString save_path;
    qint64 downloaded_bytes = 0;          // the archive's size, from the resume decision
    std::optional<QString> etag;          // from the resume record
    std::optional<qint64> recorded_total; // the record's "total_bytes", when it names this package
};

// Called one at a time and never while the transfer holds its lock, but not always on the calling
// thread: blocks are written, and progress reported, on the requests' own threads.
struct TransferHooks {
    std::function<void(const QString& status)> status;
    std::function<void(const ProgressReport& report)> progress;
    std::function<bool()> is_cancelled; // may be asked from any thread at any time
    // Each wait the transfer sets itself, after a failed attempt or a refused extra request (tests).
    std::function<void(Millis wait)> waits;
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
