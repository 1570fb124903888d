#include "window/progress_text.h"

#include "installer/progress.h"
#include "window/window_texts.h"

namespace orvessa {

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
