/*
 * Builds a framed card from top to bottom: a header row, the spoken line, then its translation.
 * The constructor first moves its arguments into const members and then lays everything out once,
 * with build_header() reading those members. Nothing refreshes the labels afterwards, so different
 * content needs a new card.
 */
#include "window/meeting_graphic_card.h"

#include "window/styled_label.h"
#include "window/window_texts.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace orvessa {

namespace {

// Adds plain double quotes without escaping, so Hola becomes "Hola" and an empty text still shows
// a pair of quotes.
QString quoted(const QString& text) {
    return u'"' + text + u'"';
}

} // namespace

MeetingGraphicCard::MeetingGraphicCard(QString title, QString subtitle, AvatarColours avatar_bg,
                                       QString demo_text_orig, QString demo_text_trans, QWidget* parent)
    : QFrame(parent), title(std::move(title)), subtitle(std::move(subtitle)), avatar_bg(std::move(avatar_bg)),
      demo_text_orig(std::move(demo_text_orig)), demo_text_trans(std::move(demo_text_trans)) {
    // The rule names the type, so the card's labels take what their own rules leave unset.
    setStyleSheet(QStringLiteral("QFrame { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
                                 "stop:0 #1E293B, stop:1 #0F172A); border: 1px solid #334155; "
                                 "border-radius: 16px; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addLayout(build_header());

    // The member must be reached through this->, because the parameter of the same name hides it
    // and has already been moved from.
    auto* spoken =
        make_label(QStringLiteral("spoken"), window_text::SPOKEN_TAG + quoted(this->demo_text_orig),
                   QFont(QStringLiteral("Segoe UI"), 9),
                   QStringLiteral("QLabel { background: rgba(30, 41, 59, 0.8); color: #CBD5E1; "
                                  "border: 1px solid #475569; border-radius: 8px; padding: 8px 12px; }"));
    // Without wrapping, a long sentence would push the card's minimum width out to the length of
    // the whole line.
    spoken->setWordWrap(true);
    layout->addWidget(spoken);

    auto* subtitle_bubble =
        make_label(QStringLiteral("translated"), window_text::TRANSLATED_TAG + quoted(this->demo_text_trans),
                   QFont(QStringLiteral("Segoe UI"), 10, QFont::Bold),
                   QStringLiteral("QLabel { background: rgba(59, 130, 246, 0.18); color: #60A5FA; "
                                  "border: 1px solid rgba(59, 130, 246, 0.4); "
                                  "border-radius: 8px; padding: 8px 12px; }"));
    subtitle_bubble->setWordWrap(true);
    layout->addWidget(subtitle_bubble);
}

// The returned row has no parent, and neither do its labels yet. The caller must add it to a
// layout installed on the card, which then adopts the row and makes the labels children of the
// card.
QLayout* MeetingGraphicCard::build_header() const {
    auto* header = new QHBoxLayout();
    header->setSpacing(14);

    auto* avatar = make_label(QStringLiteral("avatar"), window_text::SPEAKER,
                              QFont(QStringLiteral("Segoe UI Emoji"), 20),
                              QStringLiteral("QLabel { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
                                             "stop:0 %1, stop:1 %2); border-radius: 12px; "
                                             "border: 1px solid rgba(255, 255, 255, 0.2); }")
                                  .arg(avatar_bg.first, avatar_bg.second));
    avatar->setFixedSize(48, 48);
    avatar->setAlignment(Qt::AlignCenter);
    header->addWidget(avatar);

    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    // QLabel derives from QFrame, so the card's own rule matches these two labels as well; border:
    // none keeps its outline off them.
    titles->addWidget(make_label(QStringLiteral("title"), title,
                                 QFont(QStringLiteral("Segoe UI"), 12, QFont::Bold),
                                 QStringLiteral("color: #F8FAFC; border: none;")));
    titles->addWidget(make_label(QStringLiteral("subtitle"), subtitle, QFont(QStringLiteral("Segoe UI"), 9),
                                 QStringLiteral("color: #94A3B8; border: none;")));
    header->addLayout(titles);
    // The stretch takes the spare width, so the avatar and titles stay together at the left.
    header->addStretch();
    return header;
}

} // namespace orvessa
