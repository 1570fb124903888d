#include "installer/folder_access.h"

#include "installer/installer_texts.h"

#include <QDir>
#include <QTemporaryFile>

namespace orvessa {

Status check_folder_writable(const QString& folder) {
    // Trying is the only sure answer: permission bits, ACLs, read-only media and policies all
    // show only in whether a file can be created.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".orvessa-escritura-XXXXXX")));
    if (probe.open())
        return {};
    return Failure::other(installer_text::folder_not_writable(folder));
}

} // namespace orvessa
