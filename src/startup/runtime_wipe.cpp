#include "startup/runtime_wipe.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace orvessa {

namespace {

bool is_link(const QFileInfo& info) {
    // Not isSymLink(): on Windows that is also true for .lnk shortcut files, which are plain files.
    return info.isSymbolicLink() || info.isJunction();
}

void remove_link(const QFileInfo& info) {
#ifdef Q_OS_WIN
    // A directory symlink or junction is removed with RemoveDirectory, which never touches the target.
    if (info.isDir()) {
        QDir().rmdir(info.filePath());
        return;
    }
#endif
    QFile::remove(info.filePath());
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

// Removes a real directory and everything below it, removing links below it as links.
void remove_tree(const QString& dir) {
    make_entries_removable(dir);
    const QFileInfoList entries =
        QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (is_link(entry))
            remove_link(entry);
        else if (entry.isDir())
            remove_tree(entry.filePath());
        else
            remove_file(entry.filePath());
    }
    QDir().rmdir(dir);
}

} // namespace

void empty_runtime_directory(const QString& dir, const std::function<void(int ms)>& pause) {
    if (QFileInfo(dir).isDir())
        make_entries_removable(dir);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::optional<QFileInfoList> entries = list_entries(dir);
        if (!entries) {
            pause(1000);
            continue;
        }
        for (const QFileInfo& entry : *entries) {
            if (is_link(entry)) {
                if (!entry.isDir())
                    remove_link(entry);
            } else if (entry.isDir()) {
                remove_tree(entry.filePath());
            } else {
                remove_file(entry.filePath());
            }
        }
        return;
    }
}

} // namespace orvessa
