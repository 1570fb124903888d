#include "host/desktop_shortcut.h"

namespace orvessa {

// PLACEHOLDER until the host services land.
std::optional<QString> desktop_shortcut_path() {
    return std::nullopt;
}

Outcome create_desktop_shortcut() {
    return Outcome::failure(QStringLiteral("No se encontro la carpeta de Escritorio."));
}

} // namespace orvessa
