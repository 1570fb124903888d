/*
 * Builds the header lines of one ranged request, working with inclusive byte positions and leaving
 * out If-Range when the tag is unfit for it.
 */
#include "installer/transfer/request_head.h"

#include <QtNumeric>

#include <algorithm>
#include <limits>

namespace orvessa {

namespace {

const QByteArray USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                              "(KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

} // namespace

qint64 segment_end(qint64 first, qint64 total_bytes, qint64 segment_size) {
    qint64 end = 0;
    if (qAddOverflow(first, segment_size - 1, &end))
        end = std::numeric_limits<qint64>::max();
    // With first 0 and a segment of 100, the end is 99; a total of 50 lowers it to 49. A total of
    // 0 or less means unknown and leaves it alone.
    if (total_bytes > 0)
        end = std::min(end, total_bytes - 1);
    return end;
}

QByteArray range_header_value(qint64 first, qint64 last) {
    return "bytes=" + QByteArray::number(first) + '-' + QByteArray::number(last);
}

bool is_weak_tag(const QString& etag) {
    return etag.startsWith(QStringLiteral("W/"));
}

bool has_control_character(QStringView text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

QList<QByteArray> request_headers(qint64 first, qint64 last, const std::optional<QString>& etag) {
    QList<QByteArray> headers{
        "User-Agent: " + USER_AGENT,
        "Range: " + range_header_value(first, last),
    };
    // Without If-Range the range request is unconditional: the server is not asked to check that
    // the content is still the same.
    if (etag && !etag->isEmpty() && !is_weak_tag(*etag) && !has_control_character(*etag))
        headers.append("If-Range: " + etag->toLatin1());
    // A compressed body would make the byte positions refer to the compressed form.
    headers.append("Accept-Encoding: identity");
    headers.append("Connection: close");
    return headers;
}

} // namespace orvessa
