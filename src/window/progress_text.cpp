/*
 * Turns a worker's raw figures into display strings: format_fixed renders the fractional ones to
 * one decimal, and window_text supplies the wording.
 */
#include "window/progress_text.h"

#include "installer/transfer/progress.h"
#include "window/window_texts.h"

namespace orvessa {

QString percent_text(int percent) {
    return window_text::percent(percent);
}

QString stats_text(double downloaded_mb, double total_mb) {
    const QString downloaded = format_fixed(downloaded_mb, 1);
    // A total of 0 or less counts as unknown: 12.5 with total 0 gives "Descargado: 12.5 MB".
    if (total_mb > 0)
        return window_text::downloaded_of(downloaded, format_fixed(total_mb, 1));
    return window_text::downloaded(downloaded);
}

QString speed_eta_text(double speed_mbs, const QString& eta_str) {
    return window_text::speed_eta(format_fixed(speed_mbs, 1), eta_str);
}

} // namespace orvessa
