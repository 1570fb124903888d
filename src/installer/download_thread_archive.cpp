// The worker's third phase: verification, extraction, outcome. The work itself is in archive_phase.
#include "installer/archive_phase.h"
#include "installer/download_thread.h"
#include "startup/console_log.h"

#include <QFile>

namespace orvessa {

void DownloadThread::_verify_and_extract() {
    log_line(archive_text::verifying_log());
    emit status_signal(archive_text::verifying_status());
    const ArchiveOutcome verified = verify_archive(save_path);
    if (!verified.ok()) {
        const QString err_msg = archive_text::failure_message(verified);
        log_line(QStringLiteral("[LAUNCHER ERROR] ") + err_msg);
        _cleanup_failed_install();
        emit finished_signal(false, err_msg);
        return;
    }
    log_line(archive_text::verified_log());
    emit status_signal(archive_text::extracting_status());
    extract_zip();
}

// Extracts, deletes the archive and the record, and reports the outcome with finished_signal.
void DownloadThread::extract_zip() {
    ExtractHooks hooks;
    hooks.status = [this](const QString& status) { emit status_signal(status); };
    hooks.is_cancelled = [this] { return is_cancelled.load(); };
    const ArchiveOutcome outcome = extract_archive(save_path, extract_dir, hooks);
    if (outcome.failure == ArchiveFailure::cancelled) {
        // The archive is complete and verified: it stays, with its record, for the next run to
        // extract without downloading again. No main executable was written yet.
        log_line(QStringLiteral("[LAUNCHER ERROR] ") + archive_text::cancelled_message());
        emit finished_signal(false, archive_text::cancelled_message());
        return;
    }
    if (!outcome.ok()) {
        const QString err_msg = archive_text::failure_message(outcome);
        log_line(QStringLiteral("[LAUNCHER ERROR] ") + err_msg);
        _cleanup_failed_install();
        emit finished_signal(false, err_msg);
        return;
    }
    if (QFile::exists(save_path))
        QFile::remove(save_path);
    if (QFile::exists(meta_path()))
        QFile::remove(meta_path());
    log_line(archive_text::success_log());
    emit finished_signal(true, archive_text::success_message());
}

} // namespace orvessa
