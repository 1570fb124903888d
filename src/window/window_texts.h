// Every text of the installer window and its session, in one place; the feature cards' own texts
// are in feature_cards.h. Symbols are written by code point.
#pragma once

#include <QString>

namespace orvessa::window_text {

// Symbols shown on their own.
inline const QString STAR = QStringLiteral("\u2B50");              // ⭐
inline const QString BOLT = QStringLiteral("\u26A1");              // ⚡
inline const QString DESKTOP = QStringLiteral("\U0001F5A5\uFE0F"); // 🖥️
inline const QString CROSS = QStringLiteral("\u2715");             // ✕
inline const QString SPEAKER = QStringLiteral("\U0001F5E3\uFE0F"); // 🗣️

// Frame and header, by mode.
inline const QString TITLE_INSTALL = QStringLiteral("\u2B50 Orvessa - Descarga de Componentes de IA");
inline const QString TITLE_UPDATE = QStringLiteral("\u26A1 Orvessa - Actualización de Componentes de IA");
inline const QString DESCRIPTION_INSTALL =
    QStringLiteral("Instalación de componentes de Inteligencia Artificial (Primera Ejecución)");
inline const QString DESCRIPTION_UPDATE =
    QStringLiteral("Descargando e instalando la última actualización de componentes");
inline const QString PRODUCT_NAME = QStringLiteral("Orvessa");
inline const QString SHORTCUT_TOOLTIP = QStringLiteral("Crear acceso directo en el escritorio");

// A feature card's two bubbles: the tag before the spoken line and before its subtitle.
inline const QString SPOKEN_TAG = QStringLiteral("\U0001F310 EN  ");
inline const QString TRANSLATED_TAG = QStringLiteral("\u26A1  ");

// Progress panel, before any report.
inline const QString STATUS_INITIAL = QStringLiteral("Iniciando descarga...");
inline const QString PERCENT_INITIAL = QStringLiteral("0%");
inline const QString STATS_INITIAL = QStringLiteral("Descargando: 0 MB / 0 MB");
inline const QString SPEED_INITIAL = QStringLiteral("Velocidad: 0.0 MB/s | ETA: --");
inline const QString RETRY_BUTTON = QStringLiteral("\U0001F504 Reintentar Descarga");

// Progress panel, from a worker's report; the numbers come formatted (progress_text.h).
inline QString percent(int value) {
    return QStringLiteral("%1%").arg(value);
}
inline QString downloaded(const QString& downloaded_mb) {
    return QStringLiteral("Descargado: %1 MB").arg(downloaded_mb);
}
inline QString downloaded_of(const QString& downloaded_mb, const QString& total_mb) {
    return QStringLiteral("Descargado: %1 MB / %2 MB").arg(downloaded_mb, total_mb);
}
inline QString speed_eta(const QString& speed_mbs, const QString& eta_str) {
    return QStringLiteral("\u26A1 %1 MB/s | ETA: %2").arg(speed_mbs, eta_str);
}

// Installation flow.
inline const QString STATUS_DONE = QStringLiteral("¡Instalación y descompresión completadas!");
inline const QString STATUS_LAUNCHING = QStringLiteral("Iniciando Orvessa...");
inline const QString STATUS_FAILED = QStringLiteral("Error en la descarga");
inline const QString SPEED_FAILED = QStringLiteral("Verifica tu conexión e intenta de nuevo.");
inline const QString STATUS_RESUMING = QStringLiteral("Reanudando descarga...");
inline const QString SPEED_RESUMING = QStringLiteral("Iniciando conexión...");
inline const QString SHORTCUT_QUESTION_TITLE =
    QStringLiteral("\U0001F5A5\uFE0F Acceso Directo en el Escritorio");
inline const QString SHORTCUT_QUESTION_TEXT =
    QStringLiteral("¡La descarga y descompresión de componentes han finalizado con éxito!\n\n"
                   "¿Deseas crear un acceso directo a Orvessa en tu escritorio para abrir la aplicación "
                   "fácilmente?");
inline const QString SHORTCUT_QUESTION_YES = QStringLiteral("Sí");
inline const QString SHORTCUT_QUESTION_NO = QStringLiteral("No");

// Console lines and the session's failures.
inline QString running_main_app(const QString& program) {
    return QStringLiteral("[LAUNCHER] Ejecutando app principal: %1").arg(program);
}
inline QString running_development_app(const QString& program) {
    return QStringLiteral("[LAUNCHER] Ejecutando app principal (desarrollo): %1").arg(program);
}
inline const QString NO_DISPLAY =
    QStringLiteral("no hay pantalla disponible (DISPLAY y WAYLAND_DISPLAY sin definir)");

} // namespace orvessa::window_text
