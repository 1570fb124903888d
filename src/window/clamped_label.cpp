/*
 * Wraps label text into a bounded number of lines and draws them itself instead of letting QLabel
 * paint. The same line-breaking routine serves the minimum-size search and the painting, so layout
 * and drawing agree on where text is cut. Painting also records whether anything was left out, and
 * the tooltip handler reads that record, so the tooltip depends on the last paint.
 */
#include "window/clamped_label.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>

namespace orvessa {

ClampedLabel::ClampedLabel(int max_lines, Squeeze squeeze, QWidget* parent)
    : QLabel(parent), max_lines(max_lines), squeeze(squeeze) {
    setWordWrap(true);
}

// Returns one entry even for empty text or a width of zero or less; paintEvent needs a non-empty
// list for its clamp and its last() call.
QStringList ClampedLabel::fitted_lines(int width, bool* elided) const {
    const QString content = text();
    QStringList lines;
    *elided = false;
    if (width <= 0 || content.isEmpty())
        return {content};
    QTextLayout layout(content, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The last permitted line takes all the remaining text, not just what the layout would put
        // there, so elidedText can tell whether it fits. With max_lines 2, the first pass stores a
        // wrapped line and the second ends the loop.
        if (lines.size() == max_lines - 1) {
            const QString rest = content.mid(line.textStart());
            const QString fitted = fontMetrics().elidedText(rest, Qt::ElideRight, width);
            *elided = fitted != rest;
            lines << fitted;
            break;
        }
        lines << content.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

int ClampedLabel::lines_height(int lines) const {
    return lines * fontMetrics().lineSpacing();
}

int ClampedLabel::frame_height() const {
    const QMargins margins = contentsMargins();
    return margins.top() + margins.bottom() + 2 * margin();
}

int ClampedLabel::heightForWidth(int width) const {
    return std::min(QLabel::heightForWidth(width), lines_height(max_lines) + frame_height());
}

int ClampedLabel::one_line_width() const {
    const QMargins margins = contentsMargins();
    return margins.left() + margins.right() + 2 * margin() + fontMetrics().horizontalAdvance(text()) + 1;
}

QSize ClampedLabel::sizeHint() const {
    // What an unwrapped label asks for: the whole text on one line.
    return {one_line_width(), lines_height(1) + frame_height()};
}

QSize ClampedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    const int padding = margins.left() + margins.right() + 2 * margin();
    if (squeeze == Squeeze::gives_way)
        return {padding + fontMetrics().horizontalAdvance(QStringLiteral("M…")),
                lines_height(1) + frame_height()};
    // The narrowest width that still shows the whole text on max_lines lines.
    int low = (one_line_width() - padding) / max_lines;
    int high = one_line_width() - padding;
    // The whole text fits at its one-line width, so high starts as a working width and moves only
    // to widths that passed. With 300 pixels and two lines, the search covers 150 to 300 and tries
    // 225 first: a fit lowers high to 225, a cut raises low to 226.
    while (low < high) {
        const int middle = (low + high) / 2;
        bool elided = false;
        const QStringList lines = fitted_lines(middle, &elided);
        if (elided || lines.size() > max_lines)
            low = middle + 1;
        else
            high = middle;
    }
    bool elided = false;
    const qsizetype lines = fitted_lines(high, &elided).size();
    return {padding + high, lines_height(static_cast<int>(lines)) + frame_height()};
}

void ClampedLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    bool elided = false;
    const QStringList lines = fitted_lines(area.width(), &elided);
    // As many whole lines as the height allows, centred vertically like QLabel's text.
    const int shown = std::clamp(area.height() / fontMetrics().lineSpacing(), 1, int(lines.size()));
    clamped = elided || shown < lines.size();
    QStringList visible = lines.mid(0, shown);
    // The last visible line may fit by width, so eliding it alone would add no mark; the appended
    // ellipsis shows that lines below were dropped for lack of height.
    if (shown < lines.size())
        visible.last() =
            fontMetrics().elidedText(visible.last() + QStringLiteral(" …"), Qt::ElideRight, area.width());
    const QRect text_rect(area.left(), area.top() + (area.height() - lines_height(shown)) / 2, area.width(),
                          lines_height(shown));
    style()->drawItemText(&painter, text_rect, Qt::AlignLeft | Qt::AlignTop, palette(), isEnabled(),
                          visible.join(u'\n'), foregroundRole());
}

bool ClampedLabel::event(QEvent* event) {
    // A tooltip set on the label takes precedence, since the full text is shown only while
    // toolTip() is empty.
    if (event->type() == QEvent::ToolTip && clamped && toolTip().isEmpty()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}

} // namespace orvessa
