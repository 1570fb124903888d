// No shell known folders outside Windows: the desktop entry follows HOME alone.
#include "host/desktop_shortcut.h"

namespace orvessa {

std::optional<QString> shell_desktop_folder() {
    return std::nullopt;
}

} // namespace orvessa
