// What one ranged request sends: the Range value and the header lines, the same on every hop.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace orvessa {

// The Range header's last position: start + segment − 1 (at most the largest offset), lowered to
// total − 1 when the total is known.
qint64 segment_end(qint64 first, qint64 total_bytes, qint64 segment_size);

// "bytes={first}-{last}"
QByteArray range_header_value(qint64 first, qint64 last);

// A weak validator ("W/..."): never sent as If-Range, which compares strongly, so that a server
// honouring the rule would answer every range with the whole package.
bool is_weak_tag(const QString& etag);

// True when `text` holds a character below U+0020 or U+007F. A tag is sent back in If-Range: such a
// character (CR, LF, NUL...) would end the line there and add headers of the server's choosing.
bool has_control_character(QStringView text);

// User-Agent, Range, If-Range (a known strong tag without control characters only), identity encoding and
// Connection: close.
QList<QByteArray> request_headers(qint64 first, qint64 last, const std::optional<QString>& etag);

} // namespace orvessa
