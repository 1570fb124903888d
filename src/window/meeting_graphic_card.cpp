#include "window/meeting_graphic_card.h"

#include "window/window_texts.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace orvessa {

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

    auto* header = new QHBoxLayout();
    header->setSpacing(14);

    auto* avatar = new QLabel(window_text::SPEAKER);
    avatar->setObjectName(QStringLiteral("avatar"));
    avatar->setFont(QFont(QStringLiteral("Segoe UI Emoji"), 20));
    avatar->setFixedSize(48, 48);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setStyleSheet(QStringLiteral("QLabel { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
                                         "stop:0 %1, stop:1 %2); border-radius: 12px; "
                                         "border: 1px solid rgba(255, 255, 255, 0.2); }")
                              .arg(this->avatar_bg.first, this->avatar_bg.second));
    header->addWidget(avatar);

    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    auto* lbl_title = new QLabel(this->title);
    lbl_title->setObjectName(QStringLiteral("title"));
    lbl_title->setFont(QFont(QStringLiteral("Segoe UI"), 12, QFont::Bold));
    lbl_title->setStyleSheet(QStringLiteral("color: #F8FAFC; border: none;"));
    auto* lbl_subtitle = new QLabel(this->subtitle);
    lbl_subtitle->setObjectName(QStringLiteral("subtitle"));
    lbl_subtitle->setFont(QFont(QStringLiteral("Segoe UI"), 9));
    lbl_subtitle->setStyleSheet(QStringLiteral("color: #94A3B8; border: none;"));
    titles->addWidget(lbl_title);
    titles->addWidget(lbl_subtitle);
    header->addLayout(titles);
    header->addStretch();
    layout->addLayout(header);

    const auto quoted = [](const QString& text) { return u'"' + text + u'"'; };

    auto* spoken = new QLabel(window_text::GLOBE + QStringLiteral(" EN  ") + quoted(this->demo_text_orig));
    spoken->setObjectName(QStringLiteral("spoken"));
    spoken->setFont(QFont(QStringLiteral("Segoe UI"), 9));
    spoken->setWordWrap(true);
    spoken->setStyleSheet(
        QStringLiteral("QLabel { background: rgba(30, 41, 59, 0.8); color: #CBD5E1; "
                       "border: 1px solid #475569; border-radius: 8px; padding: 8px 12px; }"));
    layout->addWidget(spoken);

    auto* subtitle_bubble =
        new QLabel(window_text::BOLT + QStringLiteral("  ") + quoted(this->demo_text_trans));
    subtitle_bubble->setObjectName(QStringLiteral("translated"));
    subtitle_bubble->setFont(QFont(QStringLiteral("Segoe UI"), 10, QFont::Bold));
    subtitle_bubble->setWordWrap(true);
    subtitle_bubble->setStyleSheet(
        QStringLiteral("QLabel { background: rgba(59, 130, 246, 0.18); color: #60A5FA; "
                       "border: 1px solid rgba(59, 130, 246, 0.4); "
                       "border-radius: 8px; padding: 8px 12px; }"));
    layout->addWidget(subtitle_bubble);
}

} // namespace orvessa
