// What the transfer makes of the response heads that answer its requests.
#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QDateTime>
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
    std::optional<qint64> last;     // its last position, when it parses
    bool has_slash = false;         // the header holds a "/"
    std::optional<qint64> complete; // the decimal number after the last "/" ("*" or junk: none)
};
ContentRange parse_content_range(const QByteArray& value);

// What the transfer loop makes of a 2xx response head.
struct HeadDecision {
    bool restart = false;         // not a 206: the body is the whole package from byte 0
    qint64 total_bytes = 0;       // the package size the head reveals (0: unknown)
    bool size_from_range = false; // total_bytes is Content-Range's complete length
    std::optional<QString> etag;  // the head's non-empty ETag, unless it holds a control character
    QString content_type;         // as sent ("" when none)
};

// The bytes a request asked for, `last` inclusive.
struct RequestedRange {
    qint64 first = 0;
    qint64 last = 0;
};

// A 206 must hold one range ("Content-Range") that begins exactly at `asked.first` and ends at
// `asked.last` or at the package's last byte; without a total ("/") in it, the body's length gives
// the package's end, and the range must end there. A head that announces no byte to add is refused
// before anything is written. A 2xx other than 206 is the whole package.
Result<HeadDecision> interpret_head(int status, const HeaderList& headers, const RequestedRange& asked);

// True when `data` can be the first bytes of a ZIP archive: a local file header, the end record of
// an empty archive, or the spanning marker before a first local header. Fewer than four bytes
// cannot begin one.
bool can_begin_zip(const char* data, qint64 size);

// A "Retry-After" value (delta-seconds, or an HTTP date compared with `now_utc`) in milliseconds,
// never negative; nothing when it does not parse.
std::optional<qint64> retry_after_ms(const QByteArray& value, const QDateTime& now_utc);

} // namespace orvessa
