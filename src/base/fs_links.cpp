#include "base/fs_links.h"

#include <QDir>
#include <QFile>

namespace orvessa {

bool is_link(const QFileInfo& info) {
    return info.isSymbolicLink() || info.isJunction();
}

Status remove_link(const QString& path) {
    // Unlinking removes a link to a file (and any link elsewhere than Windows). On Windows a link to
    // a directory, junctions included, is removed with RemoveDirectory, which never touches the target.
    QFile link(path);
    if (link.remove() || QDir().rmdir(path))
        return {};
    return Failure::other(link.errorString());
}

} // namespace orvessa
