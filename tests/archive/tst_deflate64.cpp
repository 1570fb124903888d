// The Deflate64 decoder on hand-built bit streams (every block type, the codes only Deflate64 has,
// each kind of bad data, input and output cut anywhere), Deflate64 members read through the ZIP
// reader, and archives written by 7z and by zipgen.py checked against `7z x`.
#include "base/layout.h"
#include "installer/archive/deflate64.h"
#include "installer/archive/zip_reader.h"
#include "stored_zip.h"
#include "test_files.h"
#include "test_process.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

#include <vector>

using namespace orvessa;
using namespace orvessa::test;
using zip::Deflate64Decoder;
using zip::Deflate64Error;

// Gives the error enum a metatype, because bad_streams_data() and bad_streams() pass it through a
// test data column.
Q_DECLARE_METATYPE(zip::Deflate64Error)

namespace {

// Indexed by length symbol minus 257. The bases rise up to index 27, whose five extra bits reach
// 227 + 31 = 258. Index 28 (symbol 285) drops back to 3, and its 16 extra bits cover 3 to 65538,
// so a search by base has to leave it out.
const std::uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
const std::uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Codes 30 and 31 extend the window from 32 KiB to 64 KiB. Code 31 covers 49153 up to 49153 +
// 16383 = 65536.
const std::uint16_t DIST_BASE[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                     49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                     2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
const std::uint8_t DIST_EXTRA[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic header lists the lengths of the code length code. dynamic_header()
// indexes `clen` through it, so `clen` itself stays in symbol order.
const int CODE_LENGTH_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

using Lengths = std::vector<std::uint8_t>;

// Canonical Huffman codes for `lengths` (RFC 1951, 3.2.2).
std::vector<quint32> canonical_codes(const Lengths& lengths) {
    // Lengths must be 15 or less, since they index this table directly. Nothing checks that the
    // set forms a complete code, which lets the bad-data rows build broken ones.
    unsigned count[16] = {};
    for (const auto length : lengths)
        ++count[length];
    // Symbols of length 0 have no code. Leaving them counted would shift the first code of each
    // length.
    count[0] = 0;
    quint32 next[16] = {};
    // The first code of a length is the first code of the previous length plus its count, doubled.
    // Lengths {2, 1, 3, 3} give first codes 0, 2 and 6, so the symbols get 10, 0, 110 and 111 in
    // binary.
    for (unsigned bits = 1, code = 0; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<quint32> codes(lengths.size());
    // Symbols of equal length take consecutive codes in symbol order, as the decoder rebuilds them
    // from the lengths alone.
    for (std::size_t s = 0; s < lengths.size(); ++s)
        codes[s] = lengths[s] ? next[lengths[s]]++ : 0;
    return codes;
}

// Writes a Deflate64 stream by hand and keeps the bytes a correct decoder must give back, and how
// many blocks, code-285 lengths and far distances it wrote.
class StreamWriter {
public:
    QByteArray expected;
    // The writer fills in the three block counts, `long_lengths` and `far_distances`. It leaves
    // the longest and farthest match alone, so those can't be compared against it.
    Deflate64Decoder::Counters wrote;

    // Packs values from the lowest bit up. Fewer than 8 bits wait in `acc` between calls. `value`
    // must have no bits set above `count`, because nothing masks it and a stray bit would be ORed
    // into the next field. After bits(1, 1) and bits(1, 2), `acc` is 3 with three bits pending.
    void bits(quint64 value, unsigned count) {
        acc |= value << fill_count;
        fill_count += count;
        while (fill_count >= 8) {
            out.append(char(acc & 0xFF));
            acc >>= 8;
            fill_count -= 8;
        }
    }
    // Huffman codes go out from their top bit while bits() starts from the bottom one, so the code
    // is mirrored first: 110 becomes 011. A symbol of length 0 writes nothing at all, so callers
    // must pick symbols that the current block gives a code.
    void code(quint32 code, unsigned length) {
        quint32 reversed = 0;
        for (unsigned i = 0; i < length; ++i)
            reversed |= ((code >> i) & 1) << (length - 1 - i);
        bits(reversed, length);
    }
    // Pads the last byte with zero bits. That leaves nothing pending, so a second call returns the
    // same bytes.
    QByteArray finish() {
        if (fill_count > 0)
            bits(0, 8 - fill_count);
        return out;
    }

    // Takes at most 65535 bytes, since the size is written as a 16-bit field.
    void stored(const QByteArray& data, bool final) {
        header(final, 0);
        ++wrote.stored_blocks;
        // The length field of a stored block starts on a byte boundary, so the rest of the byte
        // holding the three header bits is filled with zeros.
        if (fill_count > 0)
            bits(0, 8 - fill_count);
        bits(quint32(data.size()), 16);
        // The mask keeps the complement to 16 bits, as bits() would otherwise carry the upper ones
        // into the data.
        bits(~quint32(data.size()) & 0xFFFF, 16);
        for (const char c : data)
            bits(quint8(c), 8);
        expected += data;
    }
    void fixed(bool final) {
        header(final, 1);
        ++wrote.fixed_blocks;
        // The fixed code covers 288 symbols, including 286 and 287, which stand for no length.
        // They need their 8-bit codes to make the code complete, and a bad-data row writes 286 on
        // purpose. All 32 distance codes get 5 bits.
        Lengths lit(288, 8);
        std::fill(lit.begin() + 144, lit.begin() + 256, 9);
        std::fill(lit.begin() + 256, lit.begin() + 280, 7);
        use_codes(lit, Lengths(32, 5));
    }
    // A dynamic block's header; with `repeats` the lengths are run-length coded with 16, 17, 18.
    void dynamic(bool final, const Lengths& lit, const Lengths& dist, bool repeats = false) {
        // The code of the code lengths: symbols 0..12 in 4 bits, 13..18 in 5 (complete).
        Lengths clen(19, 4);
        // Thirteen 4-bit codes and six 5-bit ones fill the code space exactly: 13/16 + 6/32 = 1.
        std::fill(clen.begin() + 13, clen.end(), 5);
        std::vector<std::pair<int, int>> symbols; // code length symbol, extra value
        // Literal and distance lengths form one sequence, so a run may start among the literals
        // and end among the distances.
        Lengths all = lit;
        all.insert(all.end(), dist.begin(), dist.end());
        for (std::size_t i = 0; i < all.size();) {
            std::size_t run = 1;
            while (i + run < all.size() && all[i + run] == all[i])
                ++run;
            // Symbol 18 carries 11 to 138 zeros in 7 extra bits and symbol 17 carries 3 to 10 in 3
            // bits. A longer run is cut here, and the next pass picks up what is left.
            if (repeats && all[i] == 0 && run >= 11) {
                run = std::min<std::size_t>(run, 138);
                symbols.push_back({18, int(run) - 11});
            } else if (repeats && all[i] == 0 && run >= 3) {
                run = std::min<std::size_t>(run, 10);
                symbols.push_back({17, int(run) - 3});
            } else if (repeats && i > 0 && all[i - 1] == all[i] && run >= 3) {
                // Symbol 16 repeats the length before it 3 to 6 times, so the first of a run must
                // already have been sent as itself. Five 8s become one plain 8, then symbol 16
                // with extra value 1.
                run = std::min<std::size_t>(run, 6);
                symbols.push_back({16, int(run) - 3});
            } else {
                // One length goes out as itself. Resetting the run makes the loop count the
                // remainder again, now with a previous length that symbol 16 can repeat.
                run = 1;
                symbols.push_back({all[i], 0});
            }
            i += run;
        }
        // The header is coded with `clen` alone. The tables for the block's own symbols are set
        // afterwards by use_codes(), so that literals and matches can follow.
        dynamic_header(final, int(lit.size()), int(dist.size()), clen, symbols);
        use_codes(lit, dist);
    }
    // A dynamic header written field by field, for headers no encoder would write.
    void dynamic_header(bool final, int nlen, int ndist, const Lengths& clen,
                        const std::vector<std::pair<int, int>>& symbols) {
        // The two counts are written as given and need not agree with what `symbols` expands to.
        // This method sets no literal or distance tables, so symbol() and match() can't follow it
        // the way they follow dynamic().
        header(final, 2);
        ++wrote.dynamic_blocks;
        bits(quint32(nlen - 257), 5);
        bits(quint32(ndist - 1), 5);
        // All 19 lengths are sent, with trailing zeros kept, so the count field is fixed at 15.
        bits(19 - 4, 4);
        for (const int symbol : CODE_LENGTH_ORDER)
            bits(clen[std::size_t(symbol)], 3);
        const auto codes = canonical_codes(clen);
        // Extra bit counts for symbols 16, 17 and 18, in that order.
        static const unsigned extra_bits[3] = {2, 3, 7};
        for (const auto& [symbol, extra] : symbols) {
            code(codes[std::size_t(symbol)], clen[std::size_t(symbol)]);
            if (symbol >= 16)
                bits(quint32(extra), extra_bits[symbol - 16]);
        }
    }

    // Writes a symbol of the current block without touching `expected`, which lets bad-data rows
    // send symbols that literal() and match() would not. It needs an earlier fixed() or dynamic()
    // to have set the tables.
    void symbol(int s) { code(lit_codes[std::size_t(s)], lit_lengths[std::size_t(s)]); }
    void literal(char c) {
        // The cast keeps bytes from 0x80 up out of the negative range, where they would index
        // outside the table.
        symbol(quint8(c));
        expected += c;
    }
    void literals(const QByteArray& data) {
        for (const char c : data)
            literal(c);
    }
    // A match; lengths over 258, or any with `by_285`, take length code 285.
    void match(int length, int distance, bool by_285 = false) {
        // The distance may still reach back past the start of the output, because the bad-data
        // rows need such matches.
        Q_ASSERT(length >= 3 && length <= 65538 && distance >= 1 && distance <= 65536);
        int index = 28;
        if (length <= 258 && !by_285) {
            // Finds the largest base not above the length, starting below symbol 285 because its
            // base of 3 would match at once. Length 20 stops at index 12, base 19: symbol 269 with
            // extra value 1 in two bits.
            index = 27;
            while (LENGTH_BASE[index] > length)
                --index;
        }
        symbol(257 + index);
        // Extra bits are a plain number, lowest bit first, so they go through bits() and are not
        // mirrored as a code is.
        bits(quint32(length - LENGTH_BASE[index]), LENGTH_EXTRA[index]);
        int d = 31;
        // Distance 50000 stops at code 31 with extra value 847, and 40000 at code 30 with 7231.
        while (DIST_BASE[d] > distance)
            --d;
        code(dist_codes[std::size_t(d)], dist_lengths[std::size_t(d)]);
        bits(quint32(distance - DIST_BASE[d]), DIST_EXTRA[d]);
        wrote.long_lengths += index == 28;
        wrote.far_distances += d >= 30;
        // Copies one byte at a time from the growing output, so a match longer than its distance
        // repeats what it has just written: after "ab", length 5 at distance 2 adds "ababa". A
        // distance beyond the output adds nothing, as the decoder must reject that match.
        for (int i = 0; i < length && distance <= expected.size(); ++i)
            expected += expected[expected.size() - distance];
    }
    void end_block() { symbol(256); }

private:
    // Three bits with no alignment: a block starts wherever the previous one stopped, even in the
    // middle of a byte.
    void header(bool final, int type) {
        bits(final ? 1 : 0, 1);
        bits(quint32(type), 2);
    }
    // Pads both tables to full size with zero lengths, so that symbol() and match() can index any
    // symbol even when the block declared fewer. Padding does not change the codes, as
    // canonical_codes() skips zero lengths.
    void use_codes(const Lengths& lit, const Lengths& dist) {
        lit_lengths = lit;
        dist_lengths = dist;
        lit_lengths.resize(288, 0);
        dist_lengths.resize(32, 0);
        lit_codes = canonical_codes(lit_lengths);
        dist_codes = canonical_codes(dist_lengths);
    }

    QByteArray out;
    // Bits not yet written out, the earliest in the lowest position. `fill_count` says how many
    // there are and is below 8 between calls.
    quint64 acc = 0;
    unsigned fill_count = 0;
    // The codes of the current block. They stay in force until the next fixed() or dynamic().
    Lengths lit_lengths, dist_lengths;
    std::vector<quint32> lit_codes, dist_codes;
};

// The same size and seed give the same bytes on each run, so a failing row can be repeated. The
// data has no structure that a compressor could use.
QByteArray pseudo_random(int size, quint32 seed) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    for (char& c : data)
        c = char(rng.bounded(256));
    return data;
}

// Code lengths (`size` of them) giving the (two or more) `symbols` a complete code and every other
// symbol none. Flat: lengths k and k + 1 only. Deep: lengths 1, 2, 3, ... and the last two equal, so
// that sixteen symbols reach 15 bits and go through the decoder's sub-tables.
Lengths complete_lengths(const std::vector<int>& symbols, bool deep, std::size_t size = 286) {
    Lengths lengths(size, 0);
    const int n = int(symbols.size());
    // `k` is the whole part of log2(n), the shorter of the two flat lengths.
    int k = 0;
    while ((1 << (k + 1)) <= n)
        ++k;
    // Each symbol over 2^k splits one k-bit code into two longer ones. Five symbols give k = 2 and
    // two longer codes: three of 2 bits and two of 3 bits, and 3/4 + 2/8 = 1.
    const int longer = 2 * (n - (1 << k)); // symbols at k + 1 bits in the flat code
    for (int i = 0; i < n; ++i) {
        // Symbols early in the list get the shorter codes, whatever their value. A deep code may
        // have at most 16 symbols, as a seventeenth would need 16 bits and overrun the table in
        // canonical_codes().
        const int length = deep ? std::min(i + 1, n - 1) : (i < n - longer ? k : k + 1);
        lengths[std::size_t(symbols[std::size_t(i)])] = std::uint8_t(length);
    }
    return lengths;
}

struct Decoded {
    QByteArray out;
    Deflate64Decoder::Status status = Deflate64Decoder::Status::more;
    Deflate64Error error = Deflate64Error::none;
    Deflate64Decoder::Counters counters;
    // Set when a step asks for more yet neither consumed nor produced anything, which would
    // otherwise loop forever.
    bool stalled = false;
};

// Decodes `stream` with input handed over `in_piece` bytes and output taken `out_piece` bytes at a time.
Decoded decode(Deflate64Decoder& decoder, const QByteArray& stream, std::size_t in_piece,
               std::size_t out_piece) {
    // Lets a test use one decoder for many streams: a sticky error or counters left from the
    // previous stream must not reach this one.
    decoder.reset();
    Decoded outcome;
    std::vector<std::uint8_t> buffer(out_piece);
    const auto* data = reinterpret_cast<const std::uint8_t*>(stream.constData());
    const std::size_t size = std::size_t(stream.size());
    std::size_t pos = 0;
    for (;;) {
        // SIZE_MAX as the piece size hands over the whole stream at once, since the minimum is
        // what remains.
        const std::size_t n = std::min(in_piece, size - pos);
        // The last argument says that no input follows this piece. Once the input is used up, the
        // loop goes on with empty pieces and that flag still set, so pending output can drain
        // through a small buffer.
        const auto step = decoder.decode(data + pos, n, buffer.data(), buffer.size(), pos + n == size);
        // Moves on by what the decoder took, not by what was offered, so unread bytes are offered
        // again in the next step.
        pos += step.consumed;
        outcome.out.append(reinterpret_cast<const char*>(buffer.data()), qsizetype(step.produced));
        outcome.status = step.status;
        if (step.status != Deflate64Decoder::Status::more)
            break;
        if (step.consumed == 0 && step.produced == 0) {
            outcome.stalled = true;
            break;
        }
    }
    outcome.error = decoder.error();
    outcome.counters = decoder.counters();
    return outcome;
}

// A ZIP archive of one member with `compressed` as its data, written field by field.
QByteArray one_member_archive(const QByteArray& name, int method, const QByteArray& compressed, quint32 crc,
                              quint32 size) {
    QByteArray out;
    // The run of fields that the local and central headers share, from the version needed to the
    // extra field length. Writing both through one lambda keeps the two copies equal.
    const auto fields = [&](QByteArray& to) {
        put16(to, 21);
        put16(to, 0);
        put16(to, method);
        put16(to, 0);
        put16(to, 0);
        put32(to, crc);
        put32(to, quint32(compressed.size()));
        put32(to, size);
        put16(to, int(name.size()));
        put16(to, 0);
    };
    put32(out, 0x04034b50);
    fields(out);
    out += name + compressed;
    // Taken before the central record is appended, because the end record has to state where it
    // starts.
    const quint32 central_offset = quint32(out.size());
    put32(out, 0x02014b50);
    put16(out, 21);
    fields(out);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0);
    // The member's local header is at offset 0, the very start of the archive.
    put32(out, 0);
    out += name;
    // Measured before the end record is written, so it covers the central record and its name
    // only.
    const quint32 central_size = quint32(out.size()) - central_offset;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    put32(out, central_size);
    put32(out, central_offset);
    put16(out, 0);
    return out;
}

quint32 crc_of(const QByteArray& data) {
    return quint32(crc32_z(0, reinterpret_cast<const Bytef*>(data.constData()), std::size_t(data.size())));
}

// Reads every member of `bytes` with the given buffer size: the members' data, or the first failure.
Result<QList<QByteArray>> read_members(const QByteArray& bytes, std::size_t buffer_size) {
    // A failure to open and a failure in a member come back the same way. Members read before a
    // failure are dropped with it.
    auto opened =
        zip::ZipReader::open(zip::memory_source(bytes.constData(), std::size_t(bytes.size())), buffer_size);
    if (!opened)
        return opened.failure();
    zip::ZipReader& reader = **opened;
    QList<QByteArray> members;
    for (const zip::Entry& entry : reader.entries()) {
        QByteArray data;
        // Collects the pieces as the reader delivers them. Returning a default Status tells it to
        // carry on.
        const Status read = reader.read(entry, [&](const char* p, std::size_t n) {
            data.append(p, qsizetype(n));
            return Status();
        });
        if (!read)
            return read.failure();
        members.append(data);
    }
    return members;
}

// The raw data of each Deflate64 member of the archive `bytes`, located through its local header.
QList<QByteArray> raw_member_streams(const QByteArray& bytes) {
    // An archive that can't be opened gives an empty list, the same as one with no Deflate64
    // member, so callers check the archive by other means first.
    QList<QByteArray> streams;
    auto opened = zip::ZipReader::open(zip::memory_source(bytes.constData(), std::size_t(bytes.size())));
    if (!opened)
        return streams;
    for (const zip::Entry& entry : (*opened)->entries()) {
        // Method 9 is Deflate64 in the ZIP format. Members with another method are left out, so
        // positions in this list can differ from those in entries().
        if (entry.method != 9)
            continue;
        const auto at = qsizetype(entry.local_header_offset);
        const auto le16 = [&](qsizetype p) { return int(quint8(bytes[p])) | int(quint8(bytes[p + 1])) << 8; };
        // The data follows the 30-byte fixed header, the name and the extra field. The last two
        // lengths come from the local header, because its extra field may differ from the central
        // one. A five-byte name with no extra field puts the data 35 bytes in.
        const qsizetype data_at = at + 30 + le16(at + 26) + le16(at + 28);
        streams.append(bytes.mid(data_at, qsizetype(entry.compressed_size)));
    }
    return streams;
}

} // namespace

// Slots ending in _data fill the rows for the slot of the same name, and Qt Test then runs that
// slot once per row. The decoder is tested alone first, then behind the ZIP reader, then against
// 7z and through the installer.
class TestDeflate64 : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and row, and skipping here skips that test. The tools are
    // looked up by slot name, so a renamed or new slot that uses them has to be changed in this
    // list too.
    void init() {
        static const QStringList with_tools{QStringLiteral("seven_zip_archives"),
                                            QStringLiteral("hand_encoded_archive_against_7z"),
                                            QStringLiteral("package_installs")};
        if (with_tools.contains(QString::fromLatin1(QTest::currentTestFunction())) &&
            (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty() ||
             QStandardPaths::findExecutable(QStringLiteral("7z")).isEmpty()))
            QSKIP("needs python3 and 7z on PATH");
    }

    void good_streams_data();
    void good_streams();
    void bad_streams_data();
    void bad_streams();
    void zip_members_data();
    void zip_members();
    void seven_zip_archives_data();
    void seven_zip_archives();
    void hand_encoded_archive_against_7z();
    void fuzz_regressions();
    void package_installs_data();
    void package_installs();
};

void TestDeflate64::good_streams_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<Deflate64Decoder::Counters>("wrote");
    const auto row = [](const char* name, StreamWriter& w) {
        QTest::newRow(name) << w.finish() << w.expected << w.wrote;
    };
    // 65535 bytes is the most that one stored block can hold.
    const QByteArray noise = pseudo_random(65535, 7);
    {
        StreamWriter w;
        w.fixed(true);
        w.end_block();
        row("fixed: empty final block", w);
    }
    {
        StreamWriter w;
        w.stored("hello, stored block", true);
        row("stored: one block", w);
    }
    {
        StreamWriter w;
        // An empty stored block still writes its length 0 and complement 0xFFFF, and the next
        // block must start cleanly after them.
        w.stored({}, false);
        w.stored(noise, false);
        w.fixed(true);
        w.literals("after");
        w.end_block();
        row("stored: empty, then 65535 bytes, then fixed", w);
    }
    {
        StreamWriter w;
        w.fixed(true);
        w.literals("abcdefgh");
        // Repeats the eight literals two and a half times. The next match has length 258, which
        // takes symbol 284 with all five extra bits set and not symbol 285.
        w.match(20, 8);
        w.match(258, 3);
        w.literal('z');
        w.end_block();
        row("fixed: literals and matches, overlapping", w);
    }
    {
        StreamWriter w;
        // Gives the first match exactly the 50000 bytes of history it reaches back for. That match
        // brings the output to 115538 bytes, enough for distance 65536 below.
        w.stored(noise.left(50000), false);
        w.fixed(true);
        // The longest match there is: 65538 - 3 = 65535 sets all 16 extra bits of symbol 285. The
        // matches after it take the lowest distance of codes 30 and 31 and the highest of code 31.
        w.match(65538, 50000);
        w.match(300, 40000);
        w.match(3, 65536);
        w.match(258, 32769);
        w.match(10, 49153);
        // Lengths 3 and 258 also have ordinary symbols. Forcing symbol 285 checks that its extra
        // bits are read for short lengths too, here with the value 0.
        w.match(3, 1, true);
        w.literal('!');
        w.match(258, 2, true);
        w.end_block();
        row("fixed: length code 285, distance codes 30 and 31", w);
    }
    {
        StreamWriter w;
        w.fixed(true);
        w.literal('x');
        w.match(65538, 1);
        w.literals("0123456");
        // Lengths 1002 to 1008 all take symbol 285, and each copy overlaps itself many times over
        // at a short distance.
        for (int distance = 2; distance <= 8; ++distance)
            w.match(1000 + distance, distance);
        w.end_block();
        row("fixed: runs at distances 1 to 8", w);
    }
    {
        StreamWriter w;
        // In the deep code the position in this list sets the length: 'a' gets 1 bit, 285 gets 12,
        // and 'h' and 'i' get 15. In the distance list below, codes 6 and 7 end up with 15 bits.
        const std::vector<int> symbols{'a', 'b', 'c', 'd', 'e', 256, 257, 260,
                                       270, 280, 284, 285, 'f', 'g', 'h', 'i'};
        const Lengths dist =
            complete_lengths({0, 1, 2, 3, 4, 5, 10, 15, 20, 25, 28, 29, 30, 31, 6, 7}, true, 32);
        w.dynamic(true, complete_lengths(symbols, true), dist);
        // The lengths and distances that follow must map to symbols in the two lists. Length 25 at
        // distance 7 takes symbol 270 and distance code 5, and distance 9 takes the 15-bit code 6.
        // One outside the lists would write no code bits and spoil the rest of the stream.
        w.literals("abcdefghi");
        w.match(3, 1);
        w.match(258, 9);
        w.match(45000, 4);
        w.literals("ihgfedcba");
        w.match(60000, 40000);
        w.match(6, 50000);
        w.match(6, 5);
        w.match(25, 7);
        w.match(120, 3);
        w.literals("hi");
        w.end_block();
        row("dynamic: codes of up to 15 bits in both tables", w);
    }
    {
        StreamWriter w;
        Lengths dist(32, 0);
        // Four 2-bit codes make a complete distance code. The match below at distance 4 uses code
        // 3.
        dist[3] = 2;
        dist[30] = 2;
        dist[31] = 2;
        dist[17] = 2;
        w.dynamic(false, complete_lengths({'a', 'b', 'c', 'd', 'e', 'f', 'g', 256, 258, 285}, false), dist,
                  true);
        w.literals("abba");
        w.match(4, 4);
        w.end_block();
        // Braces matter here: Lengths{1} is one distance code of length 1, while Lengths(1) would
        // be one code of length 0. A lone one-bit code leaves half the code space empty and must
        // still be accepted.
        w.dynamic(true, complete_lengths({'c', 256, 257}, false), Lengths{1}, true);
        w.literals("cc");
        w.match(3, 1);
        w.end_block();
        row("dynamic: lengths with repeats; a single one-bit distance code", w);
    }
    {
        StreamWriter w;
        // The 29 zeros after symbol 256 and the single distance zero form one run of 30, sent as
        // symbol 18 with extra value 19. This checks that a repeat may cross from the literal
        // lengths into the distance lengths.
        w.dynamic(true, complete_lengths({'q', 'r', 256}, false), Lengths{0}, true);
        w.literals("qrrq");
        w.end_block();
        row("dynamic: no distance code at all", w);
    }
    {
        StreamWriter w;
        Lengths lit(257, 0);
        // A lone one-bit literal code is allowed just as a lone distance code is. The block yields
        // no output, and a stored block follows to show that the decoder is still in step.
        lit[256] = 1;
        w.dynamic(false, lit, Lengths{0});
        w.end_block();
        w.stored("x", true);
        row("dynamic: only an end-of-block code", w);
    }
}

void TestDeflate64::good_streams() {
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, expected);
    QFETCH(Deflate64Decoder::Counters, wrote);
    Deflate64Decoder decoder;
    // Whole; a byte at a time each way; odd sizes that cut symbols, headers and copies anywhere.
    const std::pair<std::size_t, std::size_t> pieces[] = {
        {SIZE_MAX, 1u << 20}, {1, 1}, {7, 4093}, {3, 65537}};
    for (const auto& [in_piece, out_piece] : pieces) {
        // The bytes, the ending and the counters must be the same however the stream is cut, so a
        // symbol read twice or lost at a cut shows up here.
        const Decoded got = decode(decoder, stream, in_piece, out_piece);
        QVERIFY2(!got.stalled, "no progress");
        QCOMPARE(got.error, Deflate64Error::none);
        QCOMPARE(int(got.status), int(Deflate64Decoder::Status::end));
        // Comparing sizes first means a mismatch reports two numbers before the contents are
        // looked at.
        QCOMPARE(got.out.size(), expected.size());
        QVERIFY(got.out == expected);
        QCOMPARE(got.counters.stored_blocks, wrote.stored_blocks);
        QCOMPARE(got.counters.fixed_blocks, wrote.fixed_blocks);
        QCOMPARE(got.counters.dynamic_blocks, wrote.dynamic_blocks);
        QCOMPARE(got.counters.long_lengths, wrote.long_lengths);
        QCOMPARE(got.counters.far_distances, wrote.far_distances);
    }
}

void TestDeflate64::bad_streams_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<Deflate64Error>("error");
    const auto row = [](const char* name, const QByteArray& stream, Deflate64Error error) {
        QTest::newRow(name) << stream << error;
    };
    const std::vector<int> abc{'a', 'b', 'c', 256, 257};
    // The same complete code of code lengths as dynamic() uses, so that these headers fail for the
    // reason in the row's name and not earlier.
    Lengths clen(19, 4);
    std::fill(clen.begin() + 13, clen.end(), 5);
    {
        StreamWriter w;
        w.bits(1, 1);
        w.bits(3, 2);
        row("block type 3", w.finish(), Deflate64Error::block_type);
    }
    {
        StreamWriter w;
        // A final stored block's header and its padding, by hand, since stored() can't write a
        // false complement. Length 5 is paired with the complement of 6.
        w.bits(1, 3);
        w.bits(0, 5);
        w.bits(5, 16);
        w.bits(0xFFFF - 6, 16);
        row("stored: length and complement disagree", w.finish(), Deflate64Error::stored_length);
    }
    {
        StreamWriter w;
        // The count field could express 287, but a dynamic block may declare at most 286. No
        // lengths follow, so the count has to be rejected before they are read.
        w.dynamic_header(true, 287, 1, clen, {});
        row("dynamic: 287 literal/length codes", w.finish(), Deflate64Error::too_many_codes);
    }
    {
        StreamWriter w;
        Lengths short_code(19, 0);
        // Lengths 1 and 2 fill 1/2 + 1/4 of the code space, so some bit patterns mean nothing.
        short_code[0] = 1;
        short_code[1] = 2;
        w.dynamic_header(true, 257, 1, short_code, {});
        row("dynamic: code length code incomplete", w.finish(), Deflate64Error::code_length_code);
    }
    {
        StreamWriter w;
        // Nineteen 3-bit codes need 19/8 of the code space, far more than there is.
        w.dynamic_header(true, 257, 1, Lengths(19, 3), {});
        row("dynamic: code length code over-subscribed", w.finish(), Deflate64Error::code_length_code);
    }
    {
        StreamWriter w;
        w.dynamic_header(true, 257, 1, clen, {{16, 0}});
        row("dynamic: repeat with no previous length", w.finish(), Deflate64Error::length_repeat);
    }
    {
        StreamWriter w;
        // Each symbol stands for 138 zeros, but the header declares 257 + 1 = 258 lengths, so the
        // second one already runs past the end at 276.
        w.dynamic_header(true, 257, 1, clen, {{18, 127}, {18, 127}, {18, 127}});
        row("dynamic: repeat past the last length", w.finish(), Deflate64Error::length_repeat);
    }
    {
        StreamWriter w;
        Lengths lit = complete_lengths(abc, false);
        // The five symbols already fill the code space, with three codes of 2 bits and two of 3.
        // Another of 1 bit brings the sum to 1.5.
        lit['d'] = 1;
        w.dynamic(true, lit, Lengths{1});
        row("dynamic: literal code over-subscribed", w.finish(), Deflate64Error::literal_code);
    }
    {
        StreamWriter w;
        Lengths lit = complete_lengths(abc, false);
        // Dropping one 2-bit code leaves a quarter of the code space empty.
        lit['a'] = 0;
        w.dynamic(true, lit, Lengths{1});
        row("dynamic: literal code incomplete", w.finish(), Deflate64Error::literal_code);
    }
    {
        StreamWriter w;
        // Three 2-bit codes fill 3/4. The exception for an incomplete code covers a lone one-bit
        // code, not this.
        w.dynamic(true, complete_lengths(abc, false), Lengths{2, 2, 2});
        row("dynamic: distance code incomplete", w.finish(), Deflate64Error::distance_code);
    }
    {
        StreamWriter w;
        // The code itself is complete, with one bit for each letter, so the missing symbol 256 is
        // the one thing to object to.
        w.dynamic(true, complete_lengths({'a', 'b'}, false), Lengths{1});
        row("dynamic: no end-of-block code", w.finish(), Deflate64Error::missing_end_of_block);
    }
    {
        StreamWriter w;
        w.fixed(true);
        w.literal('a');
        // Symbol 286 has a code in the fixed table but stands for no length, so the error can come
        // only once it is decoded.
        w.symbol(286);
        row("fixed: literal/length symbol 286", w.finish(), Deflate64Error::invalid_symbol);
    }
    {
        StreamWriter w;
        // Distance code 1 is the lone code, a single 0 bit. The 1 bits written after the length
        // symbol match nothing.
        w.dynamic(true, complete_lengths(abc, false), Lengths{0, 1});
        w.literal('a');
        w.symbol(257);
        w.bits(0x7FFF, 15); // a distance code where the code has none
        row("dynamic: distance symbol with no code", w.finish(), Deflate64Error::invalid_symbol);
    }
    {
        StreamWriter w;
        w.fixed(true);
        w.match(3, 1);
        w.end_block();
        row("fixed: a match before any output", w.finish(), Deflate64Error::distance_too_far);
    }
    {
        StreamWriter w;
        // With 1000 bytes of output, distance 1000 would reach the first byte, and 1001 is the
        // smallest that does not fit.
        w.stored(pseudo_random(1000, 3), false);
        w.fixed(true);
        w.match(3, 1001);
        w.end_block();
        row("fixed: distance one beyond the output", w.finish(), Deflate64Error::distance_too_far);
    }
    {
        StreamWriter w;
        w.fixed(true);
        w.literals("ok");
        w.end_block();
        row("a byte after the final block", w.finish() + "x", Deflate64Error::data_after_end);
    }
    {
        StreamWriter w;
        w.stored("done", true);
        // The stored case ends on a byte boundary by itself, unlike the fixed one above, so the
        // check after the last block is reached by another path.
        row("a stored final block with more after it", w.finish() + QByteArray(9, '\0'),
            Deflate64Error::data_after_end);
    }
    {
        StreamWriter w;
        w.fixed(true);
        w.literals("a long enough sentence to cut");
        w.end_block();
        const QByteArray whole = w.finish();
        row("input ends inside a fixed block", whole.left(whole.size() - 3), Deflate64Error::input_ended);
    }
    {
        StreamWriter w;
        w.stored("stored bytes", true);
        // Eight bytes are the block header's byte, two 16-bit fields and the first three of the
        // twelve data bytes.
        row("input ends inside a stored block", w.finish().left(8), Deflate64Error::input_ended);
    }
    {
        StreamWriter w;
        w.fixed(false);
        w.end_block();
        row("input ends after a block that is not the last", w.finish(), Deflate64Error::input_ended);
    }
    row("no input at all", QByteArray(), Deflate64Error::input_ended);
}

void TestDeflate64::bad_streams() {
    QFETCH(QByteArray, stream);
    QFETCH(Deflate64Error, error);
    Deflate64Decoder decoder;
    const std::pair<std::size_t, std::size_t> pieces[] = {{SIZE_MAX, 1u << 20}, {1, 1}, {5, 3}};
    for (const auto& [in_piece, out_piece] : pieces) {
        const Decoded got = decode(decoder, stream, in_piece, out_piece);
        QVERIFY2(!got.stalled, "no progress");
        QCOMPARE(int(got.status), int(Deflate64Decoder::Status::error));
        QCOMPARE(got.error, error);
        // The error sticks.
        std::uint8_t byte = 0;
        // One more byte offered after a failure must not revive the decoder. Only reset(), which
        // decode() calls for the next piece size, clears the error.
        QCOMPARE(int(decoder.decode(&byte, 1, &byte, 1, true).status), int(Deflate64Decoder::Status::error));
    }
    // The ZIP reader's messages in zip_members_data() contain this text, prefix included.
    QVERIFY(QByteArray(zip::describe(error)).startsWith("Deflate64: "));
}

// Deflate64 members through the ZIP reader: its size and CRC-32 rules as for every method.
void TestDeflate64::zip_members_data() {
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QByteArray>("data"); // what the member holds when it reads
    QTest::addColumn<int>("kind");        // -1: no error
    QTest::addColumn<QString>("description");
    StreamWriter w;
    w.stored(pseudo_random(70000, 11).left(60000), false);
    w.fixed(true);
    w.literals("tail");
    // Distance 50000 is beyond the reach of plain Deflate, so the member reads back only with the
    // Deflate64 window.
    w.match(65000, 50000);
    w.end_block();
    const QByteArray stream = w.finish();
    const QByteArray data = w.expected;
    const quint32 crc = crc_of(data);
    const quint32 size = quint32(data.size());
    // Carried as int so that -1 can stand for no error. A CRC-32 mismatch is expected as
    // `bad_archive`, whereas damaged streams and false sizes are expected as `other`.
    const auto bad = int(FailureKind::bad_archive);
    const auto other = int(FailureKind::other);
    const auto member = [](const QByteArray& compressed, quint32 c, quint32 s) {
        return one_member_archive("d.bin", 9, compressed, c, s);
    };
    QTest::newRow("good") << member(stream, crc, size) << data << -1 << QString();
    StreamWriter empty;
    empty.fixed(true);
    empty.end_block();
    // An empty member still has a stream, one final block that ends at once. The CRC-32 of no data
    // is 0.
    QTest::newRow("empty member") << member(empty.finish(), 0, 0) << QByteArray() << -1 << QString();
    QTest::newRow("crc mismatch") << member(stream, crc ^ 1, size) << data << bad
                                  << QStringLiteral("Miembro corrupto dentro del ZIP: d.bin");
    QByteArray corrupt = stream;
    // The stream starts with a stored block that is not final, so its low three bits are 0.
    // Setting bits 1 and 2 turns the type into 3.
    corrupt[0] = char(corrupt[0] | 0x06); // block type 3
    QTest::newRow("corrupt stream")
        << member(corrupt, crc, size) << data << other
        << QStringLiteral("datos comprimidos no válidos en «d.bin» (Deflate64: tipo de bloque no válido)");
    QTest::newRow("stream cut short")
        << member(stream.left(stream.size() - 4), crc, size) << data << other
        << QStringLiteral("los datos de «d.bin» terminan antes de su tamaño declarado");
    QTest::newRow("stated size larger than the stream")
        << member(stream, crc, size + 1) << data << other
        << QStringLiteral("los datos de «d.bin» terminan antes de su tamaño declarado");
    QTest::newRow("stated size smaller than the stream")
        << member(stream, crc, size - 1) << data << other
        << QStringLiteral("los datos de «d.bin» superan su tamaño declarado");
    QTest::newRow("bytes after the stream")
        << member(stream + "junk", crc, size) << data << other
        << QStringLiteral(
               "datos comprimidos no válidos en «d.bin» (Deflate64: datos después del final del flujo)");
    // The data would decode as Deflate64, so the refusal has to come from the method number.
    QTest::newRow("method 6 still unsupported")
        << one_member_archive("d.bin", 6, stream, crc, size) << data << other
        << QStringLiteral("método de compresión 6 no soportado en «d.bin»");
}

void TestDeflate64::zip_members() {
    QFETCH(QByteArray, archive);
    QFETCH(QByteArray, data);
    QFETCH(int, kind);
    QFETCH(QString, description);
    // A one-byte buffer cuts the stream everywhere, and the result and message must not depend on
    // the size.
    for (const std::size_t buffer_size :
         {std::size_t(1), std::size_t(4096), zip::ZipReader::DEFAULT_BUFFER_SIZE}) {
        const auto result = read_members(archive, buffer_size);
        if (kind < 0) {
            QVERIFY2(result.ok(), result.ok() ? "" : qPrintable(result.failure().message));
            QCOMPARE(*result, QList<QByteArray>{data});
        } else {
            QVERIFY(!result.ok());
            const Failure& error = result.failure();
            QCOMPARE(error.message, description);
            QCOMPARE(int(error.kind), kind);
        }
    }
}

// Archives from `7z a -tzip -mm=Deflate64`: the reader gives what `7z x` gives, and the streams use
// what each row is about.
void TestDeflate64::seven_zip_archives_data() {
    QTest::addColumn<QList<QByteArray>>("files");
    QTest::addColumn<QString>("uses"); // far | stored | dynamic, or nothing
    // Repeating a 40000-byte block of noise calls for distance code 30, and a 60000-byte one for
    // code 31. Noise offers no nearer match to use in their place.
    const QByteArray r40 = pseudo_random(40000, 40);
    const QByteArray r60 = pseudo_random(60000, 60);
    QTest::newRow("repeats 40000 and 60000 bytes back, members over 64 KiB")
        << QList<QByteArray>{r40.repeated(5) + r60.repeated(4) + QByteArray(100000, 'a'),
                             r60 + r60 + r40 + r40}
        << QStringLiteral("far");
    QByteArray text;
    for (int i = 0; i < 60000; ++i)
        text += "line " + QByteArray::number(i * 7919 % 100003) + (i % 7 ? " " : "\n");
    QTest::newRow("text") << QList<QByteArray>{text} << QStringLiteral("dynamic");
    QTest::newRow("random, then a long run")
        << QList<QByteArray>{pseudo_random(200000, 5) + QByteArray(400000, 'a')} << QStringLiteral("stored");
    // 7z stores what it cannot shrink (the empty member) with method 0.
    QTest::newRow("tiny members and an empty one")
        << QList<QByteArray>{QByteArray(), "hello hello hello hello world\n",
                             QByteArray(100, 'a') + QByteArray(100, 'b')}
        << QString();
}

void TestDeflate64::seven_zip_archives() {
    QFETCH(QList<QByteArray>, files);
    QFETCH(QString, uses);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString tree = work.filePath(QStringLiteral("tree"));
    QVERIFY(QDir().mkpath(tree));
    for (int i = 0; i < files.size(); ++i)
        QVERIFY(write_file(tree + QStringLiteral("/f%1.bin").arg(i), files[i]));
    const QString zip = work.filePath(QStringLiteral("a.zip"));
    // Runs inside `tree` and archives ".", so member names are relative to it and match the keys
    // of file_listing(out).
    QVERIFY(run(QStringLiteral("7z"),
                {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mm=Deflate64"),
                 QStringLiteral("-bd"), zip, QStringLiteral(".")},
                tree));
    const QString out = work.filePath(QStringLiteral("out"));
    QVERIFY(run(QStringLiteral("7z"),
                {QStringLiteral("x"), QStringLiteral("-bd"), QStringLiteral("-o") + out, zip}));
    const QMap<QString, QByteArray> extracted = file_listing(out);
    QCOMPARE(extracted.size(), files.size());

    const QByteArray bytes = read_file(zip);
    for (const std::size_t buffer_size : {std::size_t(4096), zip::ZipReader::DEFAULT_BUFFER_SIZE}) {
        auto opened = zip::ZipReader::open(zip::memory_source(bytes.constData(), std::size_t(bytes.size())),
                                           buffer_size);
        QVERIFY(opened.ok());
        zip::ZipReader& reader = **opened;
        QCOMPARE(reader.entries().size(), files.size());
        for (const zip::Entry& entry : reader.entries()) {
            // An empty file has nothing to compress and may use another method. For the rest,
            // anything but 9 would mean that the decoder was not exercised.
            QVERIFY(entry.method == 9 || entry.uncompressed_size == 0);
            QByteArray data;
            const Status read = reader.read(entry, [&](const char* p, std::size_t n) {
                data.append(p, qsizetype(n));
                return Status();
            });
            QVERIFY2(read.ok(), read.ok() ? "" : qPrintable(read.failure().message));
            // Looked up by name, as the archive's order need not follow `files`.
            QVERIFY2(data == extracted.value(entry.name), qPrintable(entry.name));
        }
    }

    Deflate64Decoder::Counters used;
    Deflate64Decoder decoder;
    // The reader pass above compared data only. Decoding the raw streams directly gives access to
    // the counters, which show whether 7z produced the features the row is about.
    for (const QByteArray& stream : raw_member_streams(bytes)) {
        const Decoded got = decode(decoder, stream, SIZE_MAX, 1u << 20);
        QCOMPARE(got.error, Deflate64Error::none);
        used.stored_blocks += got.counters.stored_blocks;
        used.fixed_blocks += got.counters.fixed_blocks;
        used.dynamic_blocks += got.counters.dynamic_blocks;
        used.far_distances += got.counters.far_distances;
        // The farthest match is a maximum over the members, while the other counters add up.
        used.farthest_match = std::max(used.farthest_match, got.counters.farthest_match);
    }
    if (uses == u"far") {
        QVERIFY(used.far_distances > 0);
        QVERIFY(used.farthest_match > 49152); // distance code 31
    } else if (uses == u"stored") {
        QVERIFY(used.stored_blocks > 0);
    } else if (uses == u"dynamic") {
        QVERIFY(used.dynamic_blocks > 0);
    }
}

// 7z writes no length code 285 (its Deflate64 matches stop at 257 bytes), so zipgen.py encodes
// such matches, with distance codes 30 and 31, by hand; `7z x` must agree with the reader on them.
void TestDeflate64::hand_encoded_archive_against_7z() {
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString zip = work.filePath(QStringLiteral("hand.zip"));
    QVERIFY(run(QStringLiteral("python3"),
                {QStringLiteral(ORVESSA_TEST_DATA_DIR "/zipgen.py"), QStringLiteral("deflate64"), zip}));
    const QString out = work.filePath(QStringLiteral("out"));
    QVERIFY(run(QStringLiteral("7z"),
                {QStringLiteral("x"), QStringLiteral("-bd"), QStringLiteral("-o") + out, zip}));
    const QByteArray bytes = read_file(zip);
    const auto result = read_members(bytes, 4096);
    QVERIFY(result.ok());
    const QList<QByteArray> members = *result;
    // Checked before the members are indexed below. Their order is fixed by the script: long,
    // short, empty.
    QCOMPARE(members.size(), 3);
    QCOMPARE(members[0], read_file(out + QStringLiteral("/long.bin")));
    QCOMPARE(members[1], read_file(out + QStringLiteral("/short.txt")));
    QCOMPARE(members[2], read_file(out + QStringLiteral("/empty")));
    QVERIFY(members[0].size() > 65536);

    Deflate64Decoder decoder;
    // The first Deflate64 stream is that of long.bin. value(0) gives an empty stream if there is
    // none, and the counter checks then fail.
    const Decoded got = decode(decoder, raw_member_streams(bytes).value(0), SIZE_MAX, 1u << 20);
    QVERIFY(got.counters.long_lengths >= 1);
    // 65538 is the top of symbol 285, 3 plus 65535 in its extra bits.
    QCOMPARE(got.counters.longest_match, std::uint64_t(65538));
    QVERIFY(got.counters.far_distances >= 3);
    QCOMPARE(got.counters.farthest_match, std::uint64_t(65536));
}

// Raw streams the decoder's fuzzer once found troublesome (first byte: the piece sizes), decoded
// whole and in pieces as the fuzzer does: both must give the same bytes and the same ending.
void TestDeflate64::fuzz_regressions() {
    QDirIterator it(QStringLiteral(ORVESSA_TEST_DATA_DIR "/fuzz/regressions-deflate64"), QDir::Files);
    int count = 0;
    Deflate64Decoder decoder;
    while (it.hasNext()) {
        const QByteArray input = read_file(it.next());
        QVERIFY(!input.isEmpty());
        const QByteArray stream = input.mid(1);
        const auto cut = quint8(input[0]);
        const Decoded whole = decode(decoder, stream, SIZE_MAX, 1u << 20);
        // The low four bits of the first byte give input pieces of 1 to 16 bytes, the high four
        // give output pieces of 1 to 1456. A first byte of 0x23 means 4 in and 1 + 2 * 97 = 195
        // out.
        const Decoded pieces = decode(decoder, stream, 1 + (cut & 15), 1 + (cut >> 4) * 97);
        QVERIFY(!whole.stalled && !pieces.stalled);
        QVERIFY(whole.out == pieces.out);
        // Errors are compared with each other, not with `none`, because a stored input may be a
        // bad stream.
        QCOMPARE(whole.error, pieces.error);
        ++count;
    }
    // A missing or empty directory would otherwise pass without decoding anything.
    QVERIFY(count > 0);
}

// A whole Deflate64 package through the worker (the headless driver, the run going straight to
// verification): installed as 7z x extracts it, or refused with the launcher's own message.
void TestDeflate64::package_installs_data() {
    QTest::addColumn<bool>("damaged");
    QTest::newRow("intact") << false;
    QTest::newRow("a member's CRC-32 wrong") << true;
}

void TestDeflate64::package_installs() {
    QFETCH(bool, damaged);
    const QString driver = QStringLiteral(ORVESSA_BINARY_DIR "/bin/orvessa-install-driver");
    if (!QFileInfo::exists(driver))
        QSKIP("needs the headless driver");
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString tree = work.filePath(QStringLiteral("tree"));
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/models")));
    QVERIFY(write_file(tree + QStringLiteral("/Orvessa"), QByteArray("#!/bin/sh\necho main\n").repeated(50)));
    // Repeats 50000 bytes apart need distance code 31, so the installer's own path has to handle
    // the far window.
    const QByteArray r50 = pseudo_random(50000, 50);
    QVERIFY(
        write_file(tree + QStringLiteral("/models/weights.bin"), r50.repeated(6) + QByteArray(70000, 'w')));
    QByteArray text;
    for (int i = 0; i < 20000; ++i)
        text += "entry " + QByteArray::number(i * 31 % 977) + "\n";
    QVERIFY(write_file(tree + QStringLiteral("/models/index.txt"), text));
    const QString app = work.filePath(QStringLiteral("app"));
    QVERIFY(QDir().mkpath(app));
    const InstallLayout layout = layout_for(app);
    // Puts the archive where a finished download would be, so the driver finds it in place.
    QVERIFY(run(QStringLiteral("7z"),
                {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mm=Deflate64"),
                 QStringLiteral("-bd"), layout.ZIP_TEMP_PATH, QStringLiteral(".")},
                tree));
    {
        auto opened = zip::ZipReader::open_file(layout.ZIP_TEMP_PATH);
        QVERIFY(opened.ok());
        // Makes sure that the package really is Deflate64 throughout, as otherwise the install
        // would prove nothing about this decoder.
        for (const zip::Entry& entry : (*opened)->entries())
            QVERIFY(entry.is_directory() || entry.method == 9);
    }
    if (damaged) {
        // The central directory's CRC-32 of models/index.txt, flipped in one bit.
        QByteArray bytes = read_file(layout.ZIP_TEMP_PATH);
        // The central directory comes after the members' data, so the last occurrence of the name
        // is the one in the central record.
        const qsizetype name_at = bytes.lastIndexOf("models/index.txt");
        const qsizetype central = bytes.lastIndexOf("PK\x01\x02", name_at);
        // The name follows the 46-byte fixed part of a central record. This confirms that the
        // signature found belongs to this member before the byte at offset 16, the start of its
        // CRC-32, is changed.
        QVERIFY(name_at > 0 && central >= 0 && name_at == central + 46);
        bytes[central + 16] = char(bytes[central + 16] ^ 1);
        QVERIFY(write_file(layout.ZIP_TEMP_PATH, bytes));
    }
    // The stated total equals the size of the archive on disk. Flipping a bit does not alter that
    // size, so the damaged package also gets as far as verification.
    QVERIFY(write_file(layout.ZIP_META_PATH, "{\"url\": \"https://127.0.0.1:9/p.zip\", \"total_bytes\": " +
                                                 QByteArray::number(QFileInfo(layout.ZIP_TEMP_PATH).size()) +
                                                 ", \"etag\": \"\\\"v1\\\"\"}"));
    QProcess worker;
    worker.start(driver,
                 {QStringLiteral("https://127.0.0.1:9/p.zip"), layout.ZIP_TEMP_PATH, layout.INTERNAL_DIR});
    QVERIFY(worker.waitForFinished(120000));
    const QString output = QString::fromUtf8(worker.readAllStandardOutput());
    // The archive must be gone in both cases: used up by a successful install, or deleted so that
    // a retry starts afresh.
    QVERIFY(!QFileInfo::exists(layout.ZIP_TEMP_PATH));
    if (damaged) {
        QCOMPARE(worker.exitCode(), 1);
        QVERIFY2(
            output.contains(QStringLiteral(
                "finished false El archivo descargado quedó corrupto y no se pudo extraer (Miembro corrupto "
                "dentro del ZIP: models/index.txt). Se eliminó para reintentar desde cero.")),
            qPrintable(output));
        // The damage is in models/index.txt alone, yet the main program must not be installed
        // either.
        QVERIFY(!QFileInfo::exists(layout.INTERNAL_DIR + QStringLiteral("/Orvessa")));
        return;
    }
    QCOMPARE(worker.exitCode(), 0);
    QVERIFY2(output.contains(QStringLiteral("finished true Instalación completada exitosamente.")),
             qPrintable(output));
    // Compares against the files that went into the archive, so a missing, extra or altered file
    // fails the test.
    QCOMPARE(file_listing(layout.INTERNAL_DIR), file_listing(tree));
}

QTEST_GUILESS_MAIN(TestDeflate64)
#include "tst_deflate64.moc"
