// A label whose text wraps over at most a few lines; what does not fit ends in "…", and the whole
// text stays the label's text and shows as its tooltip. The progress panel's second row holds the
// worker's long failure messages beside the retry button in a window of fixed size.
#pragma once

#include <QLabel>

namespace orvessa {

class ClampedLabel : public QLabel {
    Q_OBJECT

public:
    // When the row is too narrow for all: a label that gives way shrinks down to one character and
    // an ellipsis; one that keeps whole shrinks only down to the width, and asks for the height,
    // that still show its whole text on `max_lines` lines.
    enum class Squeeze { gives_way, keeps_whole };

    ClampedLabel(int max_lines, Squeeze squeeze, QWidget* parent = nullptr);

    // True when the last paint could not show the whole text.
    bool is_clamped() const { return clamped; }

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The lines that `width` pixels hold, the last one elided when text remains.
    QStringList fitted_lines(int width, bool* elided) const;
    int lines_height(int lines) const;
    int frame_height() const;

    // The text's width on one line, padding included.
    int one_line_width() const;

    const int max_lines;
    const Squeeze squeeze;
    bool clamped = false;
};

} // namespace orvessa
