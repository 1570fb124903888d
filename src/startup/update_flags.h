// The launcher's own command-line flags.
#pragma once

#include <QStringList>

namespace orvessa {

// True when any argument is exactly "--update" or "--force-download" (whole, case-sensitive).
bool is_update_requested(const QStringList& arguments);

} // namespace orvessa
