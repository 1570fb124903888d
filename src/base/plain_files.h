// The transfer's own files (archive, resume record, side files) opened without following a link
// planted at their names: such a link would make the launcher append package bytes to, or write
// JSON over, a file elsewhere.
#pragma once

#include "base/result.h"

#include <QFile>
#include <QString>

namespace orvessa {

enum class PlainOpen {
    read,       // an existing file, for reading
    read_write, // created when missing, never emptied by opening
    rewrite,    // created when missing, emptied
};

// Opens `path` into `file` (unbuffered) as a regular file of its own. A symbolic link at the name (on
// Windows any reparse point: symbolic link, junction, mount point) is removed first, never followed,
// and a real file is created in its place; a name held by anything else that is not a regular file
// (a directory, a pipe) fails.
Status open_plain_file(QFile& file, const QString& path, PlainOpen mode);

// Removes a link planted at `path`, not what it points to. True when there was one.
bool remove_planted_link(const QString& path);

} // namespace orvessa
