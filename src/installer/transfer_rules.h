// Pure rules of the segmented transfer: the resume record, response heads, ranges, progress, redirects.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace orvessa {

// ---- Resume record ---------------------------------------------------------------------------

// The resume record's one line, byte for byte: {"url": "...", "total_bytes": N, "etag": "..."|null}.
QByteArray encode_resume_record(const QString& url, qint64 total_bytes, const std::optional<QString>& etag);

// A JSON string literal with the record's escapes (lower-case \u hex, surrogate pairs, "/" unescaped).
QByteArray json_quote(const QString& text);

struct ResumeRecord {
    bool readable = false;             // valid JSON holding an object
    bool url_matches = false;          // "url" is a string equal to the expected URL
    std::optional<QString> etag;       // a non-empty string, else absent (null, "", other types)
    std::optional<qint64> total_bytes; // a non-negative integer, else absent
};

// Reads the record's bytes; `expected_url` must equal its "url" exactly for the tag to count.
ResumeRecord decode_resume_record(const QByteArray& bytes, const QString& expected_url);

// ---- Response heads --------------------------------------------------------------------------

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
    bool ok = false;
    QString error;               // set when !ok: the failure's own description
    bool restart = false;        // not a 206: the body is the whole package from byte 0
    qint64 total_bytes = 0;      // the package size the head reveals (0: unknown)
    std::optional<QString> etag; // the head's non-empty ETag
};

// `downloaded_bytes` is the start of the requested range. A 206 must continue exactly there; a head
// that announces no byte to add is refused before anything is written.
HeadDecision interpret_head(int status, const HeaderList& headers, qint64 downloaded_bytes);

// ---- Requests --------------------------------------------------------------------------------

// The Range header's last position: start + segment − 1, lowered to total − 1 when the total is known.
qint64 segment_end(qint64 downloaded_bytes, qint64 total_bytes, qint64 segment_size);

// "bytes={first}-{last}"
QByteArray range_header_value(qint64 downloaded_bytes, qint64 total_bytes, qint64 segment_size);

// ---- Progress --------------------------------------------------------------------------------

// A number with `decimals` decimals, point separator, no grouping; exact ties round to even, as
// printf and the reference formatting do.
QString format_fixed(double value, int decimals);

int progress_percent(qint64 downloaded_bytes, qint64 total_bytes);
QString eta_text(double remaining_sec);

struct ProgressReport {
    int percent = 0;
    double downloaded_mb = 0;
    double total_mb = 0;
    double speed_mbs = 0;
    QString eta_str;
};

// The rate-limited measurement run after each block written. Times are seconds on a steady clock.
class ProgressMeter {
public:
    static constexpr double MIN_INTERVAL = 0.3;

    ProgressMeter(double start_time, qint64 start_bytes) : last_time(start_time), last_bytes(start_bytes) {}

    // A restart from byte 0 also moves the previous report's byte count, so speed never goes negative.
    void restart_from_zero() { last_bytes = 0; }

    std::optional<ProgressReport> on_block(double now, qint64 downloaded_bytes, qint64 total_bytes,
                                           double total_mb);

private:
    double last_time;
    qint64 last_bytes;
};

// ---- Redirects -------------------------------------------------------------------------------

bool is_redirect_status(int status);

// Follows one request's redirects: only https locations, at most 10 different locations and at most
// 4 visits to one (the requested location counts as visited once).
class RedirectTracker {
public:
    static constexpr int MAX_LOCATIONS = 10;
    static constexpr int MAX_VISITS = 4;

    explicit RedirectTracker(const QString& first_url);
    // The location to request next (resolved against the current one), or the refusal's description.
    struct Step {
        bool ok = false;
        QString url;
        QString error;
    };
    Step follow(const QByteArray& location_header);
    const QString& current() const { return current_url; }

private:
    QString current_url;
    QList<QPair<QString, int>> visits; // location, times requested
};

} // namespace orvessa
