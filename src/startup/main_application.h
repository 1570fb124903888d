// The one way the launcher starts the main application.
#pragma once

#include "base/layout.h"
#include "base/result.h"

namespace orvessa {

// Starts `program` detached, with no arguments and `working_dir` as working directory; the child
// outlives the launcher. Fails with the system's reason when the executable cannot be started.
// One implementation per platform.
Status start_detached(const QString& program, const QString& working_dir);

// The main application at `path`, started in INTERNAL_DIR.
inline Status start_main_application(const QString& path,
                                     const InstallLayout& layout = installation_layout()) {
    return start_detached(path, layout.INTERNAL_DIR);
}

} // namespace orvessa
