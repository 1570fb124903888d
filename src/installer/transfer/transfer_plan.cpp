/*
 * Tracks a growing prefix and a map of segments keyed by first byte, and derives from them what to
 * request next. A range goes from next_range to begin, add counts its bytes as they are written,
 * and end_request trims it to what arrived. Bytes that landed in a side file join the prefix
 * through drainable and then drained. next_range changes nothing, so it offers the same range
 * until begin records it. The class takes no lock, so callers must not let calls overlap.
 */
#include "installer/transfer/transfer_plan.h"

#include "installer/transfer/request_head.h"

#include <algorithm>

namespace orvessa {

void TransferPlan::set_total(qint64 total) {
    total_bytes = total;
    if (total <= 0)
        return;
    for (auto it = segments.begin(); it != segments.end();) {
        // An active segment can go too; later add or end_request calls for its key find nothing
        // and return.
        if (it->first >= total && it->second.held == 0) {
            it = segments.erase(it);
            continue;
        }
        it->second.end = std::min(it->second.end, total - 1);
        ++it;
    }
}

qint64 TransferPlan::held_bytes() const {
    qint64 held = prefix_bytes;
    for (const auto& [start, segment] : segments) {
        // A segment that starts below the prefix was written to the archive, so its bytes are
        // already counted there.
        if (start >= prefix_bytes)
            held += segment.held;
    }
    return held;
}

bool TransferPlan::adopt(qint64 start, qint64 held) {
    if (held <= 0 || start < 0 || held > std::numeric_limits<qint64>::max() - start)
        return false; // a planted file's apparent size must not wrap the offsets round
    const qint64 end = start + held - 1;
    if (start < prefix_bytes || (total_bytes > 0 && end >= total_bytes) || segments.size() >= MAX_SEGMENTS)
        return false;
    // Relies on segments not overlapping, so only the two neighbours need checking. With 100 to
    // 199 planned, adopting 10 bytes at 150 fails on the previous one, whose end 199 is past 150.
    const auto after = segments.lower_bound(start);
    if (after != segments.end() && after->first <= end)
        return false;
    if (after != segments.begin() && std::prev(after)->second.end >= start)
        return false;
    segments[start] = Segment{start, end, held, false};
    return true;
}

std::optional<Segment> TransferPlan::next_range(qint64 segment_size, qint64 window,
                                                UnknownSize unknown_size) const {
    qint64 cursor = prefix_bytes;
    qint64 limit = total_bytes > 0 ? total_bytes : std::numeric_limits<qint64>::max();
    bool continues = false;
    // Walks in start order to the first gap. With prefix 100 and segments 100-199 and 300-399, the
    // cursor stops at 200 and the limit becomes 300. OPEN_END is one below the maximum, so end + 1
    // cannot overflow here.
    for (const auto& [start, segment] : segments) {
        if (cursor < start) {
            limit = start;
            break;
        }
        if (segment.end + 1 > cursor) {
            cursor = segment.end + 1;
            // Must match the test in begin: only then does the range grow an existing segment and
            // add no map entry, which is allowed even at MAX_SEGMENTS.
            continues = !segment.active && segment.complete() && start >= prefix_bytes;
        }
    }
    if (total_bytes <= 0 && unknown_size == UnknownSize::first_range_only && !segments.empty() &&
        cursor > prefix_bytes)
        return std::nullopt; // the size is not known yet: nothing to add beside the first request
    if (cursor >= limit || cursor - prefix_bytes >= window)
        return std::nullopt;
    if (segments.size() >= MAX_SEGMENTS && !continues)
        return std::nullopt;
    Segment range;
    range.start = cursor;
    range.end = std::min(limit - 1, segment_end(cursor, total_bytes, segment_size));
    return range;
}

bool TransferPlan::all_asked() const {
    if (total_bytes <= 0)
        return false;
    qint64 cursor = prefix_bytes;
    for (const auto& [start, segment] : segments) {
        if (start > cursor)
            return false;
        cursor = std::max(cursor, segment.end + 1);
    }
    return cursor >= total_bytes;
}

qint64 TransferPlan::begin(const Segment& range) {
    for (auto& [start, segment] : segments) {
        if (!segment.active && start >= prefix_bytes && segment.complete() &&
            segment.end + 1 == range.start) {
            // held stays as it was: 100-149 extended by 150-199 becomes 100-199 with 50 bytes
            // held, and the key returned is 100, not 150.
            segment.end = range.end;
            segment.active = true;
            return start;
        }
    }
    Segment segment = range;
    segment.held = 0;
    segment.active = true;
    segments[segment.start] = segment;
    return segment.start;
}

const Segment* TransferPlan::find(qint64 start) const {
    const auto it = segments.find(start);
    return it == segments.end() ? nullptr : &it->second;
}

bool TransferPlan::writes_to_archive(qint64 start) const {
    const Segment* segment = find(start);
    // With the prefix at 200, a segment at 200 holding nothing writes to the archive; one holding
    // 30 side-file bytes gives 230 and keeps to its side file until drained.
    return segment && segment->start + segment->held == prefix_bytes;
}

void TransferPlan::add(qint64 start, qint64 bytes, WrittenTo where) {
    const auto it = segments.find(start);
    if (it == segments.end())
        return;
    if (where == WrittenTo::archive)
        prefix_bytes += bytes;
    it->second.held += bytes;
}

void TransferPlan::end_request(qint64 start) {
    const auto it = segments.find(start);
    if (it == segments.end())
        return;
    Segment& segment = it->second;
    segment.active = false;
    if (segment.held <= 0) {
        segments.erase(it);
        return;
    }
    // Trimming first makes the segment complete, which forget_if_in_archive, next_range and begin
    // require. If 40 bytes of 0-99 arrived, the end becomes 39 and byte 40 is offered again.
    if (!segment.complete())
        segment.end = segment.start + segment.held - 1;
    forget_if_in_archive(start);
}

void TransferPlan::extend_to_gap(qint64 start) {
    const auto it = segments.find(start);
    if (it == segments.end() || !it->second.active)
        return;
    const auto next = std::next(it);
    qint64 end = total_bytes > 0 ? total_bytes - 1 : Segment::OPEN_END;
    if (next != segments.end())
        end = std::min(end, next->first - 1);
    // The end never moves back here; only cut and set_total shorten an active segment.
    it->second.end = std::max(it->second.end, end);
}

void TransferPlan::cut(qint64 start, qint64 at) {
    const auto it = segments.find(start);
    // Any other position is ignored. For 0-99 with 40 held, cutting at 70 leaves the end at 69,
    // while cutting at 40 does nothing.
    if (it != segments.end() && it->second.active && at > start + it->second.held && at <= it->second.end)
        it->second.end = at - 1;
}

void TransferPlan::forget(qint64 start) {
    const auto it = segments.find(start);
    // Below the prefix the bytes are in the archive, so losing a side file does not make them
    // wanted again.
    if (it != segments.end() && !it->second.active && start >= prefix_bytes)
        segments.erase(it);
}

std::optional<qint64> TransferPlan::drainable() const {
    const Segment* segment = find(prefix_bytes);
    if (segment && segment->held > 0 && !segment->active)
        return segment->start;
    return std::nullopt;
}

void TransferPlan::drained(qint64 start) {
    const auto it = segments.find(start);
    // Once the prefix has moved past this start, a repeated call cannot count the same bytes
    // twice.
    if (it == segments.end() || start != prefix_bytes)
        return;
    prefix_bytes += it->second.held;
    forget_if_in_archive(start);
}

void TransferPlan::restart_whole(qint64 total) {
    reset(total);
    Segment whole;
    whole.start = 0;
    whole.end = total > 0 ? total - 1 : Segment::OPEN_END;
    whole.active = true;
    segments[0] = whole;
}

void TransferPlan::reset(qint64 total) {
    segments.clear();
    prefix_bytes = 0;
    total_bytes = total;
}

void TransferPlan::forget_if_in_archive(qint64 start) {
    const auto it = segments.find(start);
    // Being complete is not enough: a finished side file ahead of the prefix must stay listed
    // until it is drained.
    if (it != segments.end() && !it->second.active && it->second.complete() && it->second.end < prefix_bytes)
        segments.erase(it);
}

} // namespace orvessa
