/*
 * Derives every path the launcher uses from one directory, the one holding its executable.
 * layout_for does the derivation for a given directory, and installation_layout keeps the result
 * for the running process.
 */
#include "startup/layout.h"

#include <QDir>
#include <QFileInfo>

namespace orvessa {

static QString join(const QString& dir, const QString& name) {
    return QDir::toNativeSeparators(dir + u'/' + name);
}

InstallLayout layout_for(const QString& app_dir) {
    // Cleaned with forward slashes, as Qt expects; join converts each finished path back to native
    // separators.
    const QString root = QDir::cleanPath(QDir::fromNativeSeparators(app_dir));
    InstallLayout layout;
    layout.APP_DIR = QDir::toNativeSeparators(root);
    layout.INTERNAL_DIR = join(root, QStringLiteral("_runtime"));
    layout.ZIP_TEMP_PATH = join(root, QStringLiteral("Tamrel_Internal.zip"));
    layout.ZIP_META_PATH = layout.ZIP_TEMP_PATH + QStringLiteral(".meta.json");
    layout.LOCK_PATH = layout.ZIP_TEMP_PATH + QStringLiteral(".lock");
    layout.RESOURCE_DIR = layout.APP_DIR;
    layout.SHORTCUT_ICON = join(root, QStringLiteral("icon.ico"));
    return layout;
}

const InstallLayout& installation_layout() {
    // Computed on the first call and shared afterwards, so the returned reference stays valid.
    static const InstallLayout layout = layout_for(QFileInfo(executable_path()).absolutePath());
    return layout;
}

const QStringList& main_executable_names() {
#ifdef Q_OS_WIN
    static const QStringList names{QStringLiteral("Orvessa.exe"), QStringLiteral("Tamrel.exe")};
#else
    static const QStringList names{QStringLiteral("Orvessa"), QStringLiteral("Tamrel")};
#endif
    return names;
}

QString find_main_executable(const InstallLayout& layout) {
    // Order matters in main_executable_names: entry 0 is preferred, entry 1 is the fallback.
    const QString preferred = join(layout.INTERNAL_DIR, main_executable_names().at(0));
    if (QFileInfo(preferred).isFile())
        return preferred;
    // Returned without checking that it exists, so the caller has to test it.
    return join(layout.INTERNAL_DIR, main_executable_names().at(1));
}

} // namespace orvessa
