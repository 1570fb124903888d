#include "startup/runtime_wipe.h"

#include "base/file_tree.h"
#include "base/fs_links.h"
#include "base/layout.h"
#include "startup/startup_texts.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

namespace orvessa {

namespace {

std::optional<QFileInfoList> list_entries(const QString& dir) {
    QDir directory(dir);
    if (!QFileInfo(dir).isDir() || !directory.isReadable())
        return std::nullopt;
    return directory.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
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
