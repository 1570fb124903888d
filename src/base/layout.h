// The installation layout: every place the launcher reads or writes, derived from APP_DIR.
#pragma once

#include <QString>
#include <QStringList>

namespace orvessa {

struct InstallLayout {
    QString APP_DIR;       // the directory of the launcher's own executable
    QString INTERNAL_DIR;  // APP_DIR/_runtime: the extracted package, main application included
    QString ZIP_TEMP_PATH; // APP_DIR/Tamrel_Internal.zip: the archive while it downloads
    QString ZIP_META_PATH; // ZIP_TEMP_PATH + ".meta.json": the resume record
    QString LOCK_PATH;     // ZIP_TEMP_PATH + ".lock": held by the one installer working in APP_DIR
    QString RESOURCE_DIR;  // where icon.ico and icon.png are looked up (beside the executable)
    QString SHORTCUT_ICON; // APP_DIR/icon.ico: the desktop shortcut's icon

    // False when the launcher's own directory is unknown: every path is then empty, never the
    // working directory, and nothing may be read or written.
    bool is_valid() const { return !APP_DIR.isEmpty(); }
};

// The layout rooted at `app_dir` (absolute; separators as the platform writes them).
InstallLayout layout_for(const QString& app_dir);

// The layout beside the executable at `executable` (absolute); an empty path gives an invalid layout.
InstallLayout layout_for_executable(const QString& executable);

// The layout of this process, computed once from the executable's own directory; invalid when
// that directory cannot be determined.
const InstallLayout& installation_layout();

// `dir` + "/" + `name` with the platform's separators (no doubled separator after a root).
QString join_native(const QString& dir, const QString& name);

// The resume record kept beside the archive at `save_path`.
QString resume_record_path(const QString& save_path);

// Absolute path of the running executable (never derived from the working directory).
QString executable_path();

// The main executable's names, in the order they are looked for inside INTERNAL_DIR.
const QStringList& main_executable_names();

// INTERNAL_DIR/<first name> if that file exists, else INTERNAL_DIR/<second name>, existing or not.
QString find_main_executable(const InstallLayout& layout = installation_layout());

// The launcher's icon files, looked up in RESOURCE_DIR.
inline const QString ICON_ICO = QStringLiteral("icon.ico");
inline const QString ICON_PNG = QStringLiteral("icon.png");

// The first of `preference` (icon file names, most wanted first) that exists in the layout's
// RESOURCE_DIR; empty when none does.
QString find_icon(const InstallLayout& layout, const QStringList& preference);

} // namespace orvessa
