// Removing what the launcher put on disk: update mode's clean-up of the runtime directory, and the
// one recursive remover every layer uses.
#pragma once

#include "startup/result.h"

#include <QString>

#include <functional>

namespace orvessa {

// Removes `path` and everything below it. Links are removed as links, never followed. A folder its
// owner may not list, enter or change, and a read-only file, are made removable first. Fails when
// something is left at `path`, naming the first entry that stayed.
Status remove_tree(const QString& path);

// Empties `dir` (which is kept). The main executable(s) go first, in up to three attempts with
// `pause`(1000) between them; if one stays (the app is open), nothing else is touched and the
// failure says so. Then up to three listing attempts, `pause`(1000) after a failed one; each entry
// removed on its own with every failure ignored. Links are never followed: a link to a directory
// standing directly in `dir` stays, any other link is removed as a link.
Status empty_runtime_directory(const QString& dir, const std::function<void(int ms)>& pause);

} // namespace orvessa
