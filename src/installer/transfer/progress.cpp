/*
 * Turns byte counts and clock readings into the figures shown while a transfer runs. ProgressMeter
 * holds the time and byte count of its last report; each new one measures speed over the gap since
 * then, takes percent and ETA from the same counts, and moves both marks forward. A block that
 * comes too soon gets no report and leaves the marks alone, so its bytes count toward the next
 * one.
 */
#include "installer/transfer/progress.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace orvessa {

QString format_fixed(double value, int decimals) {
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // The largest double has 309 digits before the point, so the buffer fits any value unless
    // about 90 decimals are asked for; only then does Qt format it.
    if (result.ec != std::errc())
        return QString::number(value, 'f', decimals);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

int progress_percent(qint64 downloaded_bytes, qint64 total_bytes) {
    const double ratio = static_cast<double>(downloaded_bytes) / static_cast<double>(total_bytes);
    const double scaled = ratio * 100.0;
    // The cap keeps 100 out of these reports: 995 of 1000 bytes scales to 99.5 and gives 99, as
    // does a count past the total. The total must be above zero, which on_block checks first.
    return scaled >= 99.0 ? 99 : static_cast<int>(scaled);
}

QString eta_text(double remaining_sec) {
    if (remaining_sec >= 60) {
        const auto minutes = static_cast<qint64>(remaining_sec / 60);
        const auto seconds = static_cast<qint64>(std::fmod(remaining_sec, 60.0));
        return QStringLiteral("%1 min %2 seg").arg(minutes).arg(seconds);
    }
    return QStringLiteral("%1 seg").arg(static_cast<qint64>(remaining_sec));
}

std::optional<ProgressReport> ProgressMeter::on_block(double now, qint64 downloaded_bytes, qint64 total_bytes,
                                                      double total_mb) {
    if (now - last_time < MIN_INTERVAL)
        return std::nullopt;
    const double interval_time = now - last_time;
    const qint64 interval_bytes = downloaded_bytes - last_bytes;
    ProgressReport report;
    report.speed_mbs =
        interval_time > 0 ? static_cast<double>(interval_bytes) / 1048576.0 / interval_time : 0.0;
    report.downloaded_mb = static_cast<double>(downloaded_bytes) / 1048576.0;
    report.total_mb = total_mb;
    if (total_bytes > 0) {
        report.percent = progress_percent(downloaded_bytes, total_bytes);
        const qint64 remaining_bytes = std::max<qint64>(0, total_bytes - downloaded_bytes);
        const double remaining_sec =
            report.speed_mbs > 0 ? static_cast<double>(remaining_bytes) / (report.speed_mbs * 1024 * 1024)
                                 : 0.0;
        report.eta_str = eta_text(remaining_sec);
    } else {
        report.percent = 0;
        report.eta_str = QStringLiteral("Calculando...");
    }
    last_time = now;
    last_bytes = downloaded_bytes;
    return report;
}

} // namespace orvessa
