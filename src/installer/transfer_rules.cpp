/*
 * Holds the decisions of a transfer apart from its network and file work: reading and writing the
 * resume record, judging a response head, building range requests, measuring progress and
 * following redirects. interpret_head draws on find_header, parse_decimal and parse_content_range
 * to turn raw headers into a total size, a restart flag or an error text. Most functions depend on
 * their arguments alone. ProgressMeter and RedirectTracker carry state from call to call, so each
 * instance belongs to one transfer and sees its events in order.
 */
#include "installer/transfer_rules.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace orvessa {

// ---- Resume record ---------------------------------------------------------------------------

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
                // The range test above leaves only 0x20 to 0x7e here, so the narrowing cast loses
                // nothing.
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
    // A missing ETag is written as null, which decode_resume_record reads back as no ETag because
    // null is not a string.
    out += etag ? json_quote(*etag) : QByteArray("null");
    out += '}';
    return out;
}

// Fields are judged one by one: a wrong type or value leaves just that field at its default, while
// bytes that are not a JSON object leave the whole record so. The caller has to check readable and
// url_matches before relying on the rest.
ResumeRecord decode_resume_record(const QByteArray& bytes, const QString& expected_url) {
    ResumeRecord record;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return record;
    record.readable = true;
    const QJsonObject object = doc.object();
    const QJsonValue url = object.value(QStringLiteral("url"));
    record.url_matches = url.isString() && url.toString() == expected_url;
    const QJsonValue etag = object.value(QStringLiteral("etag"));
    if (etag.isString() && !etag.toString().isEmpty())
        record.etag = etag.toString();
    const QJsonValue total = object.value(QStringLiteral("total_bytes"));
    if (total.isDouble()) {
        const double value = total.toDouble();
        // JSON numbers arrive as doubles, which hold every integer exactly only up to 2^53
        // (9007199254740992). Negative, fractional and larger values are dropped, which also keeps
        // the cast within range.
        if (value >= 0 && value <= 9007199254740992.0 && std::floor(value) == value)
            record.total_bytes = static_cast<qint64>(value);
    }
    return record;
}

// ---- Response heads --------------------------------------------------------------------------

static bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

static QByteArray trim_blanks(QByteArray text) {
    // Line ends are stripped only at the back, so a raw header line can be passed in with its CR
    // LF still attached.
    while (!text.isEmpty() && (is_blank(text.back()) || text.back() == '\r' || text.back() == '\n'))
        text.chop(1);
    qsizetype start = 0;
    while (start < text.size() && is_blank(text.at(start)))
        ++start;
    return text.mid(start);
}

bool split_header_line(const QByteArray& line, QByteArray* name, QByteArray* value) {
    const qsizetype colon = line.indexOf(':');
    // Rejects a line without a colon, such as a status line or the blank line ending the head, and
    // one with an empty name. The outputs are left untouched then.
    if (colon <= 0)
        return false;
    *name = line.left(colon);
    *value = trim_blanks(line.mid(colon + 1));
    return true;
}

std::optional<QByteArray> find_header(const HeaderList& headers, const QByteArray& name) {
    // The first match wins when a header is repeated, and names compare without regard to case, as
    // HTTP requires.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

// Accepts digits only: a sign, a blank or an empty text gives no value, so callers trim first
// where blanks may occur.
std::optional<qint64> parse_decimal(const QByteArray& text) {
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Tests for overflow before multiplying, since signed overflow is undefined. At
        // 922337203685477580 a further 7 still fits and gives the qint64 maximum, while an 8 is
        // refused.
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

// Settles whether the body continues the file or replaces it, and how large the whole package is.
// Status 206 continues at downloaded_bytes; any other status is taken as a body from byte 0 and
// sets restart. A failure keeps the fields filled in so far, so ok has to be checked first.
HeadDecision interpret_head(int status, const HeaderList& headers, qint64 downloaded_bytes) {
    HeadDecision head;
    if (const auto etag = find_header(headers, "ETag"); etag && !etag->isEmpty())
        head.etag = QString::fromLatin1(*etag);
    const QByteArray length_text = find_header(headers, "Content-Length").value_or(QByteArray());
    // A missing length counts as 0 and a malformed one as no value. The checks below look at
    // length_text again to tell a missing length from a stated 0.
    const std::optional<qint64> length =
        length_text.isEmpty() ? std::optional<qint64>(0) : parse_decimal(length_text);
    const auto fail = [&head](QString error) {
        head.ok = false;
        head.error = std::move(error);
        return head;
    };

    if (status == 206) {
        const QByteArray range_text = find_header(headers, "Content-Range").value_or(QByteArray());
        const ContentRange range = parse_content_range(range_text);
        // A range that does not begin where the file ends would splice foreign bytes into it.
        if (!range_text.isEmpty() && range.first != downloaded_bytes)
            return fail(
                QStringLiteral("el servidor envió otro tramo (Content-Range: %1, se pidió desde el byte %2)")
                    .arg(QString::fromLatin1(range_text), QString::number(downloaded_bytes)));
        // The total after the slash is preferred. Without it the length covers only the remaining
        // part, so 100 bytes on disk and a Content-Length of 400 make 500.
        if (range.has_slash) {
            if (!range.complete)
                return fail(QStringLiteral("tamaño total no válido en Content-Range: %1")
                                .arg(QString::fromLatin1(range_text)));
            head.total_bytes = *range.complete;
        } else {
            if (!length)
                return fail(
                    QStringLiteral("Content-Length no válido: %1").arg(QString::fromLatin1(length_text)));
            head.total_bytes = downloaded_bytes + *length;
        }
        // Also catches a 206 with neither header: its length counts as 0, so the total equals what
        // is already held.
        if (head.total_bytes <= downloaded_bytes || (!length_text.isEmpty() && length == 0))
            return fail(QStringLiteral("el servidor respondió sin datos nuevos (HTTP 206)"));
    } else {
        head.restart = true;
        if (!length)
            return fail(QStringLiteral("Content-Length no válido: %1").arg(QString::fromLatin1(length_text)));
        head.total_bytes = *length;
        // A length of 0 adds nothing; a missing length is learned from the body's end.
        if (!length_text.isEmpty() && *length == 0)
            return fail(QStringLiteral("el servidor respondió sin datos (HTTP %1, tamaño 0)").arg(status));
    }
    head.ok = true;
    return head;
}

// ---- Requests --------------------------------------------------------------------------------

qint64 segment_end(qint64 downloaded_bytes, qint64 total_bytes, qint64 segment_size) {
    // The end is inclusive, as in a Range header: from byte 100 with a segment size of 50 it is
    // 149, or 119 when the total is 120.
    qint64 end = downloaded_bytes + segment_size - 1;
    if (total_bytes > 0)
        end = std::min(end, total_bytes - 1);
    return end;
}

QByteArray range_header_value(qint64 downloaded_bytes, qint64 total_bytes, qint64 segment_size) {
    return "bytes=" + QByteArray::number(downloaded_bytes) + '-' +
           QByteArray::number(segment_end(downloaded_bytes, total_bytes, segment_size));
}

// ---- Progress --------------------------------------------------------------------------------

QString format_fixed(double value, int decimals) {
    // 400 characters hold the largest double, which has 309 digits before the point, with room for
    // the decimals. to_chars ignores the locale, so the separator is a point everywhere.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return QString::number(value, 'f', decimals);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

int progress_percent(qint64 downloaded_bytes, qint64 total_bytes) {
    const double ratio = static_cast<double>(downloaded_bytes) / static_cast<double>(total_bytes);
    const double scaled = ratio * 100.0;
    // Truncates and stops at 99, so 995 of 1000 bytes shows 99 and even a full count never shows
    // 100 here. total_bytes must not be 0, which on_block checks beforehand.
    return scaled >= 99.0 ? 99 : static_cast<int>(scaled);
}

QString eta_text(double remaining_sec) {
    if (remaining_sec >= 60) {
        const auto minutes = static_cast<qint64>(remaining_sec / 60);
        // Both parts are truncated, so 125.7 seconds reads "2 min 5 seg".
        const auto seconds = static_cast<qint64>(std::fmod(remaining_sec, 60.0));
        return QStringLiteral("%1 min %2 seg").arg(minutes).arg(seconds);
    }
    return QStringLiteral("%1 seg").arg(static_cast<qint64>(remaining_sec));
}

std::optional<ProgressReport> ProgressMeter::on_block(double now, qint64 downloaded_bytes, qint64 total_bytes,
                                                      double total_mb) {
    // A block that comes too soon returns before last_time and last_bytes change, so its bytes
    // count towards the speed of the next report.
    if (now - last_time < MIN_INTERVAL)
        return std::nullopt;
    const double interval_time = now - last_time;
    const qint64 interval_bytes = downloaded_bytes - last_bytes;
    ProgressReport report;
    report.speed_mbs =
        interval_time > 0 ? static_cast<double>(interval_bytes) / 1048576.0 / interval_time : 0.0;
    report.downloaded_mb = static_cast<double>(downloaded_bytes) / 1048576.0;
    report.total_mb = total_mb;
    if (total_bytes > 0) {
        report.percent = progress_percent(downloaded_bytes, total_bytes);
        const qint64 remaining_bytes = std::max<qint64>(0, total_bytes - downloaded_bytes);
        // The speed covers only the interval since the last report: 5 MiB in 2 seconds is 2.5, and
        // with 100 MiB remaining the estimate is 40 seconds.
        const double remaining_sec =
            report.speed_mbs > 0 ? static_cast<double>(remaining_bytes) / (report.speed_mbs * 1024 * 1024)
                                 : 0.0;
        report.eta_str = eta_text(remaining_sec);
    } else {
        report.percent = 0;
        report.eta_str = QStringLiteral("Calculando...");
    }
    last_time = now;
    last_bytes = downloaded_bytes;
    return report;
}

// ---- Redirects -------------------------------------------------------------------------------

bool is_redirect_status(int status) {
    // Other 3xx codes, such as 304, name no new location to follow and are left out.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

RedirectTracker::RedirectTracker(const QString& first_url) : current_url(first_url) {
    // The first address counts as visited once, so a redirect back to it is its second visit.
    visits.append({first_url, 1});
}

// Checks one Location header and moves on only if it is accepted; a refused step leaves
// current_url and visits unchanged.
RedirectTracker::Step RedirectTracker::follow(const QByteArray& location_header) {
    Step step;
    if (location_header.isEmpty()) {
        step.error = QStringLiteral("redirección sin ubicación");
        return step;
    }
    // Location may be relative, so it is resolved against the address that sent it, not against
    // the first one.
    const QUrl target = QUrl(current_url).resolved(QUrl(QString::fromUtf8(location_header)));
    if (!target.isValid() || target.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0 ||
        target.host().isEmpty()) {
        step.error = QStringLiteral("redirección rechazada (solo se siguen ubicaciones https): %1")
                         .arg(QString::fromUtf8(location_header));
        return step;
    }
    // One fully encoded spelling serves as the key in visits, so a loop is recognised by plain
    // string comparison.
    const QString url = target.toString(QUrl::FullyEncoded);
    auto it = std::find_if(visits.begin(), visits.end(), [&url](const auto& v) { return v.first == url; });
    if (it == visits.end()) {
        // The requested location is the first entry; every other entry is a redirect target.
        if (visits.size() - 1 >= MAX_LOCATIONS) {
            step.error =
                QStringLiteral("demasiadas redirecciones (más de %1 ubicaciones)").arg(MAX_LOCATIONS);
            return step;
        }
        visits.append({url, 1});
    } else {
        // Revisiting is allowed up to MAX_VISITS, because a server may redirect to the same
        // address again after changing state; beyond that it is a loop.
        if (it->second >= MAX_VISITS) {
            step.error = QStringLiteral("bucle de redirecciones: %1").arg(url);
            return step;
        }
        ++it->second;
    }
    current_url = url;
    step.ok = true;
    step.url = url;
    return step;
}

} // namespace orvessa
