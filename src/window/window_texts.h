// Every text of the installer window and its session, in one place. Symbols are written by code
// point.
#pragma once

#include <QList>
#include <QString>

#include <utility>

namespace orvessa {

// A card avatar's gradient: first colour top-left, second bottom-right.
using AvatarColours = std::pair<QString, QString>;

// One feature card's record.
struct FeatureCard {
    QString title;
    QString subtitle;
    AvatarColours bg;
    QString orig;
    QString trans;
};

} // namespace orvessa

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

// The feature cards, in the carousel's order; each shows its spoken line and its subtitle behind
// these tags. Functions, not globals: a static launcher would build them at every start, the
// everyday one included, which never shows a card.
inline QString spoken_tag() {
    return GLOBE + QStringLiteral(" EN  ");
}
inline QString translated_tag() {
    return BOLT + QStringLiteral("  ");
}
inline const QList<FeatureCard>& feature_cards() {
    static const QList<FeatureCard> cards{
        {QStringLiteral("Subtítulos Flotantes en Tiempo Real"),
         QStringLiteral("Ideal para reuniones en Teams, Zoom, Meet y clases virtuales."),
         {QStringLiteral("#2563EB"), QStringLiteral("#1D4ED8")},
         QStringLiteral("Welcome everyone to today's software engineering session."),
         QStringLiteral("Bienvenidos todos a la sesión de hoy sobre ingeniería de software.")},
        {QStringLiteral("Traducción Multilingüe Instantánea"),
         QStringLiteral("Soporte para Inglés, Español, Francés, Alemán, Italiano y Portugués."),
         {QStringLiteral("#7C3AED"), QStringLiteral("#6D28D9")},
         QStringLiteral("Our team achieves global collaboration with instant subtitles."),
         QStringLiteral("Nuestro equipo logra colaboración global con subtítulos instantáneos.")},
        {QStringLiteral("100% Local y Privacidad Garantizada"),
         QStringLiteral("Tu audio se procesa completamente en tu PC sin enviar voz a la nube."),
         {QStringLiteral("#059669"), QStringLiteral("#047857")},
         QStringLiteral("All speech recognition runs locally with GPU acceleration."),
         QStringLiteral("Todo el reconocimiento de voz corre localmente con aceleración GPU.")},
        {QStringLiteral("Aceleración de Inteligencia Artificial"),
         QStringLiteral("Modelos de IA optimizados para alta precisión y velocidad."),
         {QStringLiteral("#DB2777"), QStringLiteral("#BE185D")},
         QStringLiteral("Experience fast and accurate subtitle generation as people talk."),
         QStringLiteral("Experimenta generación rápida y precisa de subtítulos mientras la gente habla.")},
    };
    return cards;
}

// Console lines.
inline QString running_main_app(const QString& program) {
    return QStringLiteral("[LAUNCHER] Ejecutando app principal: %1").arg(program);
}
inline QString running_development_app(const QString& program) {
    return QStringLiteral("[LAUNCHER] Ejecutando app principal (desarrollo): %1").arg(program);
}
inline const QString NO_DISPLAY =
    QStringLiteral("no hay pantalla disponible (DISPLAY y WAYLAND_DISPLAY sin definir)");

} // namespace orvessa::window_text
