#include "installer/download_thread.h"

#include "installer/archive_phase.h"
#include "installer/progress.h"
#include "installer/response_head.h"
#include "installer/resume_record.h"
#include "startup/console_log.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <exception>
#include <memory>

namespace orvessa {

namespace {

const QString USER_AGENT = QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                                          "(KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36");
const QString CANCELLED_TEXT = QStringLiteral("Descarga cancelada por el usuario.");

// Seconds on a steady clock: progress intervals must not jump with the wall clock.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double to_mb(qint64 bytes) {
    return static_cast<double>(bytes) / 1048576.0;
}

} // namespace

DownloadThread::DownloadThread(QString download_url, QString save_path, QString extract_dir, QObject* parent)
    : QThread(parent), download_url(std::move(download_url)), save_path(std::move(save_path)),
      extract_dir(std::move(extract_dir)) {}

void DownloadThread::_cleanup_failed_install() {
    if (QFile::exists(save_path))
        QFile::remove(save_path);
    if (QFile::exists(meta_path()))
        QFile::remove(meta_path());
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
        // A run killed while extracting leaves its staging folder; it is of no use to this one.
        remove_staging_leftovers(extract_dir);
        const ResumeStart start = _resume_decision();
        if (!start.ok) {
            _fail(start.error);
            return;
        }
        if (!start.complete && !_transfer(start.downloaded_bytes))
            return;
        if (settings.stop_after_transfer) {
            _finish(true, QStringLiteral("Descarga completada (sin verificar ni extraer)."));
            return;
        }
        _verify_and_extract();
    } catch (const std::exception& error) {
        if (!finished_emitted)
            _fail(QStringLiteral("Error inesperado al instalar los componentes: %1. Intenta de nuevo.")
                      .arg(QString::fromLocal8Bit(error.what())));
    } catch (...) {
        if (!finished_emitted)
            _fail(QStringLiteral(
                "Error inesperado al instalar los componentes: error desconocido. Intenta de nuevo."));
    }
}

DownloadThread::ResumeStart DownloadThread::_resume_decision() {
    ResumeStart start;
    // One stat: existence and size come from the same look at the file.
    const QFileInfo archive(save_path);
    if (archive.exists()) {
        if (!archive.isFile()) {
            start.ok = false;
            start.error = QStringLiteral("Error inesperado al instalar los componentes: %1 no es un archivo. "
                                         "Intenta de nuevo.")
                              .arg(save_path);
            return start;
        }
        start.downloaded_bytes = archive.size();
    }
    if (start.downloaded_bytes <= 0) {
        start.downloaded_bytes = 0;
        return start;
    }

    etag.reset();
    std::optional<qint64> recorded_total;
    QFile record_file(meta_path());
    if (record_file.open(QIODevice::ReadOnly)) {
        const ResumeRecord record = decode_resume_record(record_file.readAll(), download_url);
        if (record.url_matches) {
            etag = record.etag;
            recorded_total = record.total_bytes;
        }
    }
    record_file.close();

    if (!etag) {
        log_warn(QStringLiteral("No hay ETag de la descarga previa. Descartando ZIP parcial y "
                                "reiniciando desde cero por seguridad."));
        _cleanup_failed_install();
        start.downloaded_bytes = 0;
        return start;
    }
    if (!recorded_total || *recorded_total <= 0)
        return start;
    // The launcher may have ended after the last byte and before extraction: the package's size is
    // known only from the record, and asking the server for bytes past the end would only fail.
    if (start.downloaded_bytes == *recorded_total) {
        log_line(QStringLiteral("[LAUNCHER] El ZIP ya está completo (%1 bytes). Pasando a la verificación.")
                     .arg(start.downloaded_bytes));
        start.complete = true;
    } else if (start.downloaded_bytes > *recorded_total) {
        // More bytes than the package has: whatever wrote them, the archive cannot be the package.
        log_warn(QStringLiteral("El ZIP parcial (%1 bytes) es mayor que el paquete esperado (%2 bytes). "
                                "Descartándolo y reiniciando desde cero.")
                     .arg(start.downloaded_bytes)
                     .arg(*recorded_total));
        _cleanup_failed_install();
        etag.reset();
        start.downloaded_bytes = 0;
    }
    return start;
}

void DownloadThread::_write_resume_record(qint64 total_bytes) const {
    // Emptied, then written; a failure is ignored (the next run then starts from byte 0).
    QFile record(meta_path());
    if (record.open(QIODevice::WriteOnly | QIODevice::Truncate))
        record.write(encode_resume_record(download_url, total_bytes, etag));
}

void DownloadThread::_wait_before_retry() const {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.retry_wait_ms);
    while (!is_cancelled) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left.count(), 50)));
    }
}

bool DownloadThread::_transfer(qint64 downloaded_bytes) {
    const int max_retries = 10;
    int retries = 0;
    qint64 total_bytes = 0;
    double total_mb = 0.0;
    ProgressMeter meter(now_seconds(), downloaded_bytes);

    const auto finish_cancelled = [this] {
        _fail(CANCELLED_TEXT);
        return false;
    };

    while (retries < max_retries) {
        if (is_cancelled)
            return finish_cancelled();
        if (total_bytes > 0 && downloaded_bytes >= total_bytes)
            return true;

        if (downloaded_bytes > 0) {
            const QString mb = format_fixed(to_mb(downloaded_bytes), 1);
            log_line(QStringLiteral("[LAUNCHER] Pidiendo tramo desde byte %1 (%2 MB)...")
                         .arg(downloaded_bytes)
                         .arg(mb));
            emit status_signal(QStringLiteral("Descargando (%1 MB)...").arg(mb));
        } else {
            log_line(QStringLiteral("[LAUNCHER] Conectando a %1...").arg(download_url));
            emit status_signal(QStringLiteral("Conectando con el servidor de descargas..."));
        }

        QList<QByteArray> headers{
            "User-Agent: " + USER_AGENT.toLatin1(),
            "Range: " + range_header_value(downloaded_bytes, total_bytes, SEGMENT_SIZE),
        };
        if (etag && !etag->isEmpty())
            headers.append("If-Range: " + etag->toLatin1());
        headers.append("Accept-Encoding: identity");
        headers.append("Connection: close");

        const qint64 start_bytes = downloaded_bytes;
        bool restarted = false;
        std::unique_ptr<QFile> file;

        GetHandlers handlers;
        handlers.is_cancelled = [this] { return is_cancelled.load(); };
        handlers.on_head = [&](const ResponseHead& head) -> Outcome {
            const HeadDecision decision = interpret_head(head.status, head.headers, downloaded_bytes);
            if (!decision.ok)
                return Outcome::failure(decision.error);
            if (decision.restart) {
                if (downloaded_bytes > 0) {
                    log_warn(QStringLiteral("El archivo remoto cambió durante la descarga (ETag no "
                                            "coincide). Reiniciando desde cero con el archivo nuevo."));
                    emit status_signal(
                        QStringLiteral("El archivo se actualizó en el servidor. Reiniciando descarga..."));
                }
                downloaded_bytes = 0;
                meter.restart_from_zero();
                restarted = true;
            }
            total_bytes = decision.total_bytes;
            if (decision.etag)
                etag = decision.etag;
            total_mb = total_bytes > 0 ? to_mb(total_bytes) : 0.0;
            log_line(QStringLiteral("[LAUNCHER] Servidor respondió HTTP %1. Tamaño total: %2 MB")
                         .arg(head.status)
                         .arg(format_fixed(total_mb, 2)));

            // The file is emptied before the record can name a new package, so a crash in between
            // never pairs old bytes with a new tag. From byte 0 it is always emptied: a partial
            // archive whose deletion failed must not stay in front of the new bytes.
            file = std::make_unique<QFile>(save_path);
            const QIODevice::OpenMode mode =
                QIODevice::WriteOnly | QIODevice::Unbuffered |
                (downloaded_bytes == 0 ? QIODevice::Truncate : QIODevice::Append);
            if (!file->open(mode))
                return Outcome::failure(
                    QStringLiteral("no se pudo abrir %1: %2").arg(save_path, file->errorString()));
            if (total_bytes > 0)
                _write_resume_record(total_bytes);
            return Outcome::success();
        };
        handlers.on_block = [&](const char* data, qint64 size) -> Outcome {
            // Unbuffered: each block reaches the operating system before the next one is read.
            if (file->write(data, size) != size)
                return Outcome::failure(
                    QStringLiteral("no se pudo escribir %1: %2").arg(save_path, file->errorString()));
            downloaded_bytes += size;
            if (const auto report = meter.on_block(now_seconds(), downloaded_bytes, total_bytes, total_mb))
                emit progress_signal(report->percent, report->downloaded_mb, report->total_mb,
                                     report->speed_mbs, report->eta_str);
            return Outcome::success();
        };

        const GetResult result = https_get(download_url, headers, settings.limits, handlers);
        file.reset();
        if (result.kind == GetResult::Kind::cancelled)
            return finish_cancelled();

        QString error = result.error;
        if (result.kind == GetResult::Kind::completed) {
            const qint64 added = restarted ? downloaded_bytes : downloaded_bytes - start_bytes;
            if (added <= 0) {
                // Without this, an empty answer would be asked again at once, without end.
                error = QStringLiteral("el servidor no envió ningún byte");
            } else {
                if (total_bytes == 0) {
                    // A whole package whose length no header gave: its body ended normally, so its
                    // size is what arrived.
                    total_bytes = downloaded_bytes;
                    total_mb = to_mb(total_bytes);
                    _write_resume_record(total_bytes);
                }
                retries = 0;
                continue;
            }
        }

        ++retries;
        const QString err_msg = QStringLiteral("Conexión interrumpida: ") + error;
        log_warn(QStringLiteral("Intento %1/%2 falló: %3").arg(retries).arg(max_retries).arg(err_msg));
        if (retries < max_retries) {
            emit status_signal(QStringLiteral("Reconectando con el servidor... (Intento %1/%2)")
                                   .arg(retries)
                                   .arg(max_retries));
            _wait_before_retry();
            continue;
        }
        const QString err_final =
            QStringLiteral("Error durante la descarga: %1. Verifica tu conexión e intenta de nuevo.")
                .arg(error);
        _fail(err_final);
        return false;
    }
    return false;
}

} // namespace orvessa
