/*
 * Reads ZIP archives from a ByteSource, which is a file or a block of memory. Opening finds the
 * end record at the tail, takes ZIP64 values where they apply, loads the central directory and
 * turns it into entries. Reading a member then checks its local header, feeds the compressed bytes
 * through InputFeed to the decoder for its method, and passes the result through Output, which
 * counts and checksums it on the way to the sink. Sizes and checksum come from the central
 * directory, and the final comparison with them comes after the sink has had the data.
 */
#include "installer/archive/zip_reader.h"

#include "installer/archive/deflate64.h"

#include <QFile>
#include <QHash>
#include <QStringDecoder>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orvessa::zip {

namespace {

// Signatures as le32 reads them: the bytes 50 4B 03 04 ("PK", 3, 4) give 0x04034b50.
constexpr std::uint32_t LOCAL_HEADER_SIG = 0x04034b50;
constexpr std::uint32_t CENTRAL_ENTRY_SIG = 0x02014b50;
constexpr std::uint32_t EOCD_SIG = 0x06054b50;
constexpr std::uint32_t ZIP64_EOCD_SIG = 0x06064b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIG = 0x07064b50;

// Sizes of the fixed parts, signature included; names, extra fields and comments follow them.
// MAX_COMMENT is the largest value of the 16-bit comment length, which bounds how far from the
// file's end the end record can start.
constexpr std::size_t EOCD_SIZE = 22;
constexpr std::size_t ZIP64_EOCD_SIZE = 56;
constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;
constexpr std::size_t CENTRAL_ENTRY_SIZE = 46;
constexpr std::size_t LOCAL_HEADER_SIZE = 30;
constexpr std::size_t MAX_COMMENT = 0xFFFF;

// A central directory larger than this is refused rather than read into memory: it would describe
// hundreds of thousands of members, far beyond any package.
constexpr std::uint64_t MAX_CENTRAL_DIRECTORY = 64ull << 20;
// LZMA members name their dictionary size; a bigger one is refused instead of allocated.
constexpr std::uint32_t MAX_LZMA_DICTIONARY = 256u << 20;

// The numbers are those stored in the archive's method field. A new one also needs a place in
// check_readable and in the switch of ZipReader::read.
enum Method : std::uint16_t { STORED = 0, DEFLATE = 8, DEFLATE64 = 9, BZIP2 = 12, LZMA = 14 };

std::uint16_t le16(const char* p) {
    // Through unsigned char, as plain char may be signed and a byte such as 0xFF would then spread
    // its sign over the higher bits. Putting the number together byte by byte also works at
    // unaligned positions and on a host of either byte order.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}
std::uint32_t le32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(u[0]) | (std::uint32_t(u[1]) << 8) | (std::uint32_t(u[2]) << 16) |
           (std::uint32_t(u[3]) << 24);
}
std::uint64_t le64(const char* p) {
    return std::uint64_t(le32(p)) | (std::uint64_t(le32(p + 4)) << 32);
}

// Used for damage to the archive itself: no end record, an unreadable directory, a local header
// that does not match, a wrong checksum. Failed reads, unsupported features and data that a
// decoder rejects go through other().
Failure bad(const QString& description) {
    return {FailureKind::bad_archive, description};
}
Failure other(const QString& description) {
    return Failure::other(description);
}

Failure not_a_zip() {
    return bad(QStringLiteral("no es un archivo ZIP válido"));
}
// `what` is UTF-8, as every literal of the sources.
Failure unreadable_directory(const char* what) {
    return bad(QStringLiteral("el directorio central no se puede leer: %1").arg(QString::fromUtf8(what)));
}

// True when [offset, offset + length) lies inside [0, limit), without overflow.
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
    // Subtracting avoids a sum that could wrap: with offset 10 and length 2^64 - 5, the sum would
    // be 5 and seem to fit, while limit - 10 is smaller than that length. The first test keeps the
    // subtraction from going below zero.
    return offset <= limit && length <= limit - offset;
}

// Remembers where the last read ended, so that consecutive reads of a member go on without a seek.
// The file must be opened with open() before the first read_at().
class FileSource final : public ByteSource {
public:
    explicit FileSource(const QString& path) : file(path) {}
    bool open() { return file.open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    QString error_string() const { return file.errorString(); }

    std::uint64_t size() const override { return static_cast<std::uint64_t>(file.size()); }
    Status read_at(std::uint64_t offset, char* buffer, std::size_t length) override {
        if (position != offset) {
            if (!file.seek(static_cast<qint64>(offset)))
                return other(file.errorString());
            position = offset;
        }
        std::size_t done = 0;
        // QFile may return less than asked, so the loop goes on until the buffer is full; an end
        // of file before that is an error, not a short result.
        while (done < length) {
            const qint64 n = file.read(buffer + done, static_cast<qint64>(length - done));
            if (n <= 0) {
                // After a failed read the file's real position is unknown. This value matches no
                // real offset, so the next read_at() has to seek.
                position = ~0ull;
                return other(n < 0 ? file.errorString()
                                   : QStringLiteral("el archivo terminó antes de lo esperado"));
            }
            done += static_cast<std::size_t>(n);
        }
        position += length;
        return {};
    }

private:
    QFile file;
    std::uint64_t position = 0;
};

// Works on the caller's bytes without copying them, so they must outlive the source.
class MemorySource final : public ByteSource {
public:
    MemorySource(const char* data, std::size_t size) : bytes(data), byte_count(size) {}
    std::uint64_t size() const override { return byte_count; }
    Status read_at(std::uint64_t offset, char* buffer, std::size_t length) override {
        if (!fits(offset, length, byte_count))
            return other(QStringLiteral("lectura fuera del archivo"));
        // An empty read may come with null pointers, which memcpy does not accept even for zero
        // bytes.
        if (length > 0)
            std::memcpy(buffer, bytes + offset, length);
        return {};
    }

private:
    const char* bytes;
    std::size_t byte_count;
};

// Code page 437, bytes 0x80 to 0xFF; the lower half is ASCII.
constexpr char16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The member's compressed bytes, handed out one buffer at a time.
class InputFeed {
public:
    InputFeed(ByteSource& source, char* buffer, std::size_t buffer_size, std::uint64_t offset,
              std::uint64_t length)
        : source(source), buffer(buffer), buffer_size(buffer_size), offset(offset), remaining(length) {}

    Status refill() {
        // Reads only when the buffer has been used up, so bytes that a decoder left over are
        // offered again. At the member's end it succeeds with avail still 0, and the callers tell
        // that case by avail or exhausted().
        if (avail > 0 || remaining == 0)
            return {};
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer_size));
        if (Status status = source.read_at(offset, buffer, n); !status)
            return status;
        offset += n;
        remaining -= n;
        next = buffer;
        avail = n;
        return {};
    }
    void consume(std::size_t n) {
        next += n;
        avail -= n;
    }
    // at_last_block() may be true while the buffer still holds bytes; exhausted() also needs them
    // consumed. For a 10-byte member and a 4-byte buffer, the third refill brings the last 2
    // bytes: at_last_block() holds from then on, exhausted() once those 2 are consumed.
    bool exhausted() const { return avail == 0 && remaining == 0; }
    // True once the buffer holds the member's last bytes.
    bool at_last_block() const { return remaining == 0; }

    const char* next = nullptr;
    std::size_t avail = 0;

private:
    ByteSource& source;
    char* buffer;
    std::size_t buffer_size;
    std::uint64_t offset;
    std::uint64_t remaining;
};

// Counts, checksums and forwards the uncompressed data of one member.
class Output {
public:
    Output(const Entry& entry, const DataSink& sink) : entry(entry), sink(sink) {}

    Status put(const char* data, std::size_t length) {
        if (length == 0)
            return {};
        // total never exceeds the declared size, so the subtraction cannot wrap. The check comes
        // before the sink is called: for a member declared as 100 bytes with 90 already passed on,
        // a block of 20 is refused whole and the sink gets nothing more.
        if (length > entry.uncompressed_size - total)
            return other(QStringLiteral("los datos de «%1» superan su tamaño declarado").arg(entry.name));
        total += length;
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data), length);
        // An empty sink is allowed: the data is then only counted and checksummed, which is enough
        // to test a member.
        if (sink)
            return sink(data, length);
        return {};
    }

    std::uint64_t total = 0;
    uLong crc = crc32_z(0, nullptr, 0);

private:
    // References, not copies: the entry and the sink must live as long as this object, which
    // ZipReader::read ensures by keeping it local to the call.
    const Entry& entry;
    const DataSink& sink;
};

Failure rejected(const Entry& entry, const QString& detail) {
    return other(QStringLiteral("datos comprimidos no válidos en «%1» (%2)").arg(entry.name, detail));
}
Failure out_of_memory(const Entry& entry) {
    return other(QStringLiteral("memoria insuficiente para descomprimir «%1»").arg(entry.name));
}
Failure truncated(const Entry& entry) {
    return other(QStringLiteral("los datos de «%1» terminan antes de su tamaño declarado").arg(entry.name));
}

// The stored bytes go from the input buffer straight to the sink, without an output buffer. Too
// few bytes are not noticed here; ZipReader::read compares the total afterwards.
Status copy_stored(InputFeed& in, Output& out) {
    for (;;) {
        if (Status status = in.refill(); !status)
            return status;
        if (in.avail == 0)
            return {};
        if (Status status = out.put(in.next, in.avail); !status)
            return status;
        in.consume(in.avail);
    }
}

Status inflate_deflate(const Entry& entry, InputFeed& in, Output& out, char* buffer,
                       std::size_t buffer_size) {
    z_stream zs{};
    // Negative window bits select a raw deflate stream, without the zlib header and trailer, which
    // ZIP members do not have.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        return other(QStringLiteral("zlib no pudo iniciarse"));
    // Frees zlib's state on each way out of the loop, the early returns for a failed read or sink
    // included. It is set up after inflateInit2 has succeeded.
    struct End {
        z_stream* zs;
        ~End() { inflateEnd(zs); }
    } end{&zs};
    for (;;) {
        if (Status status = in.refill(); !status)
            return status;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.next));
        zs.avail_in = static_cast<uInt>(in.avail);
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = static_cast<uInt>(buffer_size);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        // zlib lowers avail_in and avail_out by what it used, so the differences are the bytes
        // taken and made. With a 4096-byte buffer and avail_out left at 1000, 3096 bytes go to the
        // sink.
        const std::size_t consumed = in.avail - zs.avail_in;
        const std::size_t produced = buffer_size - zs.avail_out;
        in.consume(consumed);
        // The output is passed on before the return code is looked at, as the call that ends the
        // stream may also have produced its last bytes.
        if (Status status = out.put(buffer, produced); !status)
            return status;
        if (rc == Z_STREAM_END)
            return {};
        if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT)
            return rejected(entry, QString::fromLatin1(zs.msg ? zs.msg : "deflate"));
        if (rc == Z_MEM_ERROR)
            return out_of_memory(entry);
        // Used-up input alone is no reason to stop, since zlib may still hold output that did not
        // fit the buffer. The data is cut short only when a call neither takes nor makes a byte
        // and no input is left. Z_BUF_ERROR, which just reports a lack of progress, is covered by
        // this test too.
        if (consumed == 0 && produced == 0 && in.exhausted())
            return truncated(entry);
    }
}

Status decode_deflate64(const Entry& entry, InputFeed& in, Output& out, Deflate64Decoder& decoder,
                        char* buffer, std::size_t buffer_size) {
    // ZipReader keeps one decoder for all its Deflate64 members, so what the previous one left,
    // perhaps after a failure, must be cleared first.
    decoder.reset();
    for (;;) {
        if (Status status = in.refill(); !status)
            return status;
        // The last argument tells the decoder that no input follows this block, so it can report a
        // stream that stops in the middle as input_ended instead of waiting for more.
        const auto step =
            decoder.decode(reinterpret_cast<const std::uint8_t*>(in.next), in.avail,
                           reinterpret_cast<std::uint8_t*>(buffer), buffer_size, in.at_last_block());
        in.consume(step.consumed);
        if (Status status = out.put(buffer, step.produced); !status)
            return status;
        if (step.status == Deflate64Decoder::Status::end)
            return {};
        if (step.status == Deflate64Decoder::Status::error) {
            if (decoder.error() == Deflate64Error::input_ended)
                return truncated(entry);
            return rejected(entry, QString::fromUtf8(describe(decoder.error())));
        }
        if (step.consumed == 0 && step.produced == 0 && in.exhausted())
            return truncated(entry);
    }
}

Status decompress_bzip2(const Entry& entry, InputFeed& in, Output& out, char* buffer,
                        std::size_t buffer_size) {
    bz_stream bz{};
    // The two zeros mean no diagnostic output and the normal decompression method, which is faster
    // but uses more memory than the "small" one.
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK)
        return other(QStringLiteral("libbz2 no pudo iniciarse"));
    struct End {
        bz_stream* bz;
        ~End() { BZ2_bzDecompressEnd(bz); }
    } end{&bz};
    for (;;) {
        if (Status status = in.refill(); !status)
            return status;
        bz.next_in = const_cast<char*>(in.next);
        bz.avail_in = static_cast<unsigned>(in.avail);
        bz.next_out = buffer;
        bz.avail_out = static_cast<unsigned>(buffer_size);
        const int rc = BZ2_bzDecompress(&bz);
        const std::size_t consumed = in.avail - bz.avail_in;
        const std::size_t produced = buffer_size - bz.avail_out;
        in.consume(consumed);
        if (Status status = out.put(buffer, produced); !status)
            return status;
        if (rc == BZ_STREAM_END)
            return {};
        if (rc == BZ_MEM_ERROR)
            return out_of_memory(entry);
        if (rc != BZ_OK)
            return rejected(entry, QStringLiteral("bzip2, código %1").arg(rc));
        // BZ2_bzDecompress also returns BZ_OK when it has nothing to work on, so without this test
        // a member cut short would keep the loop running forever.
        if (consumed == 0 && produced == 0 && in.exhausted())
            return truncated(entry);
    }
}

// LZMA in ZIP: a 2-byte encoder version, a 2-byte properties size (5), the 5 LZMA properties, then
// the raw LZMA1 stream, which may or may not end with an end marker; the entry's uncompressed size
// says where it stops either way.
Status read_lzma_header(const Entry& entry, InputFeed& in, char (&header)[9]) {
    std::size_t have = 0;
    // The 9 bytes may be spread over several refills when the buffer is small: with a 4-byte
    // buffer they arrive as 4, 4 and 1. Bytes after them stay in the feed for the decoder.
    while (have < sizeof header) {
        if (Status status = in.refill(); !status)
            return status;
        if (in.avail == 0)
            return truncated(entry);
        const std::size_t n = std::min(in.avail, sizeof header - have);
        std::memcpy(header + have, in.next, n);
        in.consume(n);
        have += n;
    }
    if (le16(header + 2) != 5)
        return rejected(entry, QStringLiteral("cabecera LZMA"));
    return {};
}

Status decompress_lzma(const Entry& entry, InputFeed& in, Output& out, char* buffer,
                       std::size_t buffer_size) {
    char header[9];
    if (Status status = read_lzma_header(entry, in, header); !status)
        return status;

    // liblzma takes a list of filters that ends with LZMA_VLI_UNKNOWN. The properties start at
    // byte 4 of the header, after the version and the size.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, reinterpret_cast<const uint8_t*>(header + 4), 5) !=
        LZMA_OK)
        return rejected(entry, QStringLiteral("propiedades LZMA"));
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    // lzma_properties_decode allocates the options with malloc when it gets no allocator, so they
    // are released with free. Being declared before `end`, this guard runs after lzma_end on the
    // way out.
    struct FreeOptions {
        void* options;
        ~FreeOptions() { std::free(options); }
    } free_options{options};
    // No match reaches further back than the member's own size, so a larger dictionary than that
    // is never needed; beyond it, a stated size is refused rather than allocated.
    const std::uint64_t needed = std::max<std::uint64_t>(entry.uncompressed_size, LZMA_DICT_SIZE_MIN);
    // A 1 MiB member that states a 64 MiB dictionary gets one of 1 MiB. The cast loses nothing, as
    // `needed` is smaller here than a 32-bit value. The lower bound of LZMA_DICT_SIZE_MIN keeps
    // tiny members within what liblzma accepts.
    if (options->dict_size > needed)
        options->dict_size = static_cast<std::uint32_t>(needed);
    if (options->dict_size > MAX_LZMA_DICTIONARY)
        return other(QStringLiteral("diccionario LZMA demasiado grande en «%1»").arg(entry.name));

    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&strm, filters) != LZMA_OK)
        return other(QStringLiteral("liblzma no pudo iniciarse para «%1»").arg(entry.name));
    struct End {
        lzma_stream* strm;
        ~End() { lzma_end(strm); }
    } end{&strm};

    for (;;) {
        // The declared size ends the loop, as the stream may have no end marker. An empty member
        // is therefore done right after its header, before the decoder is called.
        const std::uint64_t left = entry.uncompressed_size - out.total;
        if (left == 0)
            return {};
        if (Status status = in.refill(); !status)
            return status;
        strm.next_in = reinterpret_cast<const uint8_t*>(in.next);
        strm.avail_in = in.avail;
        strm.next_out = reinterpret_cast<uint8_t*>(buffer);
        // Room is offered for no more than the bytes still due: with 300 left and a 4096-byte
        // buffer, the decoder gets 300. It so stops at the declared size even if its input would
        // yield more.
        strm.avail_out = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_size));
        const std::size_t out_room = strm.avail_out;
        const lzma_ret rc = lzma_code(&strm, LZMA_RUN);
        const std::size_t consumed = in.avail - strm.avail_in;
        const std::size_t produced = out_room - strm.avail_out;
        in.consume(consumed);
        if (Status status = out.put(buffer, produced); !status)
            return status;
        if (rc == LZMA_STREAM_END)
            return {};
        if (rc == LZMA_MEM_ERROR)
            return out_of_memory(entry);
        // LZMA_BUF_ERROR only says that no progress was possible, so it is not treated as damaged
        // data; the test below decides whether the member is cut short.
        if (rc != LZMA_OK && rc != LZMA_BUF_ERROR)
            return rejected(entry, QStringLiteral("LZMA, código %1").arg(int(rc)));
        if (consumed == 0 && produced == 0 && (in.exhausted() || rc == LZMA_BUF_ERROR))
            return truncated(entry);
    }
}

Status decode_name(const QByteArray& raw, std::uint16_t flags, QString& name) {
    // The name ends at the first NUL byte. entry.raw_name keeps all the bytes, since locate_data
    // compares them with the local header's.
    const qsizetype nul = raw.indexOf('\0');
    const QByteArray bytes = nul >= 0 ? raw.left(nul) : raw;
    // Flag bit 11 marks the name as UTF-8; without it the name is read as code page 437.
    if (flags & 0x0800) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        // The decoding takes place when the result is turned into a QString, so hasError() has to
        // be asked after this line. ConvertInitialBom keeps a leading byte order mark as a
        // character of the name instead of dropping it.
        name = decoder.decode(bytes);
        if (decoder.hasError())
            return other(QStringLiteral("nombre de miembro marcado como UTF-8 que no es UTF-8 válido: %1")
                             .arg(QString::fromUtf8(bytes)));
    } else {
        name = decode_cp437(bytes);
    }
    // Done before the names are compared in winners_of, so "a\b" and "a/b" count as the same
    // member.
    name.replace(u'\\', u'/');
    return {};
}

// Fills the sizes and offset that the central entry saturates from its ZIP64 extra field.
Status apply_zip64_extra(Entry& entry, const char* extra, std::size_t length, bool need_usize,
                         bool need_csize, bool need_offset) {
    std::size_t pos = 0;
    // Extra fields follow one another as a 2-byte id, a 2-byte size and the data. A 5-byte field
    // of another id at 0 moves pos to 4 and then to 9. As pos never passes length, length - pos
    // cannot wrap; a field that claims more than is left ends the search.
    while (pos + 4 <= length) {
        const std::uint16_t id = le16(extra + pos);
        const std::uint16_t size = le16(extra + pos + 2);
        pos += 4;
        if (size > length - pos)
            break;
        if (id == 0x0001) {
            const char* p = extra + pos;
            std::size_t left = size;
            auto take = [&](std::uint64_t& field) {
                if (left < 8)
                    return false;
                field = le64(p);
                p += 8;
                left -= 8;
                return true;
            };
            // The field holds 8-byte values just for what is saturated, in this fixed order, so
            // the order of the tests matters. If only the offset is saturated, the first 8 bytes
            // are the offset; if both sizes are, they are the uncompressed size.
            if ((need_usize && !take(entry.uncompressed_size)) ||
                (need_csize && !take(entry.compressed_size)) ||
                (need_offset && !take(entry.local_header_offset)))
                return unreadable_directory("campo ZIP64 incompleto");
            return {};
        }
        pos += size;
    }
    return unreadable_directory("falta el campo ZIP64");
}

// What the end records say about the central directory.
struct EndRecord {
    // Both end records fill this struct by position, in read_end_records and apply_zip64_end, so a
    // change to the order of the fields has to be made there too.
    std::uint64_t disk = 0;
    std::uint64_t directory_disk = 0;
    std::uint64_t entry_count = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t directory_offset = 0;
    std::uint64_t directory_limit = 0; // the directory ends at or before this offset
};

Failure multi_volume() {
    return other(QStringLiteral("los archivos ZIP de varios volúmenes no están soportados"));
}

// The end record's position in `tail`: its comment length must reach the file's end, or at least
// fit, for archives with bytes appended after them.
std::optional<std::size_t> find_end_record(const QByteArray& tail) {
    const auto tail_size = static_cast<std::size_t>(tail.size());
    std::optional<std::size_t> loose;
    // Needs a tail of at least EOCD_SIZE bytes, which read_end_records has checked. The search
    // runs backwards from the last place where a record fits: for a 1000-byte tail, i starts at
    // 978, and a record there with no comment gives 978 + 22 + 0 = 1000, an exact match. A
    // signature inside a comment is passed over when its length does not fit. The loose match kept
    // is the one nearest the end.
    for (std::size_t i = tail_size - EOCD_SIZE + 1; i-- > 0;) {
        if (le32(tail.constData() + i) != EOCD_SIG)
            continue;
        const std::size_t comment = le16(tail.constData() + i + 20);
        if (i + EOCD_SIZE + comment == tail_size)
            return i;
        if (!loose && i + EOCD_SIZE + comment <= tail_size)
            loose = i;
    }
    return loose;
}

// Takes the ZIP64 end record's values where a locator before the end record points at one. Bytes
// that merely look like a locator (the end of the last central entry's name or comment) are
// ignored unless the end record says that ZIP64 values are needed (`saturated`).
Status apply_zip64_end(ByteSource& src, std::uint64_t eocd_offset, bool saturated, EndRecord& end) {
    bool zip64 = false;
    if (eocd_offset >= ZIP64_LOCATOR_SIZE) {
        char locator[ZIP64_LOCATOR_SIZE];
        if (Status status = src.read_at(eocd_offset - ZIP64_LOCATOR_SIZE, locator, sizeof locator); !status)
            return status;
        if (le32(locator) == ZIP64_LOCATOR_SIG) {
            const std::uint64_t record_offset = le64(locator + 8);
            char record[ZIP64_EOCD_SIZE];
            // The record has to end before the locator starts; an offset that points elsewhere is
            // never read.
            if (fits(record_offset, ZIP64_EOCD_SIZE, eocd_offset - ZIP64_LOCATOR_SIZE)) {
                if (Status status = src.read_at(record_offset, record, sizeof record); !status)
                    return status;
                if (le32(record) == ZIP64_EOCD_SIG) {
                    zip64 = true;
                    // Offsets 16 and 20 hold the two disk numbers, 32 the total of members, 40 and
                    // 48 the directory's size and offset. The limit moves from the end record to
                    // this record, as the directory must lie before it.
                    end = {le32(record + 16), le32(record + 20), le64(record + 32),
                           le64(record + 40), le64(record + 48), record_offset};
                }
            }
            if (!zip64 && saturated)
                return unreadable_directory("registro ZIP64 dañado o fuera del archivo");
        }
    }
    if (saturated && !zip64)
        return unreadable_directory("falta el registro ZIP64");
    return {};
}

// The end record (in the last 22 + 65535 bytes) and, where it says so, the ZIP64 end record.
Result<EndRecord> read_end_records(ByteSource& src) {
    const std::uint64_t file_size = src.size();
    if (file_size < EOCD_SIZE)
        return not_a_zip();
    // At most 22 + 65535 = 65557 bytes are read; a smaller file is read whole.
    const std::size_t tail_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(file_size, EOCD_SIZE + MAX_COMMENT));
    const std::uint64_t tail_offset = file_size - tail_size;
    QByteArray tail(static_cast<qsizetype>(tail_size), Qt::Uninitialized);
    if (Status status = src.read_at(tail_offset, tail.data(), tail_size); !status)
        return status.failure();
    const std::optional<std::size_t> eocd_at = find_end_record(tail);
    if (!eocd_at)
        return not_a_zip();
    const char* eocd = tail.constData() + *eocd_at;
    const std::uint64_t eocd_offset = tail_offset + *eocd_at;
    EndRecord end{le16(eocd + 4),  le16(eocd + 6),  le16(eocd + 10),
                  le32(eocd + 12), le32(eocd + 16), eocd_offset};
    // These are the values a plain end record holds when the real ones are too big for its fields
    // and stand in the ZIP64 record.
    const bool saturated =
        end.entry_count == 0xFFFF || end.directory_size == 0xFFFFFFFF || end.directory_offset == 0xFFFFFFFF;
    if (Status status = apply_zip64_end(src, eocd_offset, saturated, end); !status)
        return status.failure();
    // The checks below come after the ZIP64 step because it may replace the values they look at.
    if (end.disk != 0 || end.directory_disk != 0)
        return multi_volume();
    if (!fits(end.directory_offset, end.directory_size, end.directory_limit))
        return unreadable_directory("fuera del archivo");
    if (end.directory_size > MAX_CENTRAL_DIRECTORY)
        return unreadable_directory("demasiado grande");
    // A member takes at least 46 bytes, so a directory of 1000 bytes can hold 21 at most. Together
    // with the size limit above, this keeps the count, which ZipReader::open reserves memory for,
    // under 1.5 million, whatever the record claims.
    if (end.entry_count > end.directory_size / CENTRAL_ENTRY_SIZE)
        return unreadable_directory("más miembros de los que caben");
    return end;
}

// The central entry at `pos` of `directory`; `record_size` receives its length.
Result<Entry> read_central_entry(const QByteArray& directory, std::size_t pos, std::size_t& record_size) {
    // The fixed part must fit before its fields are read; the second check, once the three lengths
    // are known, covers the name, extra field and comment behind it. ZipReader::open adds
    // record_size to its position to reach the next entry.
    if (!fits(pos, CENTRAL_ENTRY_SIZE, directory.size()))
        return unreadable_directory("entrada incompleta");
    const char* p = directory.constData() + pos;
    if (le32(p) != CENTRAL_ENTRY_SIG)
        return unreadable_directory("entrada dañada");
    Entry entry;
    entry.flags = le16(p + 8);
    entry.method = le16(p + 10);
    entry.crc32 = le32(p + 16);
    entry.compressed_size = le32(p + 20);
    entry.uncompressed_size = le32(p + 24);
    const std::size_t name_length = le16(p + 28);
    const std::size_t extra_length = le16(p + 30);
    const std::size_t comment_length = le16(p + 32);
    const std::uint16_t start_disk = le16(p + 34);
    entry.local_header_offset = le32(p + 42);
    record_size = CENTRAL_ENTRY_SIZE + name_length + extra_length + comment_length;
    if (!fits(pos, record_size, directory.size()))
        return unreadable_directory("entrada incompleta");
    entry.raw_name = QByteArray(p + CENTRAL_ENTRY_SIZE, static_cast<qsizetype>(name_length));
    const bool need_usize = entry.uncompressed_size == 0xFFFFFFFF;
    const bool need_csize = entry.compressed_size == 0xFFFFFFFF;
    const bool need_offset = entry.local_header_offset == 0xFFFFFFFF;
    if (need_usize || need_csize || need_offset) {
        if (Status status = apply_zip64_extra(entry, p + CENTRAL_ENTRY_SIZE + name_length, extra_length,
                                              need_usize, need_csize, need_offset);
            !status)
            return status.failure();
    }
    // 0xFFFF only says that the disk number stands in the ZIP64 field, so it is not taken for
    // another volume.
    if (start_disk != 0 && start_disk != 0xFFFF)
        return multi_volume();
    if (Status status = decode_name(entry.raw_name, entry.flags, entry.name); !status)
        return status.failure();
    return entry;
}

// For each position, the last entry with the position's name.
QVector<int> winners_of(const QVector<Entry>& entries) {
    QHash<QString, int> last;
    last.reserve(entries.size());
    // insert() replaces an earlier value, so the last position stays: the names a, b, a give a=2
    // and b=1, and the result is 2, 1, 2. An entry is the winner of its name when its own position
    // stands at its place.
    for (int i = 0; i < entries.size(); ++i)
        last.insert(entries[i].name, i);
    QVector<int> winners;
    winners.reserve(entries.size());
    for (const Entry& entry : entries)
        winners.append(last.value(entry.name));
    return winners;
}

// Checks the entry's local header against its central entry; the offset of the member's data.
Result<std::uint64_t> locate_data(ByteSource& src, const Entry& entry) {
    // Reads just the signature, the name and the two lengths of the local header. Its sizes and
    // checksum are not used, as they may be zero when the archive was written as a stream; the
    // central entry's values count.
    const std::uint64_t file_size = src.size();
    const Failure corrupt = bad(corrupt_member_description(entry.name));
    char header[LOCAL_HEADER_SIZE];
    if (!fits(entry.local_header_offset, LOCAL_HEADER_SIZE, file_size))
        return corrupt;
    if (Status status = src.read_at(entry.local_header_offset, header, sizeof header); !status)
        return status.failure();
    if (le32(header) != LOCAL_HEADER_SIG)
        return corrupt;
    const std::size_t name_length = le16(header + 26);
    const std::size_t extra_length = le16(header + 28);
    const std::uint64_t name_offset = entry.local_header_offset + LOCAL_HEADER_SIZE;
    if (name_length != static_cast<std::size_t>(entry.raw_name.size()) ||
        !fits(name_offset, name_length, file_size))
        return corrupt;
    QByteArray local_name(static_cast<qsizetype>(name_length), Qt::Uninitialized);
    if (Status status = src.read_at(name_offset, local_name.data(), name_length); !status)
        return status.failure();
    // Compared as raw bytes, before any decoding: an offset that leads to another member's header
    // is caught here, unless the names are equal.
    if (local_name != entry.raw_name)
        return corrupt;
    // The local extra field may differ in length from the central one, so the data's start can
    // only be worked out from the local header.
    const std::uint64_t data_offset = name_offset + name_length + extra_length;
    if (!fits(data_offset, entry.compressed_size, file_size))
        return corrupt;
    return data_offset;
}

Status check_readable(const Entry& entry) {
    // Runs before a decoder is chosen, as the decoders would report encrypted bytes as damaged
    // data.
    if (entry.is_encrypted())
        return other(QStringLiteral("el miembro «%1» está cifrado").arg(entry.name));
    if (entry.method != STORED && entry.method != DEFLATE && entry.method != DEFLATE64 &&
        entry.method != BZIP2 && entry.method != LZMA)
        return other(
            QStringLiteral("método de compresión %1 no soportado en «%2»").arg(entry.method).arg(entry.name));
    return {};
}

} // namespace

QString decode_cp437(const QByteArray& bytes) {
    QString result;
    result.reserve(bytes.size());
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        // Byte 0x82 takes index 2 of the table, 0x00E9 ("é"); byte 0x41 stays "A". The unsigned
        // value is needed, as a negative char would count as ASCII or index before the table.
        result.append(u < 0x80 ? QChar(char16_t(u)) : QChar(CP437_HIGH[u - 0x80]));
    }
    return result;
}

QString corrupt_member_description(const QString& name) {
    return QStringLiteral("Miembro corrupto dentro del ZIP: %1").arg(name);
}

Result<std::unique_ptr<ByteSource>> open_file_source(const QString& path) {
    auto source = std::make_unique<FileSource>(path);
    if (!source->open())
        return other(source->error_string());
    return std::unique_ptr<ByteSource>(std::move(source));
}

std::unique_ptr<ByteSource> memory_source(const char* data, std::size_t size) {
    return std::make_unique<MemorySource>(data, size);
}

ZipReader::ZipReader(std::unique_ptr<ByteSource> source, std::size_t buffer_size)
    : source(std::move(source)), buffer_size(buffer_size) {}
ZipReader::~ZipReader() = default;

Result<std::unique_ptr<ZipReader>> ZipReader::open_file(const QString& path, std::size_t buffer_size) {
    auto source = open_file_source(path);
    if (!source)
        return source.failure();
    return open(std::move(*source), buffer_size);
}

Result<std::unique_ptr<ZipReader>> ZipReader::open(std::unique_ptr<ByteSource> source,
                                                   std::size_t buffer_size) {
    // A buffer of zero bytes would let refill() succeed without bringing anything while input
    // remains, and the decoders would loop without end; hence at least 1.
    std::unique_ptr<ZipReader> reader(
        new ZipReader(std::move(source), std::max<std::size_t>(buffer_size, 1)));
    ByteSource& src = *reader->source;
    const Result<EndRecord> end = read_end_records(src);
    if (!end)
        return end.failure();
    // The size was checked against the file and MAX_CENTRAL_DIRECTORY in read_end_records, so the
    // allocation is at most 64 MiB.
    QByteArray directory(static_cast<qsizetype>(end->directory_size), Qt::Uninitialized);
    if (Status status = src.read_at(end->directory_offset, directory.data(),
                                    static_cast<std::size_t>(end->directory_size));
        !status)
        return status.failure();
    reader->directory_entries.reserve(static_cast<qsizetype>(end->entry_count));
    std::size_t pos = 0;
    // The count from the end record decides how many entries are read; bytes left in the directory
    // after them are ignored. One bad entry fails the whole opening, and the reader is destroyed
    // with what it has gathered.
    for (std::uint64_t i = 0; i < end->entry_count; ++i) {
        std::size_t record_size = 0;
        Result<Entry> entry = read_central_entry(directory, pos, record_size);
        if (!entry)
            return entry.failure();
        reader->directory_entries.append(std::move(*entry));
        pos += record_size;
    }
    reader->entry_winners = winners_of(reader->directory_entries);
    return reader;
}

// Gives a second reader for the same archive without parsing the directory again. It has its own
// source and buffers, so reads on one do not disturb the other. `source` must hold the same bytes
// as this reader's, as the copied offsets are used on it.
std::unique_ptr<ZipReader> ZipReader::sibling(std::unique_ptr<ByteSource> source,
                                              std::size_t buffer_size) const {
    std::unique_ptr<ZipReader> reader(new ZipReader(std::move(source), buffer_size));
    reader->directory_entries = directory_entries;
    reader->entry_winners = entry_winners;
    return reader;
}

// The sink receives data while it is being decoded, before the size and checksum are known to be
// right, so on failure the caller has to discard what it got. A reader handles one member at a
// time: the buffers and the Deflate64 decoder belong to the reader and are used again by the next
// call.
Status ZipReader::read(const Entry& entry, const DataSink& sink) {
    const Result<std::uint64_t> data_offset = locate_data(*source, entry);
    if (!data_offset)
        return data_offset.failure();
    if (Status readable = check_readable(entry); !readable)
        return readable;
    // The buffers are allocated at the first read that needs them and kept. A reader that only
    // meets stored members never allocates the output buffer, and `buffer` is then null, which
    // copy_stored does not use.
    if (!in_buffer)
        in_buffer.reset(new char[buffer_size]);
    if (!out_buffer && entry.method != STORED)
        out_buffer.reset(new char[buffer_size]);
    if (entry.method == DEFLATE64 && !deflate64)
        deflate64 = std::make_unique<Deflate64Decoder>();
    InputFeed in(*source, in_buffer.get(), buffer_size, *data_offset, entry.compressed_size);
    Output out(entry, sink);
    char* const buffer = out_buffer.get();
    Status decoded;
    switch (entry.method) {
    case STORED:
        decoded = copy_stored(in, out);
        break;
    case DEFLATE:
        decoded = inflate_deflate(entry, in, out, buffer, buffer_size);
        break;
    case DEFLATE64:
        decoded = decode_deflate64(entry, in, out, *deflate64, buffer, buffer_size);
        break;
    case BZIP2:
        decoded = decompress_bzip2(entry, in, out, buffer, buffer_size);
        break;
    case LZMA:
        decoded = decompress_lzma(entry, in, out, buffer, buffer_size);
        break;
    }
    if (!decoded)
        return decoded;
    // Catches what the decoders do not: stored data shorter than declared, or a stream whose own
    // end comes too early. Too much data was already refused in Output::put, so a difference here
    // means missing bytes.
    if (out.total != entry.uncompressed_size)
        return truncated(entry);
    if (out.crc != entry.crc32)
        return bad(corrupt_member_description(entry.name));
    return {};
}

} // namespace orvessa::zip
