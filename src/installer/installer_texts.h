// The installer's user-facing texts: the worker's messages, status lines and console lines.
// Failure descriptions are made where the failure happens and only passed through here.
#pragma once

#include "base/result.h"

#include <QDir>
#include <QString>

namespace orvessa::installer_text {

// The worker as a whole.
inline QString unexpected_error(const QString& detail) {
    return QStringLiteral("Error inesperado al instalar los componentes: %1. Intenta de nuevo.").arg(detail);
}
inline QString not_a_file(const QString& path) {
    return unexpected_error(QStringLiteral("%1 no es un archivo").arg(path));
}
inline QString folder_not_writable(const QString& folder) {
    return QStringLiteral("No se puede escribir en la carpeta del launcher: %1. Mueve Orvessa a "
                          "una carpeta donde tengas permiso de escritura e intenta de nuevo.")
        .arg(QDir::toNativeSeparators(folder));
}
inline const QString DOWNLOAD_CANCELLED = QStringLiteral("Descarga cancelada por el usuario.");
inline const QString TRANSFER_ONLY_DONE = QStringLiteral("Descarga completada (sin verificar ni extraer).");

// The resume decision.
inline const QString NO_ETAG_LOG =
    QStringLiteral("No hay ETag de la descarga previa. Descartando ZIP parcial y "
                   "reiniciando desde cero por seguridad.");
inline QString already_complete_log(qint64 bytes) {
    return QStringLiteral("[LAUNCHER] El ZIP ya está completo (%1 bytes). Pasando a la verificación.")
        .arg(bytes);
}
inline QString oversized_archive_log(qint64 bytes, qint64 total_bytes) {
    return QStringLiteral("El ZIP parcial (%1 bytes) es mayor que el paquete esperado (%2 bytes). "
                          "Descartándolo y reiniciando desde cero.")
        .arg(bytes)
        .arg(total_bytes);
}

// The transfer.
inline QString connecting_log(const QString& url) {
    return QStringLiteral("[LAUNCHER] Conectando a %1...").arg(url);
}
inline const QString CONNECTING_STATUS = QStringLiteral("Conectando con el servidor de descargas...");
inline QString range_log(qint64 start, const QString& mb) {
    return QStringLiteral("[LAUNCHER] Pidiendo tramo desde byte %1 (%2 MB)...").arg(start).arg(mb);
}
inline QString downloading_status(const QString& mb) {
    return QStringLiteral("Descargando (%1 MB)...").arg(mb);
}
inline QString server_answered_log(int status, const QString& total_mb) {
    return QStringLiteral("[LAUNCHER] Servidor respondió HTTP %1. Tamaño total: %2 MB")
        .arg(status)
        .arg(total_mb);
}
inline const QString PACKAGE_CHANGED_LOG =
    QStringLiteral("El archivo remoto cambió durante la descarga (ETag no coincide). "
                   "Reiniciando desde cero con el archivo nuevo.");
inline const QString PACKAGE_CHANGED_STATUS =
    QStringLiteral("El archivo se actualizó en el servidor. Reiniciando descarga...");
// A second change of package in one run: a failed attempt's {error}.
inline const QString PACKAGE_CHANGED_AGAIN =
    QStringLiteral("el servidor respondió con otro paquete por segunda vez (ETag o tamaño distintos)");
inline QString attempt_failed_log(int retry, int max_retries, const QString& error) {
    return QStringLiteral("Intento %1/%2 falló: Conexión interrumpida: %3")
        .arg(retry)
        .arg(max_retries)
        .arg(error);
}
inline QString reconnecting_status(int retry, int max_retries) {
    return QStringLiteral("Reconectando con el servidor... (Intento %1/%2)").arg(retry).arg(max_retries);
}
inline QString download_failed(const QString& error) {
    return QStringLiteral("Error durante la descarga: %1. Verifica tu conexión e intenta de nuevo.")
        .arg(error);
}
// A 200 that cannot be the package (a network's login page): the failure's description.
inline QString page_instead_of_package(const QString& content_type) {
    return QStringLiteral("la red respondió con una página (%1) en lugar del paquete; si estás en la red "
                          "de un hotel, un aeropuerto o una oficina, inicia sesión en ella desde el "
                          "navegador")
        .arg(content_type.isEmpty() ? QStringLiteral("HTTP 200") : content_type);
}
// A response that ended having added less than a block while more was asked.
inline QString almost_nothing_received(qint64 bytes) {
    return QStringLiteral("el servidor envió solo %1 bytes y cerró la conexión").arg(bytes);
}
// The disk cannot hold the rest of the package (sizes in MB, one decimal).
inline QString disk_space_log(const QString& needed_mb, const QString& free_mb, const QString& folder) {
    return QStringLiteral("Espacio insuficiente en el disco: faltan %1 MB del paquete y hay %2 MB libres "
                          "en %3. La descarga continúa; libera espacio para completarla.")
        .arg(needed_mb, free_mb, QDir::toNativeSeparators(folder));
}
inline QString disk_space_status(const QString& needed_mb, const QString& free_mb) {
    return QStringLiteral("Espacio en disco insuficiente: se necesitan %1 MB y hay %2 MB libres. Libera "
                          "espacio para completar la descarga.")
        .arg(needed_mb, free_mb);
}
// The server refused an extra request while others were downloading.
inline QString connection_limit_log(int requests) {
    return QStringLiteral("El servidor limita las conexiones simultáneas; se usarán como máximo %1 a la vez.")
        .arg(requests);
}

// The archive phase.
inline const QString VERIFYING_LOG =
    QStringLiteral("[LAUNCHER] Descarga completada. Verificando integridad del ZIP...");
inline const QString VERIFYING_STATUS = QStringLiteral("Verificando integridad del archivo descargado...");
inline const QString VERIFIED_LOG =
    QStringLiteral("[LAUNCHER] Integridad verificada. Iniciando extracción de archivos en _runtime...");
inline const QString EXTRACTING_STATUS = QStringLiteral("Descomprimiendo archivos en _runtime...");
// Position `idx` (0-based) of `total`, as a whole percentage.
inline QString extraction_status(qsizetype idx, qsizetype total) {
    const int pct = static_cast<int>(static_cast<double>(idx) / static_cast<double>(total) * 100.0);
    return QStringLiteral("Descomprimiendo componentes... (%1%)").arg(pct);
}
inline const QString SUCCESS_MESSAGE = QStringLiteral("Instalación completada exitosamente.");
inline const QString SUCCESS_LOG = QStringLiteral("[LAUNCHER SUCCESS] Instalación completada exitosamente.");
inline const QString EXTRACTION_CANCELLED = QStringLiteral("Extracción cancelada por el usuario.");
// The user's message for a failed archive phase: a bad archive, or anything else.
inline QString archive_failure(const Failure& failure) {
    if (failure.kind == FailureKind::bad_archive)
        return QStringLiteral(
                   "El archivo descargado quedó corrupto y no se pudo extraer (%1). Se eliminó para "
                   "reintentar desde cero.")
            .arg(failure.message);
    return unexpected_error(failure.message);
}

} // namespace orvessa::installer_text
