#include "startup/runtime_wipe.h"

#include "startup/fs_links.h"
#include "startup/layout.h"
#include "startup/startup_texts.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace orvessa {

namespace {

bool is_present(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || is_link(info);
}

void remove_file(const QString& path) {
    if (QFile::remove(path))
        return;
    // A read-only file cannot be deleted on Windows: make it writable and try once more.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOwner | QFile::WriteUser);
    QFile::remove(path);
}

std::optional<QFileInfoList> list_entries(const QString& dir) {
    QDir directory(dir);
    if (!QFileInfo(dir).isDir() || !directory.isReadable())
        return std::nullopt;
    return directory.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Entries can only be listed and unlinked in a directory its owner may read, enter and write (on
// Windows: one without the read-only attribute). Only called for real directories, never links.
void make_entries_removable(const QString& dir) {
    const QFile::Permissions needed = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFile::Permissions current = QFile::permissions(dir);
    if ((current & needed) != needed)
        QFile::setPermissions(dir, current | needed);
}

// Removes what is at `path`, failures ignored; remove_tree tells afterwards what stayed.
void remove_entry(const QFileInfo& info) {
    const QString path = info.filePath();
    if (is_link(info)) {
        (void)remove_link(path);
    } else if (info.isDir()) {
        make_entries_removable(path);
        const QFileInfoList entries =
            QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries)
            remove_entry(entry);
        QDir().rmdir(path);
    } else if (info.exists()) {
        remove_file(path);
    }
}

// The first entry, depth first, that is still at or below `path`.
QString first_left(const QString& path) {
    const QFileInfo info(path);
    if (!is_link(info) && info.isDir()) {
        const QFileInfoList entries =
            QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        if (!entries.isEmpty())
            return first_left(entries.first().filePath());
    }
    return path;
}

// Removes the main executable(s) standing directly in `dir`; returns the first one that stays.
// They go before anything else, so that a runtime whose other files are gone never looks
// installed: a kill during the wipe leaves no main executable, and the next start installs again.
std::optional<QString> remove_main_executables(const QString& dir, const std::function<void(int)>& pause) {
    constexpr int ATTEMPTS = 3;
    for (int attempt = 1;; ++attempt) {
        std::optional<QString> stuck;
        for (const QString& name : main_executable_names()) {
            const QString path = join_native(dir, name);
            const QFileInfo info(path);
            if (info.isDir())
                continue; // a directory of that name, or a link to one (which stays, as in the wipe)
            if (is_link(info))
                (void)remove_link(path);
            else if (info.isFile())
                remove_file(path);
            else
                continue; // absent
            if (!stuck && is_present(path))
                stuck = path;
        }
        if (!stuck || attempt == ATTEMPTS)
            return stuck;
        // A main executable in use cannot be deleted on Windows; an app that is just exiting lets
        // go of it within a moment.
        pause(1000);
    }
}

} // namespace

Status remove_tree(const QString& path) {
    remove_entry(QFileInfo(path));
    if (!is_present(path))
        return {};
    const QString left = QDir::toNativeSeparators(first_left(path));
    return Failure::other(QFileInfo(left).isDir() && !QDir(left).isReadable()
                              ? startup_text::folder_not_listable(left)
                              : startup_text::entry_not_removed(left));
}

Status empty_runtime_directory(const QString& dir, const std::function<void(int ms)>& pause) {
    if (QFileInfo(dir).isDir())
        make_entries_removable(dir);
    if (const std::optional<QString> stuck = remove_main_executables(dir, pause))
        return Failure::other(startup_text::main_exe_in_use(*stuck));
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::optional<QFileInfoList> entries = list_entries(dir);
        if (!entries) {
            pause(1000);
            continue;
        }
        for (const QFileInfo& entry : *entries) {
            // A link to a directory standing here stays; it is not the launcher's to remove.
            if (!is_link(entry) || !entry.isDir())
                remove_entry(entry);
        }
        return {};
    }
    return {};
}

} // namespace orvessa
