// The progress panel's texts built from a worker's report; the same whatever the user's locale:
// numbers with a point as the decimal separator and no grouping, exact ties rounded to even.
#pragma once

#include <QString>

namespace orvessa {

// "{percent}%".
QString percent_text(int percent);

// "Descargado: {downloaded_mb:.1f} MB / {total_mb:.1f} MB", or without the total when it is unknown.
QString stats_text(double downloaded_mb, double total_mb);

// "⚡ {speed_mbs:.1f} MB/s | ETA: {eta_str}".
QString speed_eta_text(double speed_mbs, const QString& eta_str);

} // namespace orvessa
