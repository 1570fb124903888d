// Small pieces shared by the archive phase's files (verification, staging, placing).
#pragma once

#include "installer/zip_reader.h"
#include "startup/result.h"

#include <QDir>

#include <memory>
#include <vector>

namespace orvessa::archive_internal {

inline Failure on_target(QString description) {
    return {FailureKind::target, std::move(description)};
}

inline QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Adds readers of `zip_path` until there are `count`, each with its own file handle and buffers
// but sharing the first reader's parsed central directory.
inline Status add_sibling_readers(std::vector<std::unique_ptr<zip::ZipReader>>& readers,
                                  const QString& zip_path, std::size_t count, std::size_t buffer_size) {
    while (readers.size() < count) {
        auto source = zip::open_file_source(zip_path);
        if (!source)
            return source.failure();
        readers.push_back(readers.front()->sibling(std::move(*source), buffer_size));
    }
    return {};
}

// Creates the folder `path`, whose parent exists, through the long-path-safe route; a folder
// already there is fine. Failures are `target`, naming the folder.
Status make_folder(const QString& path);
// Creates `path` and its missing parents with make_folder.
Status make_path(const QString& path);

} // namespace orvessa::archive_internal
