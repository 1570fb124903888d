// The worker's third phase: the archive phase (archive_phase.h) with its console lines, signals
// and outcome.
#include "base/console_log.h"
#include "installer/archive/archive_phase.h"
#include "installer/download_thread.h"
#include "installer/installer_texts.h"

namespace orvessa {

void DownloadThread::_verify_and_extract() {
    log_line(installer_text::VERIFYING_LOG);
    emit status_signal(installer_text::VERIFYING_STATUS);
    ArchiveHooks hooks;
    hooks.is_cancelled = [this] { return is_cancelled.load(); };
    hooks.verified = [this] {
        log_line(installer_text::VERIFIED_LOG);
        emit status_signal(installer_text::EXTRACTING_STATUS);
    };
    hooks.status = [this](const QString& status) { emit status_signal(status); };
    const Status outcome = run_archive_phase(save_path, extract_dir, hooks);
    if (!outcome) {
        _archive_failed(outcome.failure());
        return;
    }
    // Extracted: the archive and its record are of no further use, as after a failure.
    _cleanup_failed_install();
    log_line(installer_text::SUCCESS_LOG);
    _finish(true, installer_text::SUCCESS_MESSAGE);
}

void DownloadThread::_archive_failed(const Failure& failure) {
    switch (failure.kind) {
    case FailureKind::cancelled:
        // The archive proved sound as far as it was read and no main executable is in place: it
        // stays, with its record, for the next run to extract without downloading again.
        _fail(installer_text::EXTRACTION_CANCELLED);
        return;
    case FailureKind::target:
        // Every member proved sound; only the disk or the system failed (no space, access denied,
        // a file in use, a leftover that cannot be cleared). The archive stays, so the next attempt
        // verifies it again instead of downloading it.
        _fail(installer_text::archive_failure(failure));
        return;
    default:
        // The package itself is at fault (damaged, or names that cannot be installed): it goes, so
        // the next attempt downloads it again.
        _fail_and_clean_up(installer_text::archive_failure(failure));
        return;
    }
}

} // namespace orvessa
