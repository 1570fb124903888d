// Update mode's clean-up of the runtime directory.
#pragma once

#include "base/result.h"

#include <QString>

#include <functional>

namespace orvessa {

// Empties `dir` (which is kept). The main executable(s) go first, in up to three attempts with
// `pause`(1000) between them; if one stays (the app is open), nothing else is touched and the
// failure says so. Then up to three listing attempts, `pause`(1000) after a failed one; each entry
// removed on its own with every failure ignored. Links are never followed: a link to a directory
// standing directly in `dir` stays, any other link is removed as a link.
Status empty_runtime_directory(const QString& dir, const std::function<void(int ms)>& pause);

} // namespace orvessa
