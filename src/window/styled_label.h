// The window's one way to build a label: its object name, text, font and style sheet in one call.
#pragma once

#include <QFont>
#include <QLabel>
#include <QString>

namespace orvessa {

// `Label` is QLabel or a subclass, constructed from `args`.
template <typename Label = QLabel, typename... Args>
Label* make_label(const QString& name, const QString& text, const QFont& font, const QString& style,
                  Args... args) {
    auto* label = new Label(args...);
    label->setObjectName(name);
    label->setText(text);
    label->setFont(font);
    label->setStyleSheet(style);
    return label;
}

} // namespace orvessa
