/*
 * Derives the installation's paths from the folder of the running executable. installation_layout
 * asks executable_path once, layout_for_executable takes its folder, and layout_for fills in the
 * paths under that root. An unknown executable gives an all-empty layout, so is_valid has to be
 * checked before a path is used. The two finders look at the disk on each call and so notice files
 * that appear later.
 */
#include "base/layout.h"

#include <QDir>
#include <QFileInfo>

namespace orvessa {

QString join_native(const QString& dir, const QString& name) {
    QString path = QDir::fromNativeSeparators(dir);
    // A root already ends in a slash: "/" and "icon.ico" give "/icon.ico", while "/opt/app" gets
    // its separator here.
    if (!path.endsWith(u'/'))
        path += u'/';
    return QDir::toNativeSeparators(path + name);
}

QString resume_record_path(const QString& save_path) {
    return save_path + QStringLiteral(".meta.json");
}

InstallLayout layout_for(const QString& app_dir) {
    const QString root = QDir::cleanPath(QDir::fromNativeSeparators(app_dir));
    InstallLayout layout;
    layout.APP_DIR = QDir::toNativeSeparators(root);
    layout.INTERNAL_DIR = join_native(root, QStringLiteral("_runtime"));
    layout.ZIP_TEMP_PATH = join_native(root, QStringLiteral("Tamrel_Internal.zip"));
    // The record and lock names extend ZIP_TEMP_PATH, so it must be set before them.
    layout.ZIP_META_PATH = resume_record_path(layout.ZIP_TEMP_PATH);
    layout.LOCK_PATH = layout.ZIP_TEMP_PATH + QStringLiteral(".lock");
    layout.RESOURCE_DIR = layout.APP_DIR;
    layout.SHORTCUT_ICON = join_native(root, ICON_ICO);
    return layout;
}

InstallLayout layout_for_executable(const QString& executable) {
    // QFileInfo("").absolutePath() is the working directory: never a place to install into.
    if (executable.isEmpty())
        return {};
    return layout_for(QFileInfo(executable).absolutePath());
}

const InstallLayout& installation_layout() {
    static const InstallLayout layout = layout_for_executable(executable_path());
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
    const QString preferred = join_native(layout.INTERNAL_DIR, main_executable_names().at(0));
    // isFile() rather than exists(): a folder with the preferred name does not hide the second
    // executable.
    if (QFileInfo(preferred).isFile())
        return preferred;
    return join_native(layout.INTERNAL_DIR, main_executable_names().at(1));
}

QString find_icon(const InstallLayout& layout, const QStringList& preference) {
    const QDir resources(layout.RESOURCE_DIR);
    for (const QString& name : preference) {
        const QString icon = resources.filePath(name);
        if (QFileInfo::exists(icon))
            return icon;
    }
    return {};
}

} // namespace orvessa
