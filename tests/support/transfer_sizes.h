// The sizes the transfer tests move. Their transfers ask for small segments, so that packages of a
// few MiB give the requests and ranges that the launcher's multi-GB package gives in 25 MiB ones.
#pragma once

#include <QString>
#include <QStringList>

#include <utility>

namespace orvessa::test {

inline constexpr qint64 MiB = 1048576;

// The most bytes one request asks for in the transfer tests (TransferSettings::segment_size, the
// driver's --segment-size). Eight 256 KiB blocks: a range still has a whole block to receive once
// it is inside its lead (at least 16 % of a segment), as the launcher's ranges do, and a cut past
// MIN_USEFUL_ANSWER falls well inside it.
inline constexpr qint64 TEST_SEGMENT_SIZE = 2 * MiB;

// The Range header's value for bytes `first` to `last`.
inline QString byte_range(qint64 first, qint64 last) {
    return QStringLiteral("bytes=%1-%2").arg(first).arg(last);
}

// The first and last byte of a Range header's value ("bytes=FIRST-LAST").
inline std::pair<qint64, qint64> range_bounds(const QString& range) {
    const QString bytes = range.section(QLatin1Char('='), 1);
    return {bytes.section(QLatin1Char('-'), 0, 0).toLongLong(), bytes.section(QLatin1Char('-'), 1).toLongLong()};
}

// The range a request from `first` asks for while the package's size is unknown: a whole segment.
inline QString segment_from(qint64 first) {
    return byte_range(first, first + TEST_SEGMENT_SIZE - 1);
}

// The driver's arguments for that segment size.
inline QStringList segment_size_arguments() {
    return {QStringLiteral("--segment-size"), QString::number(TEST_SEGMENT_SIZE)};
}

} // namespace orvessa::test
