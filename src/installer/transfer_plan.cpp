/*
 * Keeps the byte bookkeeping of a parallel download: prefix_ counts the contiguous bytes from 0,
 * and segments_ maps each requested range by its first byte. A request passes through next_range,
 * begin, add for its blocks and end_request. When prefix_ reaches a range that arrived early,
 * drainable names it, and drained advances prefix_ over its bytes. No file is touched here, so the
 * caller has to keep its writes in step with these calls.
 */
#include "installer/transfer_plan.h"

#include <algorithm>

namespace orvessa {

void TransferPlan::set_total(qint64 total) {
    total_ = total;
    if (total <= 0)
        return;
    for (auto& [start, segment] : segments_)
        segment.end = std::min(segment.end, total - 1);
}

qint64 TransferPlan::held_bytes() const {
    qint64 held = prefix_;
    for (const auto& [start, segment] : segments_) {
        // A range that starts before prefix_ already has its bytes counted there; adding held
        // would count them twice.
        if (start >= prefix_)
            held += segment.held;
    }
    return held;
}

std::optional<Segment> TransferPlan::next_range(qint64 segment_size, qint64 window) const {
    qint64 cursor = prefix_;
    qint64 limit = total_ > 0 ? total_ : std::numeric_limits<qint64>::max();
    // Walks the ranges in order of start to the first gap. With prefix_ 0, total 100 and ranges
    // 0-39 and 60-99, cursor stops at 40 and limit at 60, so a segment size of 50 yields 40-59.
    for (const auto& [start, segment] : segments_) {
        if (cursor < start) {
            limit = start;
            break;
        }
        cursor = std::max(cursor, segment.end + 1);
    }
    if (total_ <= 0 && !segments_.empty() && cursor > prefix_)
        return std::nullopt; // the size is not known yet: nothing to add beside the first request
    if (cursor >= limit || cursor - prefix_ >= window)
        return std::nullopt;
    Segment range;
    range.start = cursor;
    range.end = std::min(limit - 1, cursor + segment_size - 1);
    return range;
}

void TransferPlan::begin(const Segment& range) {
    Segment segment = range;
    segment.held = 0;
    segment.active = true;
    segments_[segment.start] = segment;
}

const Segment* TransferPlan::find(qint64 start) const {
    const auto it = segments_.find(start);
    return it == segments_.end() ? nullptr : &it->second;
}

bool TransferPlan::writes_to_archive(qint64 start) const {
    const Segment* segment = find(start);
    return segment && segment->start + segment->held == prefix_;
}

void TransferPlan::add(qint64 start, qint64 bytes) {
    const auto it = segments_.find(start);
    if (it == segments_.end())
        return;
    // Compared before held grows, because the block extends the prefix only if it begins exactly
    // there.
    if (it->second.start + it->second.held == prefix_)
        prefix_ += bytes;
    it->second.held += bytes;
}

void TransferPlan::end_request(qint64 start) {
    const auto it = segments_.find(start);
    if (it == segments_.end())
        return;
    Segment& segment = it->second;
    segment.active = false;
    if (segment.held <= 0) {
        segments_.erase(it);
        return;
    }
    // A request cut short gives up what it did not receive: 100-199 with 30 bytes held shrinks to
    // 100-129, so next_range can offer 130 onwards again.
    if (!segment.complete())
        segment.end = segment.start + segment.held - 1;
    forget_if_in_archive(start);
}

std::optional<qint64> TransferPlan::drainable() const {
    const Segment* segment = find(prefix_);
    if (segment && segment->held > 0)
        return segment->start;
    return std::nullopt;
}

void TransferPlan::drained(qint64 start) {
    const auto it = segments_.find(start);
    if (it == segments_.end() || start != prefix_)
        return;
    prefix_ += it->second.held;
    // A range still receiving stays listed: its start plus held now equals prefix_, so its next
    // blocks go straight to the archive.
    if (!it->second.active)
        forget_if_in_archive(start);
}

void TransferPlan::restart_whole(qint64 total) {
    segments_.clear();
    prefix_ = 0;
    total_ = total;
    Segment whole;
    whole.start = 0;
    whole.end = total > 0 ? total - 1 : Segment::OPEN_END;
    whole.active = true;
    segments_[0] = whole;
}

void TransferPlan::forget_if_in_archive(qint64 start) {
    const auto it = segments_.find(start);
    if (it != segments_.end() && !it->second.active && it->second.complete() && it->second.end < prefix_)
        segments_.erase(it);
}

} // namespace orvessa
