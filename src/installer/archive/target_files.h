// File operations on the extraction's folders and files: paths of any length on Windows, files
// created new and never through a link, and brief locks (virus scanners and sync clients open fresh
// files for a moment) waited out.
#pragma once

#include "base/result.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvessa::target_files {

// Creates the folder `path`, whose parent exists; a real folder already there is fine, a link
// (even to a folder) is not.
Status make_directory(const QString& path);

// Renames `from` over `to` in one step, replacing a file at `to`. Across volumes the file is first
// copied to a temporary name beside `to`, created new (another name when that one is taken, so
// nothing already there is touched), so `to` still changes in one step. A lock on either file is
// retried for a few seconds before the failure is returned.
Status move_replacing(const QString& from, const QString& to);

// A file created for writing where nothing had that name: never an existing file, never through a
// link (O_CREAT | O_EXCL | O_NOFOLLOW; CREATE_NEW, reparse points not followed). Closed when it
// goes; close() reports what a late write-back failed on.
class NewFile {
public:
    NewFile() = default;
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    static Result<NewFile> create(const QString& path);
    // Takes over a file create_new_native opened.
    static NewFile adopt(std::intptr_t handle);
    Status write(const char* data, std::size_t length);
    Status close();

private:
    std::intptr_t handle = -1; // a descriptor, or a Windows HANDLE
};

// The platform's own calls, in target_files_win.cpp and target_files_posix.cpp.
struct SystemError {
    QString text;
    bool transient = false;    // a sharing, lock or access violation that may pass
    bool cross_device = false; // a rename between volumes
    bool exists = false;       // something already has that name
};
std::optional<SystemError> create_directory_native(const QString& path);
std::optional<SystemError> rename_native(const QString& from, const QString& to);
// NewFile's calls: `handle` receives the open file.
std::optional<SystemError> create_new_native(const QString& path, std::intptr_t& handle);
std::optional<SystemError> write_native(std::intptr_t handle, const char* data, std::size_t length);
std::optional<SystemError> close_native(std::intptr_t handle);

} // namespace orvessa::target_files
