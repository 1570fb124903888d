#include "window/progress_text.h"

#include "window/window_texts.h"

#include <array>
#include <charconv>

namespace orvessa {

namespace {

QString format_fixed(double value, int decimals) {
    // std::to_chars never looks at the C or Qt locale, unlike printf and QLocale.
    std::array<char, 400> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed, decimals);
    if (error != std::errc())
        return QString::number(value, 'f', decimals);
    return QString::fromLatin1(buffer.data(), end - buffer.data());
}

} // namespace

QString percent_text(int percent) {
    return QString::number(percent) + u'%';
}

QString stats_text(double downloaded_mb, double total_mb) {
    QString text = QStringLiteral("Descargado: ") + format_fixed(downloaded_mb, 1) + QStringLiteral(" MB");
    if (total_mb > 0)
        text += QStringLiteral(" / ") + format_fixed(total_mb, 1) + QStringLiteral(" MB");
    return text;
}

QString speed_eta_text(double speed_mbs, const QString& eta_str) {
    return window_text::BOLT + u' ' + format_fixed(speed_mbs, 1) + QStringLiteral(" MB/s | ETA: ") + eta_str;
}

} // namespace orvessa
