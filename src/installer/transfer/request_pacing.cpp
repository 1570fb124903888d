#include "installer/transfer/request_pacing.h"

#include <algorithm>

namespace orvessa {

qint64 next_request_lead(qint64 received, double receiving_seconds, double setup_seconds,
                         qint64 segment_size) {
    const qint64 floor = static_cast<qint64>(static_cast<double>(segment_size) * NEXT_REQUEST_LEAD_SHARE);
    const qint64 ceiling = std::max(floor, segment_size / 2);
    if (received <= 0 || receiving_seconds <= 0.0 || setup_seconds <= 0.0)
        return floor;
    const double lead =
        static_cast<double>(received) / receiving_seconds * setup_seconds * NEXT_REQUEST_LEAD_SETUPS;
    // The 1e15 limit keeps the cast within qint64. For a segment of 1000 the bounds are 160 and
    // 500; 600 bytes in 3 s with 0.5 s of setup give 300.
    return std::clamp(static_cast<qint64>(std::min(lead, 1e15)), floor, ceiling);
}

double end_together_pause(double seconds_left, double slowest_seconds_left, qint64 block, double rate) {
    if (rate <= 0.0 || block <= 0 || seconds_left >= END_TOGETHER_AHEAD * slowest_seconds_left)
        return 0.0;
    return std::min(END_TOGETHER_MAX_PAUSE_S, END_TOGETHER_SLOWDOWN * static_cast<double>(block) / rate);
}

qint64 hand_over_point(qint64 next, qint64 end, double rate, double horizon_s, double setup_s,
                       qint64 segment_size, bool every_byte_asked) {
    if (rate <= 0.0 || end < next)
        return 0;
    const qint64 rest_bytes = end - next + 1;
    const double rest = static_cast<double>(rest_bytes);
    const double rest_s = rest / rate;
    const double horizon = std::max(0.0, horizon_s);
    const double setup = std::max(HAND_OVER_MIN_SETUP_S, setup_s);
    const double keep_s = horizon + setup;
    const qint64 share = static_cast<qint64>(static_cast<double>(segment_size) * HAND_OVER_SHARE);
    if (every_byte_asked && rest_bytes < HAND_OVER_MARGIN + share)
        return rest_s >= keep_s ? next : 0;
    const double behind_s = every_byte_asked ? horizon + HAND_OVER_BEHIND * setup : HAND_OVER_BEHIND * keep_s;
    if (rest_s < behind_s)
        return 0;
    const qint64 keep = std::max(HAND_OVER_MARGIN, static_cast<qint64>(std::min(rest, rate * keep_s)));
    if (rest_bytes - keep < share)
        return next;
    return next + keep;
}

void RateMeter::on_bytes(TimePoint now, qint64 added) {
    // The first call only sets the starting mark; its bytes enter no sample.
    if (since == TimePoint{}) {
        since = now;
        added_since = added;
        return;
    }
    if (now - since < std::chrono::milliseconds(RATE_INTERVAL_MS))
        return;
    const double seconds = std::chrono::duration<double>(now - since).count();
    const double sample = static_cast<double>(added - added_since) / seconds;
    measured = measured > 0.0 ? (measured + sample) / 2.0 : sample;
    since = now;
    added_since = added;
}

} // namespace orvessa
