// The resume record kept beside a partial archive: its exact encoding and a tolerant reading.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvessa {

// The resume record's one line, byte for byte: {"url": "...", "total_bytes": N, "etag": "..."|null}.
QByteArray encode_resume_record(const QString& url, qint64 total_bytes, const std::optional<QString>& etag);

// A JSON string literal with the record's escapes (lower-case \u hex, surrogate pairs, "/" unescaped).
QByteArray json_quote(const QString& text);

struct ResumeRecord {
    bool url_matches = false;          // "url" is a string equal to the expected URL
    std::optional<QString> etag;       // a non-empty string without control characters, else absent
    std::optional<qint64> total_bytes; // a non-negative integer, else absent
};

// Reads the record's bytes; `expected_url` must equal its "url" exactly for the tag to count.
ResumeRecord decode_resume_record(const QByteArray& bytes, const QString& expected_url);

} // namespace orvessa
