// A ZIP reader that sees an archive the way its central directory describes it.
//
// Why our own: the package must be read in central-directory order, with the central directory's
// names (UTF-8 under bit 11, code page 437 otherwise), the last entry of a name winning, and a
// local header that names another file than its central entry counted as damage. The libraries at
// hand do not give that view: libarchive walks the local headers in file order and silently takes
// the local name, and libzip as shipped cannot read LZMA members. So the container is read here
// and the member data is handed to zlib, libbz2 and liblzma, or to our own Deflate64 decoder.
//
// Every length and offset taken from the file is checked against the file's size before use; a
// hostile archive ends in an error value, never in an out-of-range read, a huge allocation or a
// loop without progress. Member data is streamed through fixed buffers whatever its size.
#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>
#include <functional>
#include <memory>

namespace orvessa::zip {

class Deflate64Decoder;

// Failures are bad_archive for a file that is not a ZIP archive, an unreadable central directory, a
// damaged local header or a CRC mismatch; other for everything else (an unsupported or encrypted
// member, rejected or short data, I/O).

// Random access to the archive's bytes; a file on disk or, for the fuzzer and tests, memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads exactly `length` bytes at `offset` (the caller keeps the range inside size()).
    virtual Status read_at(std::uint64_t offset, char* buffer, std::size_t length) = 0;
};

// The archive file at `path`, opened for reading for the source's lifetime.
Result<std::unique_ptr<ByteSource>> open_file_source(const QString& path);
// A view of `data`, which must outlive the source.
std::unique_ptr<ByteSource> memory_source(const char* data, std::size_t size);

struct Entry {
    QByteArray raw_name; // the central directory's name bytes, as stored
    QString name;        // decoded, cut at the first NUL, backslashes as "/"
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;

    bool is_directory() const { return name.endsWith(u'/'); }
    bool is_encrypted() const { return (flags & 0x0001) != 0 || (flags & 0x0040) != 0; }
};

// Receives a member's data block by block; returns an error to stop the read (a failed write).
using DataSink = std::function<Status(const char* data, std::size_t length)>;

class ZipReader {
public:
    ~ZipReader();

    // The size of each of the two buffers member data moves through.
    static constexpr std::size_t DEFAULT_BUFFER_SIZE = 1u << 20;

    // Reads the end records and the whole central directory of `source`.
    static Result<std::unique_ptr<ZipReader>> open(std::unique_ptr<ByteSource> source,
                                                   std::size_t buffer_size = DEFAULT_BUFFER_SIZE);
    static Result<std::unique_ptr<ZipReader>> open_file(const QString& path,
                                                        std::size_t buffer_size = DEFAULT_BUFFER_SIZE);

    // Central-directory entries, in their order.
    const QVector<Entry>& entries() const { return directory_entries; }
    // For each position, the index of the entry that position stands for: the last entry whose
    // name equals the position's name.
    const QVector<int>& winners() const { return entry_winners; }

    // Another reader of the same archive for another thread: its own source (the same file opened
    // again) and buffers, this reader's central directory.
    std::unique_ptr<ZipReader> sibling(std::unique_ptr<ByteSource> source, std::size_t buffer_size) const;

    // Checks the entry's local header, then streams its data, uncompressed, into `sink` (which may
    // be empty to only check), and compares the CRC-32 at the end. A CRC mismatch, like a damaged
    // local header, is a bad archive described by corrupt_member_description.
    Status read(const Entry& entry, const DataSink& sink);

private:
    ZipReader(std::unique_ptr<ByteSource> source, std::size_t buffer_size);

    std::unique_ptr<ByteSource> source;
    std::size_t buffer_size;
    QVector<Entry> directory_entries;
    QVector<int> entry_winners;
    std::unique_ptr<char[]> in_buffer;
    std::unique_ptr<char[]> out_buffer;
    // Kept from member to member: its window and tables are a few hundred kilobytes.
    std::unique_ptr<Deflate64Decoder> deflate64;
};

// The bytes of a name decoded as code page 437 (the ZIP default without bit 11).
QString decode_cp437(const QByteArray& bytes);

// The launcher's own description of a member that fails its check.
QString corrupt_member_description(const QString& name);

} // namespace orvessa::zip
