// Which byte ranges of the package a parallel transfer holds, is fetching, or still wants: pure
// bookkeeping, no I/O. The archive holds a contiguous prefix; every other held range lives in a
// side file of its own, named after the segment's first byte, until the prefix reaches it.
#pragma once

#include <QtGlobal>

#include <limits>
#include <map>
#include <optional>

namespace orvessa {

// One segment of the package and what has arrived of it; `end` is inclusive.
struct Segment {
    static constexpr qint64 OPEN_END = std::numeric_limits<qint64>::max() - 1;

    qint64 start = 0;
    qint64 end = 0;
    qint64 held = 0; // bytes [start, start + held) have arrived
    bool active = false;

    qint64 length() const { return end - start + 1; }
    bool complete() const { return held >= length(); }
    // Bytes the segment still wants before its end.
    qint64 room() const { return end - (start + held) + 1; }
};

enum class WrittenTo { archive, side_file };

class TransferPlan {
public:
    // Segments (side files) held at once: a server that answers a byte at a time must not make
    // thousands of them.
    static constexpr std::size_t MAX_SEGMENTS = 32;

    explicit TransferPlan(qint64 prefix) : prefix_bytes(prefix) {}

    qint64 prefix() const { return prefix_bytes; }
    qint64 total() const { return total_bytes; }
    // The package size; segments reaching past it are cut to it, and those that begin past it
    // (asked ahead before the size was known) are forgotten.
    void set_total(qint64 total);
    bool complete() const { return total_bytes > 0 && prefix_bytes >= total_bytes; }
    // Bytes held in the archive and in side files together.
    qint64 held_bytes() const;

    // A side file of `held` bytes from `start` that an earlier run left: held, not being fetched.
    // False (nothing changes) when it overlaps what is held or planned, or reaches past the total.
    bool adopt(qint64 start, qint64 held);

    // The next range to ask for: from the lowest byte neither held nor being fetched, at most
    // `segment_size` bytes, not past the next segment nor the package's end; none when nothing is
    // wanted, the range would start `window` bytes or more beyond the prefix, or the plan already
    // holds MAX_SEGMENTS segments and the range would not continue one of them. While the size is
    // not known, only the first range is offered, unless `unknown_size` asks for ranges ahead.
    enum class UnknownSize { first_range_only, ranges_ahead };
    std::optional<Segment> next_range(qint64 segment_size, qint64 window,
                                      UnknownSize unknown_size = UnknownSize::first_range_only) const;
    // The size is known and every byte not held is being fetched.
    bool all_asked() const;
    // Marks `range` as being fetched. A range that continues a segment whose request came short
    // extends that segment (its side file grows) instead of starting a new one. Returns the key
    // (first byte) of the segment the range's bytes belong to.
    qint64 begin(const Segment& range);
    const Segment* find(qint64 start) const;

    // True when the segment's next byte continues the archive (it is the front).
    bool writes_to_archive(qint64 start) const;
    // `bytes` more arrived for the segment and were written where `writes_to_archive` said when the
    // write began. The archive may have reached the segment during a write to its side file: those
    // bytes still wait there, and the archive's end does not move.
    void add(qint64 start, qint64 bytes, WrittenTo where);
    // The segment's request ended: a segment that came short shrinks to what it holds, so that
    // the missing bytes are wanted again; an empty one is forgotten.
    void end_request(qint64 start);

    // The active segment reaches to the byte before the next segment, or to the package's end: a
    // server that sends the whole package whatever the range is read on as far as it helps.
    void extend_to_gap(qint64 start);
    // The active segment ends before `at` from now on: the bytes from there are wanted again (another
    // request takes them over). `at` must lie past the segment's held bytes.
    void cut(qint64 start, qint64 at);
    // Its bytes are gone (a side file removed under the run): they are wanted again.
    void forget(qint64 start);

    // The segment whose side-file bytes continue the archive now, if any; never one whose request
    // is still writing.
    std::optional<qint64> drainable() const;
    // Its side-file bytes were appended to the archive.
    void drained(qint64 start);

    // The whole package from byte 0 comes in one response: everything else is forgotten, and
    // that response's segment reaches to `total` (open when 0).
    void restart_whole(qint64 total);
    // Another package: nothing is held, nothing planned.
    void reset(qint64 total);

private:
    void forget_if_in_archive(qint64 start);

    qint64 prefix_bytes = 0;
    qint64 total_bytes = 0;
    std::map<qint64, Segment> segments; // by start
};

} // namespace orvessa
