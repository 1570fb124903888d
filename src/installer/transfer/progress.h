// The transfer's progress figures: percent, speed, ETA text, and how often they are reported.
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace orvessa {

// A number with `decimals` decimals, point separator, no grouping; exact ties round to even, as
// printf and the reference formatting do.
QString format_fixed(double value, int decimals);

int progress_percent(qint64 downloaded_bytes, qint64 total_bytes);
QString eta_text(double remaining_sec);

struct ProgressReport {
    int percent = 0;
    double downloaded_mb = 0;
    double total_mb = 0;
    double speed_mbs = 0;
    QString eta_str;
};

// The rate-limited measurement run after each block written. Times are seconds on a steady clock.
class ProgressMeter {
public:
    static constexpr double MIN_INTERVAL = 0.3;

    ProgressMeter(double start_time, qint64 start_bytes) : last_time(start_time), last_bytes(start_bytes) {}

    // A restart from byte 0 also moves the previous report's byte count, so speed never goes negative.
    void restart_from_zero() { last_bytes = 0; }

    std::optional<ProgressReport> on_block(double now, qint64 downloaded_bytes, qint64 total_bytes,
                                           double total_mb);

private:
    double last_time;
    qint64 last_bytes;
};

} // namespace orvessa
