#include "installer/folder_access.h"

#include <QDir>
#include <QTemporaryFile>

namespace orvessa {

Outcome check_folder_writable(const QString& folder) {
    // Trying is the only sure answer: permission bits, ACLs, read-only media and policies all
    // show only in whether a file can be created.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".orvessa-escritura-XXXXXX")));
    if (probe.open())
        return Outcome::success();
    return Outcome::failure(
        QStringLiteral("No se puede escribir en la carpeta del launcher: %1. Mueve Orvessa a "
                       "una carpeta donde tengas permiso de escritura e intenta de nuevo.")
            .arg(QDir::toNativeSeparators(folder)));
}

} // namespace orvessa
