// The launcher's desktop shortcut: a Windows link made by PowerShell, or a desktop entry elsewhere.
#pragma once

#include "startup/outcome.h"

#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <optional>

namespace orvessa {

enum class ShortcutKind {
    WindowsLink,  // "Orvessa.lnk" made by powershell; home from USERPROFILE or HOMEDRIVE + HOMEPATH
    DesktopEntry, // "Orvessa.desktop" written directly; home from HOME
};

#ifdef Q_OS_WIN
inline constexpr ShortcutKind NATIVE_SHORTCUT_KIND = ShortcutKind::WindowsLink;
#else
inline constexpr ShortcutKind NATIVE_SHORTCUT_KIND = ShortcutKind::DesktopEntry;
#endif

inline constexpr std::chrono::milliseconds SHORTCUT_LIMIT{15000};

// The user's home directory by the rule of `kind`: HOME for a desktop entry; USERPROFILE, else
// HOMEDRIVE followed by HOMEPATH, for a Windows link. None when it is not set (an empty value counts
// as not set).
std::optional<QString> home_directory(const QProcessEnvironment& environment, ShortcutKind kind);

// The literal "Desktop" folder under the home directory (never the shell's redirected one).
std::optional<QString> desktop_directory(const QProcessEnvironment& environment, ShortcutKind kind);

// The shortcut file in that folder; none when no home directory is set. The window asks "does it
// exist?" with this same rule.
std::optional<QString> desktop_shortcut_path(const QProcessEnvironment& environment, ShortcutKind kind);
std::optional<QString> desktop_shortcut_path();

struct ShortcutRequest {
    bool dev_build = false;
    QProcessEnvironment environment; // where the home directory is read
    QString target;                  // the launcher's own executable
    QString app_dir;                 // working directory, and where "icon.ico" is looked for
    ShortcutKind kind = NATIVE_SHORTCUT_KIND;
    std::chrono::milliseconds limit = SHORTCUT_LIMIT; // for the powershell child
};

// Puts a shortcut to `request.target` on the desktop unless one is there already. Every answer is
// an (ok, message) pair ready to show; nothing is logged. Blocks for at most `request.limit`.
Outcome create_desktop_shortcut(const ShortcutRequest& request);

// The same for this launcher, with the build's settings and the process environment.
Outcome create_desktop_shortcut();

} // namespace orvessa
