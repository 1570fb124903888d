// The ranges the transfer asks for and what it makes of the response heads that answer them.
#pragma once

#include "startup/result.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace orvessa {

using HeaderList = QList<QPair<QByteArray, QByteArray>>; // name, raw value, in arrival order

// One header line ("Name: value\r\n") split into name and value; the value loses the blanks around
// it and the line end. Returns false for a line without a colon.
bool split_header_line(const QByteArray& line, QByteArray* name, QByteArray* value);

// The first occurrence of `name` (matched without regard to case), or nothing.
std::optional<QByteArray> find_header(const HeaderList& headers, const QByteArray& name);

// A size header: plain ASCII decimal digits only, fitting in qint64.
std::optional<qint64> parse_decimal(const QByteArray& text);

struct ContentRange {
    std::optional<qint64> first;    // first position of "bytes first-last/..." when it parses
    bool has_slash = false;         // the header holds a "/"
    std::optional<qint64> complete; // the decimal number after the last "/" ("*" or junk: none)
};
ContentRange parse_content_range(const QByteArray& value);

// What the transfer loop makes of a 2xx response head.
struct HeadDecision {
    bool restart = false;         // not a 206: the body is the whole package from byte 0
    qint64 total_bytes = 0;       // the package size the head reveals (0: unknown)
    bool size_from_range = false; // total_bytes is Content-Range's complete length
    std::optional<QString> etag;  // the head's non-empty ETag
};

// `downloaded_bytes` is the start of the requested range. A 206 must continue exactly there; a head
// that announces no byte to add is refused before anything is written.
Result<HeadDecision> interpret_head(int status, const HeaderList& headers, qint64 downloaded_bytes);

// The Range header's last position: start + segment − 1, lowered to total − 1 when the total is known.
qint64 segment_end(qint64 downloaded_bytes, qint64 total_bytes, qint64 segment_size);

// "bytes={first}-{last}"
QByteArray range_header_value(qint64 downloaded_bytes, qint64 total_bytes, qint64 segment_size);

} // namespace orvessa
