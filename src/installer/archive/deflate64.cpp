#include "installer/archive/deflate64.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace orvessa::zip {

namespace {

// A Huffman table entry: bits 0-4 the code's length, bits 5-7 its kind, bits 8-12 the number of
// extra bits that follow it, bits 16-31 its value (a literal, a base, a code length symbol, or the
// index of a sub-table).
enum Kind : std::uint32_t { LITERAL = 0, MATCH = 1, END_OF_BLOCK = 2, LINK = 3, INVALID = 4 };

constexpr std::uint32_t make_entry(Kind kind, std::uint32_t value, std::uint32_t extra = 0,
                                   std::uint32_t bits = 0) {
    return value << 16 | extra << 8 | std::uint32_t(kind) << 5 | bits;
}
constexpr unsigned entry_bits(std::uint32_t e) {
    return e & 31;
}
constexpr Kind entry_kind(std::uint32_t e) {
    return Kind((e >> 5) & 7);
}
constexpr unsigned entry_extra(std::uint32_t e) {
    return (e >> 8) & 31;
}
constexpr std::uint32_t entry_value(std::uint32_t e) {
    return e >> 16;
}

constexpr unsigned MAX_CODE_BITS = 15;
// Tables: a root table indexed by the next ROOT bits, and for codes longer than that, sub-tables
// of 2^(15 - ROOT) entries, one per distinct root prefix (so at most one per symbol).
constexpr unsigned LIT_ROOT = 10;
constexpr unsigned LIT_SYMBOLS = 288;
constexpr std::size_t LIT_TABLE = (1u << LIT_ROOT) + LIT_SYMBOLS * (1u << (MAX_CODE_BITS - LIT_ROOT));
constexpr unsigned DIST_ROOT = 8;
constexpr unsigned DIST_SYMBOLS = 32;
constexpr std::size_t DIST_TABLE = (1u << DIST_ROOT) + DIST_SYMBOLS * (1u << (MAX_CODE_BITS - DIST_ROOT));
constexpr unsigned CLEN_ROOT = 7; // code length codes are at most 7 bits: no sub-tables
constexpr unsigned CLEN_SYMBOLS = 19;
constexpr std::size_t CLEN_TABLE = 1u << CLEN_ROOT;
constexpr unsigned MAX_LIT_CODES = 286;

constexpr std::uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::uint16_t DIST_BASE[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                         49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                         2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t DIST_EXTRA[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::uint8_t CODE_LENGTH_ORDER[CLEN_SYMBOLS] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

// What each symbol means, as a table entry without its length.
struct Meanings {
    std::uint32_t lit[LIT_SYMBOLS] = {};
    std::uint32_t dist[DIST_SYMBOLS] = {};
    std::uint32_t clen[CLEN_SYMBOLS] = {};
};
constexpr Meanings make_meanings() {
    Meanings m;
    for (unsigned s = 0; s < 256; ++s)
        m.lit[s] = make_entry(LITERAL, s);
    m.lit[256] = make_entry(END_OF_BLOCK, 0);
    for (unsigned s = 257; s < 286; ++s)
        m.lit[s] = make_entry(MATCH, LENGTH_BASE[s - 257], LENGTH_EXTRA[s - 257]);
    m.lit[286] = m.lit[287] = make_entry(INVALID, 0);
    for (unsigned s = 0; s < DIST_SYMBOLS; ++s)
        m.dist[s] = make_entry(MATCH, DIST_BASE[s], DIST_EXTRA[s]);
    for (unsigned s = 0; s < CLEN_SYMBOLS; ++s)
        m.clen[s] = make_entry(LITERAL, s);
    return m;
}
constexpr Meanings MEANINGS = make_meanings();

enum class Built { ok, oversubscribed, incomplete };

unsigned reverse_bits(unsigned code, unsigned length) {
    unsigned reversed = 0;
    for (unsigned i = 0; i < length; ++i, code >>= 1)
        reversed = (reversed << 1) | (code & 1);
    return reversed;
}

// Checks the canonical code of `lengths` (over-subscribed and incomplete codes are refused, except
// deflate's single code of one bit and, where `sparse_ok`, a code with no symbols at all).
Built check_code(const std::uint8_t* lengths, unsigned count, bool sparse_ok, unsigned* per_length) {
    std::fill(per_length, per_length + MAX_CODE_BITS + 1, 0u);
    for (unsigned s = 0; s < count; ++s)
        ++per_length[lengths[s]];
    per_length[0] = 0;
    int left = 1;
    unsigned used = 0;
    for (unsigned length = 1; length <= MAX_CODE_BITS; ++length) {
        left = left * 2 - int(per_length[length]);
        if (left < 0)
            return Built::oversubscribed;
        used += per_length[length];
    }
    if (left > 0 && !(sparse_ok && (used == 0 || (used == 1 && per_length[1] == 1))))
        return Built::incomplete;
    return Built::ok;
}

// Fills `table` (root table, then sub-tables) for the code whose lengths are `lengths`.
Built build_table(const std::uint8_t* lengths, unsigned count, const std::uint32_t* meanings, unsigned root,
                  std::uint32_t* table, std::size_t capacity, bool sparse_ok) {
    unsigned per_length[MAX_CODE_BITS + 1];
    if (const Built checked = check_code(lengths, count, sparse_ok, per_length); checked != Built::ok)
        return checked;
    unsigned next_code[MAX_CODE_BITS + 1] = {};
    for (unsigned length = 1, code = 0; length <= MAX_CODE_BITS; ++length) {
        code = (code + per_length[length - 1]) << 1;
        next_code[length] = code;
    }
    const std::size_t root_size = std::size_t(1) << root;
    const unsigned sub_bits = MAX_CODE_BITS - root;
    const std::size_t sub_size = std::size_t(1) << sub_bits;
    // An entry nobody fills says how many bits decide that it is invalid.
    std::fill(table, table + root_size, make_entry(INVALID, 0, 0, root));
    std::size_t next_sub = root_size;
    for (unsigned s = 0; s < count; ++s) {
        const unsigned length = lengths[s];
        if (length == 0)
            continue;
        const unsigned reversed = reverse_bits(next_code[length]++, length);
        const std::uint32_t entry = meanings[s] | length;
        if (length <= root) {
            for (std::size_t i = reversed; i < root_size; i += std::size_t(1) << length)
                table[i] = entry;
            continue;
        }
        std::uint32_t& link = table[reversed & (root_size - 1)];
        if (entry_kind(link) != LINK) {
            if (next_sub + sub_size > capacity)
                return Built::oversubscribed;
            std::fill(table + next_sub, table + next_sub + sub_size,
                      make_entry(INVALID, 0, 0, MAX_CODE_BITS));
            link = make_entry(LINK, std::uint32_t(next_sub));
            next_sub += sub_size;
        }
        const std::size_t base = entry_value(link);
        for (std::size_t i = reversed >> root; i < sub_size; i += std::size_t(1) << (length - root))
            table[base + i] = entry;
    }
    return Built::ok;
}

template <unsigned ROOT> inline std::uint32_t lookup(const std::uint32_t* table, std::uint64_t bits) {
    const std::uint32_t e = table[bits & ((1u << ROOT) - 1)];
    if (entry_kind(e) != LINK)
        return e;
    return table[entry_value(e) + ((bits >> ROOT) & ((1u << (MAX_CODE_BITS - ROOT)) - 1))];
}

inline std::uint64_t low_bits(std::uint64_t bits, unsigned n) {
    return bits & ((std::uint64_t(1) << n) - 1);
}

inline std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) {
        std::uint64_t swapped = 0;
        for (int i = 0; i < 8; ++i)
            swapped |= std::uint64_t(p[i]) << (8 * i);
        v = swapped;
    }
    return v;
}

// Copies a match of `n` (>= 1) bytes from `distance` back. With a distance of 8 or more it moves
// 8 bytes at a time and may write up to 7 bytes past the end, which the window's slack absorbs.
inline void copy_match_bytes(std::uint8_t* dst, std::size_t distance, std::size_t n) {
    const std::uint8_t* src = dst - distance;
    std::uint8_t* const stop = dst + n;
    if (distance >= 8) {
        do {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (dst < stop);
    } else if (distance == 1) {
        std::memset(dst, *src, n);
    } else {
        do {
            *dst++ = *src++;
        } while (dst < stop);
    }
}

// The window: 64 KiB of history (the farthest a match reaches) and room ahead to decode into.
constexpr std::size_t HISTORY = std::size_t(1) << 16;
constexpr std::size_t AHEAD = std::size_t(1) << 18;
constexpr std::size_t WINDOW_END = HISTORY + AHEAD;
constexpr std::size_t SLACK = 16;
// Room ahead below which the history is moved back to the window's start.
constexpr std::size_t SLIDE_BELOW = std::size_t(1) << 15;
// The fast loop runs while this much input (two 8-byte refills) and room (the longest match of
// every length code but 285) are left.
constexpr std::ptrdiff_t FAST_INPUT = 16;
constexpr std::ptrdiff_t FAST_ROOM = 258;
constexpr unsigned FAR_DISTANCE = 32768; // distances beyond use codes 30 and 31

enum class Mode {
    header,
    stored_header,
    stored_copy,
    table_sizes,
    code_length_code,
    code_lengths,
    codes,
    distance,
    copy,
    done,
    failed
};
enum class Next { go, need_input, room_full, stop };

} // namespace

struct Deflate64Decoder::State {
    std::uint64_t bits = 0; // input bits not yet used, the next one lowest; zeros above `count`
    unsigned count = 0;
    Mode mode = Mode::header;
    bool final_block = false;
    bool fixed_tables = false;
    Deflate64Error error = Deflate64Error::none;
    std::uint32_t stored_left = 0;
    unsigned nlen = 0, ndist = 0, ncode = 0, have = 0;
    std::uint32_t match_length = 0;
    std::uint32_t match_distance = 0;
    std::size_t write = 0; // window position of the next byte decoded
    std::size_t read = 0;  // window position of the next byte handed out
    Counters counters;
    std::uint8_t lengths[MAX_LIT_CODES + DIST_SYMBOLS] = {};
    std::uint8_t code_lengths[CLEN_SYMBOLS] = {};
    std::uint32_t lit[LIT_TABLE] = {};
    std::uint32_t dist[DIST_TABLE] = {};
    std::uint32_t clen[CLEN_TABLE] = {};
    std::uint8_t window[WINDOW_END + SLACK] = {};

    Next fail(Deflate64Error e) {
        error = e;
        mode = Mode::failed;
        return Next::stop;
    }
    // Makes at least `n` (<= 32) bits available; false when the input ends first.
    bool pull(const std::uint8_t*& in, const std::uint8_t* end, unsigned n) {
        while (count < n) {
            if (in == end)
                return false;
            bits |= std::uint64_t(*in++) << count;
            count += 8;
        }
        return true;
    }
    std::uint32_t take(unsigned n) {
        const auto v = std::uint32_t(low_bits(bits, n));
        bits >>= n;
        count -= n;
        return v;
    }
    // Looks the next symbol up without using its bits; false when the input ends first.
    template <unsigned ROOT>
    bool peek(const std::uint32_t* table, std::uint32_t& e, const std::uint8_t*& in,
              const std::uint8_t* end) {
        for (;;) {
            e = lookup<ROOT>(table, bits);
            if (entry_bits(e) <= count)
                return true;
            if (in == end)
                return false;
            bits |= std::uint64_t(*in++) << count;
            count += 8;
        }
    }
    void note_match(std::uint32_t length, std::uint32_t distance) {
        counters.far_distances += distance > FAR_DISTANCE;
        counters.longest_match = std::max<std::uint64_t>(counters.longest_match, length);
        counters.farthest_match = std::max<std::uint64_t>(counters.farthest_match, distance);
    }

    Next run(const std::uint8_t*& in, const std::uint8_t* end);
    Next read_header(const std::uint8_t*& in, const std::uint8_t* end);
    Next read_stored_header(const std::uint8_t*& in, const std::uint8_t* end);
    Next copy_stored(const std::uint8_t*& in, const std::uint8_t* end);
    Next read_table_sizes(const std::uint8_t*& in, const std::uint8_t* end);
    Next read_code_length_code(const std::uint8_t*& in, const std::uint8_t* end);
    Next read_code_lengths(const std::uint8_t*& in, const std::uint8_t* end);
    Next end_of_block(const std::uint8_t* in, const std::uint8_t* end);
    Next decode_codes(const std::uint8_t*& in, const std::uint8_t* end);
    Next fast_loop(const std::uint8_t*& in, const std::uint8_t* end);
    Next decode_distance(const std::uint8_t*& in, const std::uint8_t* end);
    Next copy_match();
    void load_fixed_tables();
    void slide();
};

Next Deflate64Decoder::State::run(const std::uint8_t*& in, const std::uint8_t* end) {
    for (;;) {
        Next next = Next::stop;
        switch (mode) {
        case Mode::header:
            next = read_header(in, end);
            break;
        case Mode::stored_header:
            next = read_stored_header(in, end);
            break;
        case Mode::stored_copy:
            next = copy_stored(in, end);
            break;
        case Mode::table_sizes:
            next = read_table_sizes(in, end);
            break;
        case Mode::code_length_code:
            next = read_code_length_code(in, end);
            break;
        case Mode::code_lengths:
            next = read_code_lengths(in, end);
            break;
        case Mode::codes:
            next = decode_codes(in, end);
            break;
        case Mode::distance:
            next = decode_distance(in, end);
            break;
        case Mode::copy:
            next = copy_match();
            break;
        case Mode::done:
        case Mode::failed:
            break;
        }
        if (next != Next::go)
            return next;
    }
}

Next Deflate64Decoder::State::read_header(const std::uint8_t*& in, const std::uint8_t* end) {
    if (!pull(in, end, 3))
        return Next::need_input;
    final_block = take(1) != 0;
    switch (take(2)) {
    case 0:
        ++counters.stored_blocks;
        mode = Mode::stored_header;
        return Next::go;
    case 1:
        ++counters.fixed_blocks;
        load_fixed_tables();
        mode = Mode::codes;
        return Next::go;
    case 2:
        ++counters.dynamic_blocks;
        mode = Mode::table_sizes;
        return Next::go;
    default:
        return fail(Deflate64Error::block_type);
    }
}

Next Deflate64Decoder::State::read_stored_header(const std::uint8_t*& in, const std::uint8_t* end) {
    take(count & 7); // to the byte boundary; a repeated call drops nothing more
    if (!pull(in, end, 32))
        return Next::need_input;
    const std::uint32_t length = take(16);
    const std::uint32_t complement = take(16);
    if (length != (~complement & 0xFFFF))
        return fail(Deflate64Error::stored_length);
    stored_left = length;
    mode = Mode::stored_copy;
    return Next::go;
}

Next Deflate64Decoder::State::copy_stored(const std::uint8_t*& in, const std::uint8_t* end) {
    // First the whole bytes the bit buffer already holds, then straight from the input.
    while (stored_left > 0 && count >= 8) {
        if (write == WINDOW_END)
            return Next::room_full;
        window[write++] = std::uint8_t(take(8));
        --stored_left;
    }
    if (stored_left > 0) {
        const std::size_t n = std::min({std::size_t(stored_left), WINDOW_END - write, std::size_t(end - in)});
        if (n > 0) {
            std::memcpy(window + write, in, n);
            write += n;
            in += n;
            stored_left -= std::uint32_t(n);
        }
        if (stored_left > 0)
            return write == WINDOW_END ? Next::room_full : Next::need_input;
    }
    return end_of_block(in, end);
}

Next Deflate64Decoder::State::read_table_sizes(const std::uint8_t*& in, const std::uint8_t* end) {
    if (!pull(in, end, 14))
        return Next::need_input;
    nlen = take(5) + 257;
    ndist = take(5) + 1;
    ncode = take(4) + 4;
    if (nlen > MAX_LIT_CODES)
        return fail(Deflate64Error::too_many_codes);
    have = 0;
    mode = Mode::code_length_code;
    return Next::go;
}

Next Deflate64Decoder::State::read_code_length_code(const std::uint8_t*& in, const std::uint8_t* end) {
    for (; have < ncode; ++have) {
        if (!pull(in, end, 3))
            return Next::need_input;
        code_lengths[CODE_LENGTH_ORDER[have]] = std::uint8_t(take(3));
    }
    for (; have < CLEN_SYMBOLS; ++have)
        code_lengths[CODE_LENGTH_ORDER[have]] = 0;
    if (build_table(code_lengths, CLEN_SYMBOLS, MEANINGS.clen, CLEN_ROOT, clen, CLEN_TABLE, false) !=
        Built::ok)
        return fail(Deflate64Error::code_length_code);
    have = 0;
    mode = Mode::code_lengths;
    return Next::go;
}

Next Deflate64Decoder::State::read_code_lengths(const std::uint8_t*& in, const std::uint8_t* end) {
    static constexpr unsigned REPEAT_EXTRA[3] = {2, 3, 7};
    static constexpr unsigned REPEAT_BASE[3] = {3, 3, 11};
    const unsigned total = nlen + ndist;
    while (have < total) {
        std::uint32_t e;
        if (!peek<CLEN_ROOT>(clen, e, in, end))
            return Next::need_input;
        if (entry_kind(e) == INVALID)
            return fail(Deflate64Error::code_length_code);
        const unsigned symbol = entry_value(e);
        const unsigned used = entry_bits(e);
        if (symbol < 16) {
            take(used);
            lengths[have++] = std::uint8_t(symbol);
            continue;
        }
        const unsigned extra = REPEAT_EXTRA[symbol - 16];
        if (!pull(in, end, used + extra))
            return Next::need_input;
        take(used);
        const unsigned repeat = REPEAT_BASE[symbol - 16] + take(extra);
        if ((symbol == 16 && have == 0) || repeat > total - have)
            return fail(Deflate64Error::length_repeat);
        const std::uint8_t value = symbol == 16 ? lengths[have - 1] : 0;
        std::memset(lengths + have, value, repeat);
        have += repeat;
    }
    if (lengths[256] == 0)
        return fail(Deflate64Error::missing_end_of_block);
    fixed_tables = false;
    if (build_table(lengths, nlen, MEANINGS.lit, LIT_ROOT, lit, LIT_TABLE, true) != Built::ok)
        return fail(Deflate64Error::literal_code);
    if (build_table(lengths + nlen, ndist, MEANINGS.dist, DIST_ROOT, dist, DIST_TABLE, true) != Built::ok)
        return fail(Deflate64Error::distance_code);
    mode = Mode::codes;
    return Next::go;
}

void Deflate64Decoder::State::load_fixed_tables() {
    if (fixed_tables)
        return;
    std::uint8_t lit_lengths[LIT_SYMBOLS];
    std::fill(lit_lengths, lit_lengths + 144, std::uint8_t(8));
    std::fill(lit_lengths + 144, lit_lengths + 256, std::uint8_t(9));
    std::fill(lit_lengths + 256, lit_lengths + 280, std::uint8_t(7));
    std::fill(lit_lengths + 280, lit_lengths + LIT_SYMBOLS, std::uint8_t(8));
    std::uint8_t dist_lengths[DIST_SYMBOLS];
    std::fill(dist_lengths, dist_lengths + DIST_SYMBOLS, std::uint8_t(5));
    // Both codes are complete, so neither build can fail.
    build_table(lit_lengths, LIT_SYMBOLS, MEANINGS.lit, LIT_ROOT, lit, LIT_TABLE, false);
    build_table(dist_lengths, DIST_SYMBOLS, MEANINGS.dist, DIST_ROOT, dist, DIST_TABLE, false);
    fixed_tables = true;
}

Next Deflate64Decoder::State::end_of_block(const std::uint8_t* in, const std::uint8_t* end) {
    if (!final_block) {
        mode = Mode::header;
        return Next::go;
    }
    take(count & 7); // the final byte's padding
    if (count > 0 || in != end)
        return fail(Deflate64Error::data_after_end);
    mode = Mode::done;
    return Next::stop;
}

Next Deflate64Decoder::State::decode_codes(const std::uint8_t*& in, const std::uint8_t* end) {
    for (;;) {
        if (end - in >= FAST_INPUT && std::ptrdiff_t(WINDOW_END - write) >= FAST_ROOM) {
            const Next next = fast_loop(in, end);
            if (next != Next::go || mode != Mode::codes)
                return next;
        }
        if (write == WINDOW_END)
            return Next::room_full;
        std::uint32_t e;
        if (!peek<LIT_ROOT>(lit, e, in, end))
            return Next::need_input;
        switch (entry_kind(e)) {
        case LITERAL:
            take(entry_bits(e));
            window[write++] = std::uint8_t(entry_value(e));
            break;
        case END_OF_BLOCK:
            take(entry_bits(e));
            return end_of_block(in, end);
        case MATCH: {
            const unsigned used = entry_bits(e);
            const unsigned extra = entry_extra(e);
            if (!pull(in, end, used + extra))
                return Next::need_input;
            take(used);
            match_length = entry_value(e) + take(extra);
            counters.long_lengths += extra == 16;
            mode = Mode::distance;
            return Next::go;
        }
        default:
            return fail(Deflate64Error::invalid_symbol);
        }
    }
}

Next Deflate64Decoder::State::decode_distance(const std::uint8_t*& in, const std::uint8_t* end) {
    std::uint32_t e;
    if (!peek<DIST_ROOT>(dist, e, in, end))
        return Next::need_input;
    if (entry_kind(e) != MATCH)
        return fail(Deflate64Error::invalid_symbol);
    const unsigned used = entry_bits(e);
    const unsigned extra = entry_extra(e);
    if (!pull(in, end, used + extra))
        return Next::need_input;
    take(used);
    const std::uint32_t distance = entry_value(e) + take(extra);
    // Before any slide the write position is the amount produced; after one it is at least the
    // 64 KiB no distance exceeds. So this is the check against the output produced so far.
    if (distance > write)
        return fail(Deflate64Error::distance_too_far);
    note_match(match_length, distance);
    match_distance = distance;
    mode = Mode::copy;
    return Next::go;
}

Next Deflate64Decoder::State::copy_match() {
    const std::size_t n = std::min<std::size_t>(match_length, WINDOW_END - write);
    if (n == 0)
        return Next::room_full;
    copy_match_bytes(window + write, match_distance, n);
    write += n;
    match_length -= std::uint32_t(n);
    if (match_length > 0)
        return Next::room_full;
    mode = Mode::codes;
    return Next::go;
}

// The fast loop's bits, refilled 8 bytes at a time without a branch. The bytes that do not fit
// whole stay above `count` and are loaded again, identically, at the next refill.
struct FastBits {
    std::uint64_t bits;
    unsigned count;

    void refill(const std::uint8_t*& in) {
        bits |= load_le64(in) << count;
        in += (63 - count) >> 3;
        count |= 56; // 56 to 63 bits at hand
    }
    void drop(unsigned n) {
        bits >>= n;
        count -= n;
    }
    std::uint32_t take(unsigned n) {
        const auto v = std::uint32_t(low_bits(bits, n));
        drop(n);
        return v;
    }
};

// The hot loop: whole symbols with no input or room checks inside one, two literals per refill,
// and 8-byte match copies. It stops at a block's end, at a match longer than the room left, at bad
// data, or when input or room run low. It stays one function on purpose: the bit buffer and the
// output pointer live in locals for the whole loop, where calls per symbol would spill them.
Next Deflate64Decoder::State::fast_loop(const std::uint8_t*& in, const std::uint8_t* end) {
    FastBits f{bits, count};
    std::uint8_t* out = window + write;
    std::uint8_t* const out_end = window + WINDOW_END;
    std::uint64_t long_lengths = 0, far = 0, longest = counters.longest_match,
                  farthest = counters.farthest_match;
    Next next = Next::go;
    bool block_ended = false;
    while (end - in >= FAST_INPUT && out_end - out >= FAST_ROOM) {
        f.refill(in);
        std::uint32_t e = lookup<LIT_ROOT>(lit, f.bits);
        if (entry_kind(e) == LITERAL) {
            f.drop(entry_bits(e)); // 41 bits or more left: room for the next symbol and its extra bits
            *out++ = std::uint8_t(entry_value(e));
            e = lookup<LIT_ROOT>(lit, f.bits);
            if (entry_kind(e) == LITERAL) {
                f.drop(entry_bits(e));
                *out++ = std::uint8_t(entry_value(e));
                continue;
            }
        }
        f.drop(entry_bits(e));
        if (entry_kind(e) != MATCH) {
            block_ended = entry_kind(e) == END_OF_BLOCK;
            if (!block_ended)
                next = fail(Deflate64Error::invalid_symbol);
            break;
        }
        const auto length = std::uint32_t(entry_value(e) + f.take(entry_extra(e)));
        long_lengths += entry_extra(e) == 16;
        f.refill(in);
        e = lookup<DIST_ROOT>(dist, f.bits);
        f.drop(entry_bits(e));
        if (entry_kind(e) != MATCH) {
            next = fail(Deflate64Error::invalid_symbol);
            break;
        }
        const auto distance = std::uint32_t(entry_value(e) + f.take(entry_extra(e)));
        if (distance > std::size_t(out - window)) {
            next = fail(Deflate64Error::distance_too_far);
            break;
        }
        far += distance > FAR_DISTANCE;
        longest = std::max<std::uint64_t>(longest, length);
        farthest = std::max<std::uint64_t>(farthest, distance);
        if (length > std::size_t(out_end - out)) {
            match_length = length;
            match_distance = distance;
            mode = Mode::copy;
            break;
        }
        copy_match_bytes(out, distance, length);
        out += length;
    }
    bits = low_bits(f.bits, f.count);
    count = f.count;
    write = std::size_t(out - window);
    counters.long_lengths += long_lengths;
    counters.far_distances += far;
    counters.longest_match = longest;
    counters.farthest_match = farthest;
    return block_ended ? end_of_block(in, end) : next;
}

void Deflate64Decoder::State::slide() {
    const std::size_t keep = std::min(write, HISTORY);
    std::memmove(window, window + write - keep, keep);
    write = read = keep;
}

const char* describe(Deflate64Error error) {
    switch (error) {
    case Deflate64Error::none:
        return "sin error";
    case Deflate64Error::block_type:
        return "Deflate64: tipo de bloque no válido";
    case Deflate64Error::stored_length:
        return "Deflate64: la longitud de un bloque sin comprimir no coincide con su complemento";
    case Deflate64Error::too_many_codes:
        return "Deflate64: demasiados códigos de literal/longitud";
    case Deflate64Error::code_length_code:
        return "Deflate64: código de longitudes de código no válido";
    case Deflate64Error::length_repeat:
        return "Deflate64: repetición de longitudes de código no válida";
    case Deflate64Error::literal_code:
        return "Deflate64: código de literales/longitudes sobresuscrito o incompleto";
    case Deflate64Error::distance_code:
        return "Deflate64: código de distancias sobresuscrito o incompleto";
    case Deflate64Error::missing_end_of_block:
        return "Deflate64: falta el código de fin de bloque";
    case Deflate64Error::invalid_symbol:
        return "Deflate64: código no válido";
    case Deflate64Error::distance_too_far:
        return "Deflate64: distancia más allá de los datos producidos";
    case Deflate64Error::data_after_end:
        return "Deflate64: datos después del final del flujo";
    case Deflate64Error::input_ended:
        return "Deflate64: los datos terminan antes del final del flujo";
    }
    return "Deflate64: error desconocido";
}

Deflate64Decoder::Deflate64Decoder() : state(std::make_unique<State>()) {}
Deflate64Decoder::~Deflate64Decoder() = default;

void Deflate64Decoder::reset() {
    State& s = *state;
    s.bits = 0;
    s.count = 0;
    s.mode = Mode::header;
    s.final_block = false;
    s.error = Deflate64Error::none;
    s.stored_left = 0;
    s.match_length = 0;
    s.match_distance = 0;
    s.write = s.read = 0;
    s.counters = {};
}

Deflate64Decoder::Step Deflate64Decoder::decode(const std::uint8_t* in, std::size_t in_size,
                                                std::uint8_t* out, std::size_t out_size, bool last_input) {
    State& s = *state;
    Step step;
    const std::uint8_t* next = in;
    const std::uint8_t* const end = in + in_size;
    for (;;) {
        // What was decoded before an error is handed out first, so the output never depends on
        // where the input and output were cut.
        const std::size_t n = std::min(s.write - s.read, out_size - step.produced);
        if (n > 0) {
            std::memcpy(out + step.produced, s.window + s.read, n);
            s.read += n;
            step.produced += n;
        }
        if (s.read != s.write)
            break; // the caller's room is full
        if (s.mode == Mode::failed) {
            step.status = Status::error;
            break;
        }
        if (s.mode == Mode::done) {
            if (next != end) {
                s.fail(Deflate64Error::data_after_end);
                continue;
            }
            // Only the caller knows whether more input follows; more of it would be an error.
            if (last_input)
                step.status = Status::end;
            break;
        }
        if (step.produced == out_size)
            break;
        if (WINDOW_END - s.write < SLIDE_BELOW)
            s.slide();
        const std::size_t before = s.write;
        if (s.run(next, end) == Next::need_input && s.write == before) {
            if (last_input)
                s.fail(Deflate64Error::input_ended);
            else
                break;
        }
    }
    step.consumed = std::size_t(next - in);
    return step;
}

Deflate64Error Deflate64Decoder::error() const {
    return state->error;
}

const Deflate64Decoder::Counters& Deflate64Decoder::counters() const {
    return state->counters;
}

} // namespace orvessa::zip
