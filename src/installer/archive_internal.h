// Small pieces shared by the archive phase's files (verification, staging, placing).
#pragma once

#include "installer/archive_phase.h"
#include "installer/zip_reader.h"

#include <QDir>

#include <memory>
#include <variant>

namespace orvessa::archive_internal {

inline ArchiveOutcome from_reader(const zip::Error& error) {
    return {error.kind == zip::ErrorKind::bad_archive ? ArchiveFailure::bad_archive
                                                      : ArchiveFailure::unexpected,
            error.description};
}

inline ArchiveOutcome on_target(QString description) {
    return {ArchiveFailure::target, std::move(description)};
}

inline QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

inline std::variant<std::unique_ptr<zip::ZipReader>, ArchiveOutcome>
open_reader(const QString& zip_path, std::size_t buffer_size = zip::ZipReader::DEFAULT_BUFFER_SIZE) {
    auto source = zip::open_file_source(zip_path);
    if (auto* error = std::get_if<zip::Error>(&source))
        return from_reader(*error);
    auto opened =
        zip::ZipReader::open(std::move(std::get<std::unique_ptr<zip::ByteSource>>(source)), buffer_size);
    if (auto* error = std::get_if<zip::Error>(&opened))
        return from_reader(*error);
    return std::move(std::get<std::unique_ptr<zip::ZipReader>>(opened));
}

// Creates `path` and its missing parents, each through the long-path-safe route.
std::optional<QString> make_path(const QString& path);

} // namespace orvessa::archive_internal
