// File operations on the extraction's folders and files: paths of any length on Windows, and
// brief locks (virus scanners and sync clients open fresh files for a moment) waited out.
#pragma once

#include "startup/result.h"

#include <QString>

#include <optional>

namespace orvessa::target_files {

// Creates the folder `path`, whose parent exists; a folder already there is fine.
Status make_directory(const QString& path);

// Renames `from` over `to` in one step, replacing a file at `to`. Across volumes the file is first
// copied to a temporary name beside `to`, so `to` still changes in one step. A lock on either
// file is retried for a few seconds before the failure is returned.
Status move_replacing(const QString& from, const QString& to);

// Removes `path` and everything below it; links are removed as links, never followed. Failures
// are ignored.
void remove_tree(const QString& path);

// The platform's own calls, in target_files_win.cpp and target_files_posix.cpp.
struct SystemError {
    QString text;
    bool transient = false;    // a sharing, lock or access violation that may pass
    bool cross_device = false; // a rename between volumes
    bool exists = false;       // something already has that name
};
std::optional<SystemError> create_directory_native(const QString& path);
std::optional<SystemError> rename_native(const QString& from, const QString& to);

} // namespace orvessa::target_files
