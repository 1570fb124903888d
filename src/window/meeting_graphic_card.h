// One feature card of the installer window: a participant speaking, with the live subtitle.
#pragma once

#include "window/feature_cards.h"

#include <QFrame>
#include <QString>

class QLayout;

namespace orvessa {

class MeetingGraphicCard : public QFrame {
    Q_OBJECT

public:
    MeetingGraphicCard(QString title, QString subtitle, AvatarColours avatar_bg, QString demo_text_orig,
                       QString demo_text_trans, QWidget* parent = nullptr);

    const QString title;
    const QString subtitle;
    const AvatarColours avatar_bg;
    const QString demo_text_orig;
    const QString demo_text_trans;

private:
    // The avatar beside the title and subtitle.
    QLayout* build_header() const;
};

} // namespace orvessa
