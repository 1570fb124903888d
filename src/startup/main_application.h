// The one way the launcher starts the main application.
#pragma once

#include "startup/layout.h"
#include "startup/outcome.h"

namespace orvessa {

// Starts `path` detached, with no arguments and INTERNAL_DIR as working directory; the child
// outlives the launcher. Fails with the system's reason when the executable cannot be started.
Outcome start_main_application(const QString& path, const InstallLayout& layout = installation_layout());

} // namespace orvessa
