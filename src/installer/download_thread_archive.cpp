// The worker's third phase: the staged pass (verification), the placing (extraction), outcome.
// The work itself is in archive_phase.
#include "installer/archive_phase.h"
#include "installer/download_thread.h"
#include "installer/installer_texts.h"
#include "startup/console_log.h"

namespace orvessa {

void DownloadThread::_verify_and_extract() {
    log_line(installer_text::verifying_log());
    emit status_signal(installer_text::verifying_status());
    StageSettings settings;
    settings.is_cancelled = [this] { return is_cancelled.load(); };
    StagedArchive staged = stage_archive(save_path, extract_dir, settings);
    if (!staged.outcome) {
        _archive_failed(staged.outcome.failure());
        return;
    }
    log_line(installer_text::verified_log());
    emit status_signal(installer_text::extracting_status());
    extract_zip(staged);
}

// Moves the staged files into place, deletes the archive and the record, and reports the outcome
// with finished_signal.
void DownloadThread::extract_zip(StagedArchive& staged) {
    ExtractHooks hooks;
    hooks.status = [this](const QString& status) { emit status_signal(status); };
    hooks.is_cancelled = [this] { return is_cancelled.load(); };
    const Status placed = place_staged(staged, hooks);
    if (!placed) {
        _archive_failed(placed.failure());
        return;
    }
    // Extracted: the archive and its record are of no further use, as after a failure.
    _cleanup_failed_install();
    log_line(installer_text::success_log());
    _finish(true, installer_text::success_message());
}

void DownloadThread::_archive_failed(const Failure& failure) {
    switch (failure.kind) {
    case FailureKind::cancelled:
        // The archive proved sound as far as it was read and no main executable is in place: it
        // stays, with its record, for the next run to extract without downloading again.
        _fail(installer_text::extraction_cancelled());
        return;
    case FailureKind::target:
        // Every member proved sound; only the runtime side failed (disk full, access denied, a
        // file in use). The archive stays, so the next attempt verifies it again instead of
        // downloading it.
        _fail(installer_text::archive_failure(failure));
        return;
    default:
        _fail_and_clean_up(installer_text::archive_failure(failure));
        return;
    }
}

} // namespace orvessa
