/*
 * Deletes a tree depth first and judges success by what is left on disk, not by the result of each
 * call. remove_tree starts remove_entry, which unlinks links, empties real folders before rmdir
 * and hands files to remove_file. If the path is still there, first_left walks down to one
 * survivor for the failure to name.
 */
#include "base/file_tree.h"

#include "base/base_texts.h"
#include "base/fs_links.h"

#include <QDir>
#include <QFile>

namespace orvessa {

namespace {

QFileInfoList entries_of(const QString& dir) {
    // Hidden and System bring in dotfiles and broken links; an entry missed here would make the
    // later rmdir fail.
    return QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The first entry, depth first, that is still at or below `path`.
QString first_left(const QString& path) {
    const QFileInfo info(path);
    if (!is_link(info) && info.isDir()) {
        const QFileInfoList entries = entries_of(path);
        if (!entries.isEmpty())
            return first_left(entries.first().filePath());
    }
    return path;
}

} // namespace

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

void make_entries_removable(const QString& dir) {
    const QFile::Permissions needed = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFile::Permissions current = QFile::permissions(dir);
    if ((current & needed) != needed)
        QFile::setPermissions(dir, current | needed);
}

void remove_entry(const QFileInfo& info) {
    const QString path = info.filePath();
    // Tested before isDir(), which follows links: a link to a folder would otherwise have its
    // target emptied.
    if (is_link(info)) {
        (void)remove_link(path);
    } else if (info.isDir()) {
        // Has to precede the listing: a folder that cannot be read lists as empty, and rmdir then
        // fails on its contents.
        make_entries_removable(path);
        for (const QFileInfo& entry : entries_of(path))
            remove_entry(entry);
        QDir().rmdir(path);
    } else if (info.exists()) {
        remove_file(path);
    }
}

Status remove_tree(const QString& path) {
    remove_entry(QFileInfo(path));
    if (!is_present(path))
        return {};
    const QString left = QDir::toNativeSeparators(first_left(path));
    return Failure::other(QFileInfo(left).isDir() && !QDir(left).isReadable()
                              ? base_text::folder_not_listable(left)
                              : base_text::entry_not_removed(left));
}

} // namespace orvessa
