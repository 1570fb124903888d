// Every text the installer window shows, in one place. Symbols are written by code point.
#pragma once

#include <QString>

namespace orvessa::window_text {

// Symbols.
inline const QString STAR = QStringLiteral("\u2B50");              // ⭐
inline const QString BOLT = QStringLiteral("\u26A1");              // ⚡
inline const QString DESKTOP = QStringLiteral("\U0001F5A5\uFE0F"); // 🖥️
inline const QString CROSS = QStringLiteral("\u2715");             // ✕
inline const QString ARROWS = QStringLiteral("\U0001F504");        // 🔄
inline const QString SPEAKER = QStringLiteral("\U0001F5E3\uFE0F"); // 🗣️
inline const QString GLOBE = QStringLiteral("\U0001F310");         // 🌐

// Frame and header, by mode.
inline const QString TITLE_INSTALL = STAR + QStringLiteral(" Orvessa - Descarga de Componentes de IA");
inline const QString TITLE_UPDATE = BOLT + QStringLiteral(" Orvessa - Actualización de Componentes de IA");
inline const QString DESCRIPTION_INSTALL =
    QStringLiteral("Instalación de componentes de Inteligencia Artificial (Primera Ejecución)");
inline const QString DESCRIPTION_UPDATE =
    QStringLiteral("Descargando e instalando la última actualización de componentes");
inline const QString PRODUCT_NAME = QStringLiteral("Orvessa");
inline const QString SHORTCUT_TOOLTIP = QStringLiteral("Crear acceso directo en el escritorio");

// Progress panel.
inline const QString STATUS_INITIAL = QStringLiteral("Iniciando descarga...");
inline const QString PERCENT_INITIAL = QStringLiteral("0%");
inline const QString STATS_INITIAL = QStringLiteral("Descargando: 0 MB / 0 MB");
inline const QString SPEED_INITIAL = QStringLiteral("Velocidad: 0.0 MB/s | ETA: --");
inline const QString RETRY_BUTTON = ARROWS + QStringLiteral(" Reintentar Descarga");

// Installation flow.
inline const QString STATUS_DONE = QStringLiteral("¡Instalación y descompresión completadas!");
inline const QString STATUS_LAUNCHING = QStringLiteral("Iniciando Orvessa...");
inline const QString STATUS_FAILED = QStringLiteral("Error en la descarga");
inline const QString SPEED_FAILED = QStringLiteral("Verifica tu conexión e intenta de nuevo.");
inline const QString STATUS_RESUMING = QStringLiteral("Reanudando descarga...");
inline const QString SPEED_RESUMING = QStringLiteral("Iniciando conexión...");
inline const QString SHORTCUT_QUESTION_TITLE = DESKTOP + QStringLiteral(" Acceso Directo en el Escritorio");
inline const QString SHORTCUT_QUESTION_TEXT =
    QStringLiteral("¡La descarga y descompresión de componentes han finalizado con éxito!\n\n"
                   "¿Deseas crear un acceso directo a Orvessa en tu escritorio para abrir la aplicación "
                   "fácilmente?");
inline const QString SHORTCUT_QUESTION_YES = QStringLiteral("Sí");
inline const QString SHORTCUT_QUESTION_NO = QStringLiteral("No");

} // namespace orvessa::window_text
