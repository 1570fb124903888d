// The launcher's desktop shortcut: a Windows link made by PowerShell, or a desktop entry elsewhere.
#pragma once

#include "base/result.h"

#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <optional>

namespace orvessa {

enum class ShortcutKind {
    WindowsLink,  // "Orvessa.lnk" by powershell; the shell's Desktop, else the home's (USERPROFILE...)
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

// The shell's Desktop known folder where it names an existing folder (Windows: redirected, for
// example into a synchronised cloud folder); none elsewhere or when the shell cannot say.
std::optional<QString> shell_desktop_folder();

// The desktop folder: for a Windows link the shell's folder `shell_desktop` when given, else the
// literal "Desktop" folder under the home directory; for a desktop entry always the latter.
std::optional<QString> desktop_directory(const QProcessEnvironment& environment, ShortcutKind kind,
                                         const std::optional<QString>& shell_desktop = std::nullopt);

// The shortcut file in that folder; none when there is no folder to name.
std::optional<QString> desktop_shortcut_path(const QProcessEnvironment& environment, ShortcutKind kind,
                                             const std::optional<QString>& shell_desktop = std::nullopt);
// This user's: the one place both the shortcut's creation and the window's question look.
std::optional<QString> desktop_shortcut_path();

// Whether an entry stands at `path`, looked at itself: a symbolic link or a ".lnk" file counts,
// whatever it points to (QFileInfo would follow both on Windows).
bool shortcut_entry_exists(const std::optional<QString>& path);

struct ShortcutRequest {
    bool dev_build = false;
    QProcessEnvironment environment;      // where the home directory is read
    std::optional<QString> shell_desktop; // the shell's Desktop folder, taken first for a Windows link
    QString target;                       // the launcher's own executable
    QString app_dir;                      // working directory, and where "icon.ico" is looked for
    ShortcutKind kind = NATIVE_SHORTCUT_KIND;
    std::chrono::milliseconds limit = SHORTCUT_LIMIT; // for the powershell child
};

// What a shortcut request comes to: the words to show when the shortcut is there (made now or
// before), else the failure, in words ready to show too.
using ShortcutAnswer = Result<QString>;

// Puts a shortcut to `request.target` on the desktop unless one is there already. Nothing is
// logged. Blocks for at most `request.limit`.
ShortcutAnswer create_desktop_shortcut(const ShortcutRequest& request);

// The same for this launcher, with the build's settings and the process environment.
ShortcutAnswer create_desktop_shortcut();

// The words to show for `answer`, whichever way it went.
QString answer_text(const ShortcutAnswer& answer);

} // namespace orvessa
