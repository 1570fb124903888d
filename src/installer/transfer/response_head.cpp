#include "installer/transfer/response_head.h"

#include "installer/installer_texts.h"
#include "installer/transfer/request_head.h"

#include <algorithm>
#include <limits>

namespace orvessa {

static bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

static QByteArray trim_blanks(QByteArray text) {
    while (!text.isEmpty() && (is_blank(text.back()) || text.back() == '\r' || text.back() == '\n'))
        text.chop(1);
    qsizetype start = 0;
    while (start < text.size() && is_blank(text.at(start)))
        ++start;
    return text.mid(start);
}

bool split_header_line(const QByteArray& line, QByteArray* name, QByteArray* value) {
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return false;
    *name = line.left(colon);
    *value = trim_blanks(line.mid(colon + 1));
    return true;
}

std::optional<QByteArray> find_header(const HeaderList& headers, const QByteArray& name) {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

std::optional<qint64> parse_decimal(const QByteArray& text) {
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        if (value > (std::numeric_limits<qint64>::max() - (c - '0')) / 10)
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

ContentRange parse_content_range(const QByteArray& value) {
    ContentRange range;
    const qsizetype slash = value.lastIndexOf('/');
    range.has_slash = slash >= 0;
    if (range.has_slash)
        range.complete = parse_decimal(trim_blanks(value.mid(slash + 1)));
    // "bytes first-last": the unit, blanks, then the first position up to the dash.
    QByteArray rest = trim_blanks(value);
    if (rest.left(5).compare("bytes", Qt::CaseInsensitive) == 0) {
        rest = trim_blanks(rest.mid(5));
        const qsizetype dash = rest.indexOf('-');
        if (dash > 0)
            range.first = parse_decimal(rest.left(dash));
    }
    return range;
}

Result<HeadDecision> interpret_head(int status, const HeaderList& headers, qint64 downloaded_bytes) {
    HeadDecision head;
    // A tag with a control character is no tag: sent back in If-Range, it would smuggle headers
    // into every later request.
    if (const auto etag = find_header(headers, "ETag"); etag && !etag->isEmpty()) {
        const QString tag = QString::fromLatin1(*etag);
        if (!has_control_character(tag))
            head.etag = tag;
    }
    const QByteArray length_text = find_header(headers, "Content-Length").value_or(QByteArray());
    const std::optional<qint64> length =
        length_text.isEmpty() ? std::optional<qint64>(0) : parse_decimal(length_text);
    const auto fail = [](QString error) { return Failure::other(std::move(error)); };

    if (status == 206) {
        const QByteArray range_text = find_header(headers, "Content-Range").value_or(QByteArray());
        const ContentRange range = parse_content_range(range_text);
        // A range that does not begin where the file ends would splice foreign bytes into it.
        if (!range_text.isEmpty() && range.first != downloaded_bytes)
            return fail(
                QStringLiteral("el servidor envió otro tramo (Content-Range: %1, se pidió desde el byte %2)")
                    .arg(QString::fromLatin1(range_text), QString::number(downloaded_bytes)));
        if (range.has_slash) {
            if (!range.complete)
                return fail(QStringLiteral("tamaño total no válido en Content-Range: %1")
                                .arg(QString::fromLatin1(range_text)));
            head.total_bytes = *range.complete;
            head.size_from_range = true;
        } else {
            if (!length)
                return fail(
                    QStringLiteral("Content-Length no válido: %1").arg(QString::fromLatin1(length_text)));
            head.total_bytes = downloaded_bytes + *length;
        }
        if (head.total_bytes <= downloaded_bytes || (!length_text.isEmpty() && length == 0))
            return fail(QStringLiteral("el servidor respondió sin datos nuevos (HTTP 206)"));
    } else {
        head.restart = true;
        // A login page of a hotel or airport network answers any address with 200: it is never the
        // package, and must not replace the archive.
        const QByteArray type = find_header(headers, "Content-Type").value_or(QByteArray());
        head.content_type = QString::fromLatin1(type);
        if (type.trimmed().toLower().startsWith("text/html"))
            return fail(installer_text::page_instead_of_package(QString::fromLatin1(type)));
        if (!length)
            return fail(QStringLiteral("Content-Length no válido: %1").arg(QString::fromLatin1(length_text)));
        head.total_bytes = *length;
        // A length of 0 adds nothing; a missing length is learned from the body's end.
        if (!length_text.isEmpty() && *length == 0)
            return fail(QStringLiteral("el servidor respondió sin datos (HTTP %1, tamaño 0)").arg(status));
    }
    return head;
}

bool can_begin_zip(const char* data, qint64 size) {
    if (size < 4 || data[0] != 'P' || data[1] != 'K')
        return false;
    const char c = data[2], d = data[3];
    return (c == 3 && d == 4) || (c == 5 && d == 6) || (c == 7 && d == 8);
}

std::optional<qint64> retry_after_ms(const QByteArray& value, const QDateTime& now_utc) {
    const QByteArray text = trim_blanks(value);
    if (const std::optional<qint64> seconds = parse_decimal(text))
        return *seconds > std::numeric_limits<qint64>::max() / 1000 ? std::numeric_limits<qint64>::max()
                                                                    : *seconds * 1000;
    // An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") is RFC 2822's form with the zone named "GMT",
    // which Qt's reader wants as an offset.
    QString date = QString::fromLatin1(text);
    if (date.endsWith(QStringLiteral(" GMT")))
        date = date.chopped(3) + QStringLiteral("+0000");
    const QDateTime when = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!when.isValid())
        return std::nullopt;
    return std::max<qint64>(0, now_utc.msecsTo(when));
}

} // namespace orvessa
