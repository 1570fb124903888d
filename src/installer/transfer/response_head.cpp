#include "installer/transfer/response_head.h"

#include "installer/installer_texts.h"
#include "installer/transfer/request_head.h"

#include <QtNumeric>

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
    // "bytes first-last": the unit, blanks, then the positions on either side of the dash.
    QByteArray rest = trim_blanks(range.has_slash ? value.left(slash) : value);
    if (rest.left(5).compare("bytes", Qt::CaseInsensitive) == 0) {
        rest = trim_blanks(rest.mid(5));
        const qsizetype dash = rest.indexOf('-');
        if (dash > 0) {
            range.first = parse_decimal(rest.left(dash));
            range.last = parse_decimal(trim_blanks(rest.mid(dash + 1)));
        }
    }
    return range;
}

namespace {

Failure head_failure(QString error) {
    return Failure::other(std::move(error));
}

Failure other_range(const QByteArray& range_text, const QString& asked) {
    return head_failure(QStringLiteral("el servidor envió otro tramo (Content-Range: %1, se pidió %2)")
                            .arg(QString::fromLatin1(range_text), asked));
}

// A 206 for the range from `first` to `asked_last` (nothing: any end the package allows). It holds
// exactly one range, which begins at `first` and ends at the asked end or at the package's last
// byte: any other range would splice foreign bytes into the file, or leave a gap the transfer
// never asks again.
Result<HeadDecision> interpret_partial(const HeaderList& headers, qint64 first,
                                       std::optional<qint64> asked_last) {
    HeadDecision head;
    const QByteArray range_text = find_header(headers, "Content-Range").value_or(QByteArray());
    if (range_text.isEmpty())
        return head_failure(QStringLiteral("el servidor respondió HTTP 206 sin Content-Range"));
    const ContentRange range = parse_content_range(range_text);
    if (range.first != first)
        return other_range(range_text, QStringLiteral("desde el byte %1").arg(first));
    const QByteArray length_text = find_header(headers, "Content-Length").value_or(QByteArray());
    const std::optional<qint64> length =
        length_text.isEmpty() ? std::optional<qint64>(0) : parse_decimal(length_text);
    if (range.has_slash) {
        if (!range.complete)
            return head_failure(QStringLiteral("tamaño total no válido en Content-Range: %1")
                                    .arg(QString::fromLatin1(range_text)));
        head.total_bytes = *range.complete;
        head.size_from_range = true;
    } else {
        // Without a total the body runs to the package's end, and its length says where that is.
        if (!length)
            return head_failure(
                QStringLiteral("Content-Length no válido: %1").arg(QString::fromLatin1(length_text)));
        if (qAddOverflow(first, *length, &head.total_bytes))
            return head_failure(QStringLiteral("tamaño fuera de rango (Content-Length: %1 desde el byte %2)")
                                    .arg(QString::fromLatin1(length_text))
                                    .arg(first));
    }
    if (head.total_bytes <= first || (!length_text.isEmpty() && length == 0))
        return head_failure(QStringLiteral("el servidor respondió sin datos nuevos (HTTP 206)"));
    // The range stops at the asked end, or runs to the package's last byte (an asked end past it,
    // or a server that sends the rest of the package); without a total, only the latter.
    const qint64 last_byte = head.total_bytes - 1;
    const std::optional<qint64> end = range.last;
    const bool at_asked_end = range.has_slash && end && (!asked_last || *end == *asked_last);
    if (!end || *end < first || *end > last_byte || (*end != last_byte && !at_asked_end))
        return other_range(range_text, asked_last ? QStringLiteral("%1-%2").arg(first).arg(*asked_last)
                                                  : QStringLiteral("desde el byte %1").arg(first));
    return head;
}

// A 200 (or another 2xx): the whole package from byte 0.
Result<HeadDecision> interpret_whole(int status, const HeaderList& headers) {
    HeadDecision head;
    head.restart = true;
    // A login page of a hotel or airport network answers any address with 200: it is never the
    // package, and must not replace the archive.
    const QByteArray type = find_header(headers, "Content-Type").value_or(QByteArray());
    head.content_type = QString::fromLatin1(type);
    if (type.trimmed().toLower().startsWith("text/html"))
        return head_failure(installer_text::page_instead_of_package(QString::fromLatin1(type)));
    const QByteArray length_text = find_header(headers, "Content-Length").value_or(QByteArray());
    const std::optional<qint64> length =
        length_text.isEmpty() ? std::optional<qint64>(0) : parse_decimal(length_text);
    if (!length)
        return head_failure(
            QStringLiteral("Content-Length no válido: %1").arg(QString::fromLatin1(length_text)));
    head.total_bytes = *length;
    // A length of 0 adds nothing; a missing length is learned from the body's end.
    if (!length_text.isEmpty() && *length == 0)
        return head_failure(
            QStringLiteral("el servidor respondió sin datos (HTTP %1, tamaño 0)").arg(status));
    return head;
}

Result<HeadDecision> interpret(int status, const HeaderList& headers, qint64 first,
                               std::optional<qint64> asked_last) {
    Result<HeadDecision> decided =
        status == 206 ? interpret_partial(headers, first, asked_last) : interpret_whole(status, headers);
    if (!decided)
        return decided;
    // A tag with a control character is no tag: sent back in If-Range, it would smuggle headers
    // into every later request.
    if (const auto etag = find_header(headers, "ETag"); etag && !etag->isEmpty()) {
        const QString tag = QString::fromLatin1(*etag);
        if (!has_control_character(tag))
            decided->etag = tag;
    }
    return decided;
}

} // namespace

Result<HeadDecision> interpret_head(int status, const HeaderList& headers, const RequestedRange& asked) {
    return interpret(status, headers, asked.first, asked.last);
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
