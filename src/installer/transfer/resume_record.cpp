/*
 * Writes the resume record as one line of JSON and reads it back. Encoding assembles the bytes by
 * hand, so equal URL, size and tag give equal bytes, and the transfer can compare them with its
 * last record to skip a rewrite. Decoding uses Qt's parser and judges each field separately, so an
 * unusable tag or size is left absent without discarding the others.
 */
#include "installer/transfer/resume_record.h"

#include "installer/transfer/request_head.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace orvessa {

QByteArray json_quote(const QString& text) {
    static const char hex[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"':
            out += "\\\"";
            break;
        case u'\\':
            out += "\\\\";
            break;
        case u'\b':
            out += "\\b";
            break;
        case u'\f':
            out += "\\f";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\r':
            out += "\\r";
            break;
        case u'\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20 || u >= 0x7f) {
                // UTF-16 code units map one to one onto \u escapes, so characters beyond the
                // Basic Multilingual Plane come out as their surrogate pair.
                out += "\\u";
                out += hex[(u >> 12) & 0xf];
                out += hex[(u >> 8) & 0xf];
                out += hex[(u >> 4) & 0xf];
                out += hex[u & 0xf];
            } else {
                out += static_cast<char>(u);
            }
        }
    }
    out += '"';
    return out;
}

QByteArray encode_resume_record(const QString& url, qint64 total_bytes, const std::optional<QString>& etag) {
    QByteArray out = "{\"url\": " + json_quote(url) +
                     ", \"total_bytes\": " + QByteArray::number(total_bytes) + ", \"etag\": ";
    out += etag ? json_quote(*etag) : QByteArray("null");
    out += '}';
    return out;
}

ResumeRecord decode_resume_record(const QByteArray& bytes, const QString& expected_url) {
    ResumeRecord record;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // Empty, truncated or non-object input gives the default record: no match, no tag, no size.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return record;
    const QJsonObject object = doc.object();
    const QJsonValue url = object.value(QStringLiteral("url"));
    // A mismatch does not stop the reading; callers must check this flag before relying on the tag
    // or size.
    record.url_matches = url.isString() && url.toString() == expected_url;
    const QJsonValue etag = object.value(QStringLiteral("etag"));
    // A tag is sent as a request header: control characters (CR, LF, NUL...) would smuggle
    // extra headers into it, so such a record has no usable tag.
    if (etag.isString() && !etag.toString().isEmpty() && !has_control_character(etag.toString()))
        record.etag = etag.toString();
    const QJsonValue total = object.value(QStringLiteral("total_bytes"));
    if (total.isDouble()) {
        const double value = total.toDouble();
        // Up to 2^53 a double holds every integer exactly. The range test precedes the cast, which
        // is undefined for values qint64 cannot hold; 1.5 fails because its floor is 1.
        if (value >= 0 && value <= 9007199254740992.0 && std::floor(value) == value)
            record.total_bytes = static_cast<qint64>(value);
    }
    return record;
}

} // namespace orvessa
