#include "installer/download_thread.h"

#include "base/console_log.h"
#include "base/plain_files.h"
#include "installer/archive/archive_phase.h"
#include "installer/folder_access.h"
#include "installer/installer_texts.h"
#include "installer/transfer/resume_record.h"
#include "installer/transfer/transfer.h"
#include "installer/transfer/transfer_files.h"

#include <QFile>
#include <QFileInfo>

#include <exception>

namespace orvessa {

DownloadThread::DownloadThread(QString download_url, QString save_path, QString extract_dir, QObject* parent)
    : QThread(parent), download_url(std::move(download_url)), save_path(std::move(save_path)),
      extract_dir(std::move(extract_dir)) {}

void DownloadThread::_cleanup_failed_install() {
    // QFile::remove deletes a link itself, never what it points to.
    QFile::remove(save_path);
    QFile::remove(meta_path());
    remove_side_files(save_path);
}

void DownloadThread::_finish(bool success, const QString& message) {
    if (finished_emitted)
        return;
    finished_emitted = true;
    emit finished_signal(success, message);
}

void DownloadThread::_fail(const QString& message) {
    log_error(message);
    _finish(false, message);
}

void DownloadThread::_fail_and_clean_up(const QString& message) {
    log_error(message);
    _cleanup_failed_install();
    _finish(false, message);
}

void DownloadThread::run() {
    try {
        if (const Status folder = check_folder_writable(QFileInfo(save_path).absolutePath()); !folder)
            return _fail(folder.failure().message);
        // A run killed while extracting leaves its staging folder; it is of no use to this one.
        // A failure to clear it shows again, and ends the run, when the archive phase stages.
        (void)remove_staging_leftovers(extract_dir);
        const Result<ResumeStart> start = _resume_decision();
        if (!start) {
            _fail(start.failure().message);
            return;
        }
        if (start->complete)
            remove_side_files(save_path); // what a killed run left; the transfer removes them otherwise
        else if (!_transfer(*start))
            return;
        if (settings.stop_after_transfer) {
            _finish(true, installer_text::TRANSFER_ONLY_DONE);
            return;
        }
        _verify_and_extract();
    } catch (const std::exception& error) {
        if (!finished_emitted)
            _fail(installer_text::unexpected_error(QString::fromLocal8Bit(error.what())));
    } catch (...) {
        if (!finished_emitted)
            _fail(installer_text::unexpected_error(QStringLiteral("error desconocido")));
    }
}

Result<DownloadThread::ResumeStart> DownloadThread::_resume_decision() {
    ResumeStart start;
    // A link planted at the archive's or the record's name is never followed: it goes, and the
    // run starts as if nothing were there.
    remove_planted_link(save_path);
    remove_planted_link(meta_path());
    // One stat: existence and size come from the same look at the file.
    const QFileInfo archive(save_path);
    if (archive.exists()) {
        if (!archive.isFile())
            return Failure::other(installer_text::not_a_file(save_path));
        start.downloaded_bytes = archive.size();
    }
    // Ranges that arrived ahead of the archive are worth the record's tag even when the archive
    // itself is still empty.
    const bool side_files = !find_side_files(save_path).empty();
    if (start.downloaded_bytes <= 0 && !side_files) {
        start.downloaded_bytes = 0;
        return start;
    }

    QFile record_file;
    if (open_plain_file(record_file, meta_path(), PlainOpen::read).ok()) {
        const ResumeRecord record = decode_resume_record(record_file.readAll(), download_url);
        if (record.url_matches) {
            start.etag = record.etag;
            start.recorded_total = record.total_bytes;
        }
    }
    record_file.close();

    if (!start.etag) {
        log_warn(installer_text::NO_ETAG_LOG);
        _cleanup_failed_install();
        start.downloaded_bytes = 0;
        start.recorded_total.reset();
        return start;
    }
    const std::optional<qint64> recorded_total = start.recorded_total;
    if (!recorded_total || *recorded_total <= 0)
        return start;
    // The launcher may have ended after the last byte and before extraction: the package's size is
    // known only from the record, and asking the server for bytes past the end would only fail.
    if (start.downloaded_bytes == *recorded_total) {
        log_line(installer_text::already_complete_log(start.downloaded_bytes));
        start.complete = true;
    } else if (start.downloaded_bytes > *recorded_total) {
        // More bytes than the package has: whatever wrote them, the archive cannot be the package.
        log_warn(installer_text::oversized_archive_log(start.downloaded_bytes, *recorded_total));
        _cleanup_failed_install();
        start.etag.reset();
        start.recorded_total.reset();
        start.downloaded_bytes = 0;
    }
    return start;
}

bool DownloadThread::_transfer(const ResumeStart& resume) {
    const TransferStart start{download_url, save_path, resume.downloaded_bytes, resume.etag,
                              resume.recorded_total};
    TransferHooks hooks;
    hooks.status = [this](const QString& message) { emit status_signal(message); };
    hooks.progress = [this](const ProgressReport& report) {
        emit progress_signal(report.percent, report.downloaded_mb, report.total_mb, report.speed_mbs,
                             report.eta_str);
    };
    hooks.is_cancelled = [this] { return is_cancelled.load(); };
    hooks.waits = settings.on_wait;
    const Status done = transfer_package(start, settings, hooks);
    if (!done) {
        _fail(done.failure().kind == FailureKind::cancelled ? installer_text::DOWNLOAD_CANCELLED
                                                            : done.failure().message);
        return false;
    }
    return true;
}

} // namespace orvessa
