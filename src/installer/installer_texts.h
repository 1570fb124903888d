// The installer's user-facing texts: the worker's messages, status lines and console lines.
// Failure descriptions are made where the failure happens and only passed through here.
#pragma once

#include "base/result.h"

#include <QString>

namespace orvessa::installer_text {

// The worker as a whole.
QString unexpected_error(const QString& detail);
QString not_a_file(const QString& path);
QString folder_not_writable(const QString& folder);
QString download_cancelled();
QString transfer_only_done();

// The resume decision.
QString no_etag_log();
QString already_complete_log(qint64 bytes);
QString oversized_archive_log(qint64 bytes, qint64 total_bytes);

// The transfer.
QString connecting_log(const QString& url);
QString connecting_status();
QString range_log(qint64 start, const QString& mb);
QString downloading_status(const QString& mb);
QString server_answered_log(int status, const QString& total_mb);
QString package_changed_log();
QString package_changed_status();
QString attempt_failed_log(int retry, int max_retries, const QString& error);
QString reconnecting_status(int retry, int max_retries);
QString download_failed(const QString& error);
// A 200 that cannot be the package (a network's login page): the failure's description.
QString page_instead_of_package(const QString& content_type);
// A response that ended having added less than a block while more was asked.
QString almost_nothing_received(qint64 bytes);
// The disk cannot hold the rest of the package (sizes in MB, one decimal).
QString disk_space_log(const QString& needed_mb, const QString& free_mb, const QString& folder);
QString disk_space_status(const QString& needed_mb, const QString& free_mb);
// The server refused an extra request while others were downloading.
QString connection_limit_log(int requests);

// The archive phase.
QString verifying_log();
QString verifying_status();
QString verified_log();
QString extracting_status();
// Position `idx` (0-based) of `total`, as a whole percentage.
QString extraction_status(qsizetype idx, qsizetype total);
QString success_message();
QString success_log();
QString extraction_cancelled();
// The user's message for a failed archive phase: a bad archive, or anything else.
QString archive_failure(const Failure& failure);

} // namespace orvessa::installer_text
