// Whether the launcher may create files in its own folder, asked once before an installation.
#pragma once

#include "base/result.h"

#include <QString>

namespace orvessa {

// Creates and removes a scratch file in `folder`. A failure names the folder in the user's words:
// the archive could never be written there (for example under Program Files for a standard user).
Status check_folder_writable(const QString& folder);

} // namespace orvessa
