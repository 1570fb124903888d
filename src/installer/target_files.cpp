/*
 * Creates, moves and deletes files on top of the native calls, whose SystemError flags decide
 * whether a failure is retried, worked around or returned. A move first tries a rename and falls
 * back to copying only when source and target lie on different volumes. Deletion works depth first
 * and reports nothing.
 */
#include "installer/target_files.h"

#include "startup/fs_links.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <thread>

namespace orvessa::target_files {

namespace {

// Waits between attempts, some 4.6 s in all: long enough for a scanner to finish with a file,
// short enough that a file held for good fails the installation soon.
constexpr int RETRY_PAUSES_MS[] = {25, 50, 100, 200, 400, 800, 1000, 1000, 1000, 1000};

std::optional<SystemError> rename_waiting_out_locks(const QString& from, const QString& to) {
    std::optional<SystemError> error = rename_native(from, to);
    for (const int pause : RETRY_PAUSES_MS) {
        // Success and lasting errors leave at once; only a transient error uses up the pauses.
        if (!error || !error->transient)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        error = rename_native(from, to);
    }
    return error;
}

Status copy_then_rename(const QString& from, const QString& to) {
    const QFileInfo target(to);
    // For "/a/b.dll" this is "/a/.b.dll.part", in the target's own folder so that the final step
    // is a rename within it.
    const QString temporary =
        target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".part");
    // QFile::copy refuses to overwrite, so a leftover from an interrupted run would block the
    // copy.
    QFile::remove(temporary);
    QFile source(from);
    if (!source.copy(temporary)) {
        QFile::remove(temporary);
        return Failure::other(source.errorString());
    }
    if (auto error = rename_waiting_out_locks(temporary, to)) {
        QFile::remove(temporary);
        return Failure::other(error->text);
    }
    // The source goes only once the target is in place, so a failure before this point leaves it
    // intact.
    QFile::remove(from);
    return {};
}

} // namespace

Status make_directory(const QString& path) {
    const std::optional<SystemError> error = create_directory_native(path);
    // The name may belong to a plain file, so an existing entry counts as success only if it is a
    // folder.
    if (!error || (error->exists && QFileInfo(path).isDir()))
        return {};
    return Failure::other(error->text);
}

Status move_replacing(const QString& from, const QString& to) {
    const std::optional<SystemError> error = rename_waiting_out_locks(from, to);
    if (!error)
        return {};
    if (error->cross_device)
        return copy_then_rename(from, to);
    return Failure::other(error->text);
}

void remove_tree(const QString& path) {
    const QFileInfo info(path);
    // This test comes before isDir, which follows links and would lead the recursion into the
    // link's target.
    if (is_link(info)) {
        (void)remove_link(path); // failures are ignored, as below
        return;
    }
    if (!info.isDir()) {
        QFile::remove(path);
        return;
    }
    // Hidden and system entries are listed too, since one left behind would make the rmdir below
    // fail.
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries)
        remove_tree(entry.filePath());
    QDir().rmdir(path);
}

} // namespace orvessa::target_files
