// Small pieces shared by the archive phase's files (verification, staging, placing).
#pragma once

#include "installer/zip_reader.h"
#include "startup/result.h"

#include <QDir>

#include <memory>

namespace orvessa::archive_internal {

inline Failure on_target(QString description) {
    return {FailureKind::target, std::move(description)};
}

inline QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

inline Result<std::unique_ptr<zip::ZipReader>>
open_reader(const QString& zip_path, std::size_t buffer_size = zip::ZipReader::DEFAULT_BUFFER_SIZE) {
    auto source = zip::open_file_source(zip_path);
    if (!source)
        return source.failure();
    return zip::ZipReader::open(std::move(*source), buffer_size);
}

// Creates the folder `path`, whose parent exists, through the long-path-safe route; a folder
// already there is fine. Failures are `target`, naming the folder.
Status make_folder(const QString& path);
// Creates `path` and its missing parents with make_folder.
Status make_path(const QString& path);

} // namespace orvessa::archive_internal
