// The installer worker: resume decision, segmented HTTPS transfer, archive check and extraction.
#pragma once

#include "base/layout.h"
#include "installer/transfer/https_get.h"
#include "installer/transfer/transfer.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <optional>

namespace orvessa {

class DownloadThread : public QThread {
    Q_OBJECT

public:
    DownloadThread(QString download_url, QString save_path, QString extract_dir, QObject* parent = nullptr);

    const QString download_url;
    const QString save_path;
    const QString extract_dir;
    // Set by the GUI thread, read by the worker before each request, block and member.
    std::atomic_bool is_cancelled{false};

    // Knobs for tests and benchmarks; the launcher always runs with the defaults.
    struct TransferSettings : orvessa::TransferSettings {
        // Test and benchmark seam, never set by the launcher: end the run with
        // finished_signal(true, ...) once the archive is complete, without the verification and
        // extraction phase, so that the transfer can be checked and timed on its own.
        bool stop_after_transfer = false;
        // Test seam: told each wait the transfer sets itself (after a failed attempt or a refused
        // extra request), on the worker's or a request's thread.
        std::function<void(Millis wait)> on_wait;
    };
    // Call before start().
    void set_transfer_settings(const TransferSettings& value) { settings = value; }

signals:
    void progress_signal(int percent, double downloaded_mb, double total_mb, double speed_mbs,
                         const QString& eta_str);
    void status_signal(const QString& message);
    void finished_signal(bool success, const QString& message);

protected:
    void run() override;

private:
    // ZIP_META_PATH: the resume record beside save_path.
    QString meta_path() const { return resume_record_path(save_path); }

    // Deletes save_path, then the resume record, then the side files; each failure ignored on its own.
    void _cleanup_failed_install();

    // Third phase: verification and extraction into extract_dir in one archive phase, then the
    // archive and the record deleted; the outcome through _finish.
    void _verify_and_extract();
    // A failed archive phase: the archive and record are deleted unless it proved sound and only
    // the disk or the system failed.
    void _archive_failed(const Failure& failure);

    // First phase: the byte count and tag to continue from, or the failure that ends the run.
    struct ResumeStart {
        qint64 downloaded_bytes = 0;
        std::optional<QString> etag;          // the recorded tag, when the bytes on disk are kept
        std::optional<qint64> recorded_total; // the record's size of the package, when it names it
        bool complete = false;                // the archive already holds the whole package
    };
    Result<ResumeStart> _resume_decision();
    // Second phase (transfer_package): true once the archive is complete; otherwise
    // finished_signal was emitted.
    bool _transfer(const ResumeStart& start);
    // Every outcome goes through here: finished_signal is emitted once per run, later calls are ignored.
    void _finish(bool success, const QString& message);
    // The error line (log_error), then the failed outcome.
    void _fail(const QString& message);
    // As _fail, with the archive and its record deleted in between.
    void _fail_and_clean_up(const QString& message);

    TransferSettings settings;
    bool finished_emitted = false;
};

} // namespace orvessa
