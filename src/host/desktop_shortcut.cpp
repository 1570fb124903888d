/*
 * Puts a shortcut to the launcher on the user's desktop and answers with words ready to show. The
 * folder comes from the shell or the home directory, the file name from the shortcut kind, and
 * both the creation and the existence question go through shortcut_in, so they look at the same
 * path. An entry already there ends the request before anything is written. Otherwise a Windows
 * link is left to a PowerShell child, while a desktop entry is written here. The overloads without
 * parameters fill in this process's own environment and settings.
 */
#include "host/desktop_shortcut.h"

#include "base/layout.h"
#include "host/child_process.h"
#include "host/host_texts.h"
#include "host/shortcut_text.h"
#include "orvessa/build_config.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>
#include <system_error>

namespace orvessa {

namespace {

QString shortcut_file_name(ShortcutKind kind) {
    return kind == ShortcutKind::WindowsLink ? QStringLiteral("Orvessa.lnk")
                                             : QStringLiteral("Orvessa.desktop");
}

// The shortcut file in `desktop`; none without a desktop folder.
std::optional<QString> shortcut_in(const std::optional<QString>& desktop, ShortcutKind kind) {
    // An absent folder travels on as an absent path, so callers need no separate test before
    // asking whether the entry exists.
    if (!desktop)
        return std::nullopt;
    return join_native(*desktop, shortcut_file_name(kind));
}

ShortcutAnswer run_powershell(const QString& shortcut_path, const QString& target, const QString& app_dir,
                              const QString& icon, std::chrono::milliseconds limit) {
    // Not given the no-window flag the GPU probe asks for. QProcess still adds it by itself when the
    // launcher has no console of its own, so a windowed start shows no console either way.
    const ChildRun run = run_child(QStringLiteral("powershell"),
                                   shortcut_arguments(shortcut_command(shortcut_path, target, app_dir, icon)),
                                   limit, ChildConsole::Shown);
    // Exit status 0 is the only sign of success used here; the link itself is not looked for
    // afterwards.
    if (run.exited_zero())
        return host_text::SHORTCUT_CREATED;
    return Failure::other(host_text::shortcut_failed(run.description));
}

// Written beside its final name and renamed over it, so a reader never sees half an entry; made
// executable because some desktops only start "trusted" launchers that are.
ShortcutAnswer write_desktop_entry(const QString& shortcut_path, const QString& target,
                                   const QString& app_dir, const QString& icon) {
    // Until commit() the bytes live in a temporary file. Each early return below destroys the
    // QSaveFile uncommitted, which discards that file and leaves the final name untouched.
    QSaveFile file(shortcut_path);
    if (!file.open(QIODevice::WriteOnly))
        return Failure::other(host_text::shortcut_failed(file.errorString()));
    const QByteArray bytes = desktop_entry_text(target, app_dir, icon).toUtf8();
    if (file.write(bytes) != bytes.size())
        return Failure::other(host_text::shortcut_failed(file.errorString()));
    // Execute permission follows read permission class by class: 0644 becomes 0755 and 0600
    // becomes 0700, so nobody gains execution without being able to read. This is done before
    // commit(), so the entry is already executable when it appears under its final name.
    QFileDevice::Permissions permissions = file.permissions();
    if (permissions & QFileDevice::ReadOwner)
        permissions |= QFileDevice::ExeOwner;
    if (permissions & QFileDevice::ReadGroup)
        permissions |= QFileDevice::ExeGroup;
    if (permissions & QFileDevice::ReadOther)
        permissions |= QFileDevice::ExeOther;
    if (!file.setPermissions(permissions))
        return Failure::other(host_text::shortcut_failed(file.errorString()));
    if (!file.commit())
        return Failure::other(host_text::shortcut_failed(file.errorString()));
    return host_text::SHORTCUT_CREATED;
}

} // namespace

std::optional<QString> home_directory(const QProcessEnvironment& environment, ShortcutKind kind) {
    const auto value = [&environment](const char* name) {
        return environment.value(QString::fromLatin1(name));
    };
    if (kind == ShortcutKind::DesktopEntry) {
        const QString home = value("HOME");
        return home.isEmpty() ? std::nullopt : std::optional<QString>(home);
    }
    const QString profile = value("USERPROFILE");
    if (!profile.isEmpty())
        return profile;
    // "C:" and "\Users\x" give "C:\Users\x". The variables are tested only after joining, so one
    // of them alone is enough to count as a home directory.
    const QString drive_and_path = value("HOMEDRIVE") + value("HOMEPATH");
    if (!drive_and_path.isEmpty())
        return drive_and_path;
    return std::nullopt;
}

std::optional<QString> desktop_directory(const QProcessEnvironment& environment, ShortcutKind kind,
                                         const std::optional<QString>& shell_desktop) {
    // The shell's answer is already the desktop folder itself, so "Desktop" is not appended to it
    // as it is to the home directory.
    if (kind == ShortcutKind::WindowsLink && shell_desktop && !shell_desktop->isEmpty())
        return QDir::toNativeSeparators(*shell_desktop);
    const std::optional<QString> home = home_directory(environment, kind);
    if (!home)
        return std::nullopt;
    return join_native(*home, QStringLiteral("Desktop"));
}

std::optional<QString> desktop_shortcut_path(const QProcessEnvironment& environment, ShortcutKind kind,
                                             const std::optional<QString>& shell_desktop) {
    return shortcut_in(desktop_directory(environment, kind, shell_desktop), kind);
}

std::optional<QString> desktop_shortcut_path() {
    return desktop_shortcut_path(QProcessEnvironment::systemEnvironment(), NATIVE_SHORTCUT_KIND,
                                 shell_desktop_folder());
}

bool shortcut_entry_exists(const std::optional<QString>& path) {
    if (!path)
        return false;
    std::error_code error;
    // With the error_code overload a failed lookup does not throw. A missing entry and one whose
    // status cannot be read both come out as false, while a symbolic link whose target is gone
    // still counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path->toStdU16String(), error));
}

ShortcutAnswer create_desktop_shortcut(const ShortcutRequest& request) {
    if (request.dev_build)
        return Failure::other(host_text::SHORTCUT_DEV_BUILD);

    const QString target = QDir::toNativeSeparators(request.target);
    const std::optional<QString> desktop =
        desktop_directory(request.environment, request.kind, request.shell_desktop);
    const std::optional<QString> shortcut_path = shortcut_in(desktop, request.kind);
    // Asked before the folder is checked: without a desktop the path is empty and this is false,
    // so the request falls through to the next test.
    if (shortcut_entry_exists(shortcut_path))
        return host_text::SHORTCUT_ALREADY_THERE;
    // Past this point desktop holds a value, and so does shortcut_path, which makes the
    // dereferences below valid.
    if (!desktop || !QFileInfo(*desktop).isDir())
        return Failure::other(host_text::SHORTCUT_NO_DESKTOP);

    const InstallLayout layout = layout_for(request.app_dir);
    // Without an icon file the target stands in as the icon; a Windows link can take its picture
    // from an executable.
    const QString icon = QFileInfo(layout.SHORTCUT_ICON).isFile() ? layout.SHORTCUT_ICON : target;

    if (request.kind == ShortcutKind::WindowsLink)
        return run_powershell(*shortcut_path, target, layout.APP_DIR, icon, request.limit);
    return write_desktop_entry(*shortcut_path, target, layout.APP_DIR, icon);
}

ShortcutAnswer create_desktop_shortcut() {
    // The kind and the limit keep their defaults from ShortcutRequest.
    ShortcutRequest request;
    request.dev_build = build::DEV_BUILD;
    request.environment = QProcessEnvironment::systemEnvironment();
    request.shell_desktop = shell_desktop_folder();
    request.target = executable_path();
    request.app_dir = installation_layout().APP_DIR;
    return create_desktop_shortcut(request);
}

QString answer_text(const ShortcutAnswer& answer) {
    // failure() may be read only on a failed answer; on a success std::get would throw.
    return answer ? *answer : answer.failure().message;
}

} // namespace orvessa
