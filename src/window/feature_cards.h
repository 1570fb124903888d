// The carousel's four feature cards: what each one shows, in the order they rotate.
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

// Built on first use, not as a global: a static launcher would build it at every start, the
// everyday one included, which never shows a card.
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

} // namespace orvessa
