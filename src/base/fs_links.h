// Symbolic links and junctions met while removing or writing files: recognised and removed as links,
// never followed.
#pragma once

#include "base/result.h"

#include <QFileInfo>
#include <QString>

namespace orvessa {

// True for a symbolic link or a junction. Not QFileInfo::isSymLink(): on Windows that is also true
// for .lnk shortcut files, which are plain files.
bool is_link(const QFileInfo& info);

// Removes the link at `path` itself, never its target.
Status remove_link(const QString& path);

} // namespace orvessa
