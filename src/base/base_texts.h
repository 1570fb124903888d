// The shared base's texts: descriptions that the messages of the layers above take in.
#pragma once

#include <QString>

namespace orvessa::base_text {

// Why remove_tree failed.
inline QString entry_not_removed(const QString& path) {
    return QStringLiteral("no se pudo eliminar «%1»").arg(path);
}
inline QString folder_not_listable(const QString& path) {
    return QStringLiteral("no se pudo eliminar «%1»: la carpeta no se puede leer").arg(path);
}

} // namespace orvessa::base_text
