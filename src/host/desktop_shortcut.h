// The launcher's desktop shortcut.
#pragma once

#include "startup/outcome.h"

#include <QString>

#include <optional>

namespace orvessa {

// The shortcut file in the literal "Desktop" folder of the user's home directory; none when no
// home directory is set. The window asks "does it exist?" with this same rule.
std::optional<QString> desktop_shortcut_path();

// Puts a shortcut to the launcher on the desktop once; the message is ready to show.
Outcome create_desktop_shortcut();

} // namespace orvessa
