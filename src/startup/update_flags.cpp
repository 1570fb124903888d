/*
 * Scans the whole argument list, so a flag counts at any position.
 */
#include "startup/update_flags.h"

namespace orvessa {

bool is_update_requested(const QStringList& arguments) {
    return arguments.contains(QStringLiteral("--update")) ||
           arguments.contains(QStringLiteral("--force-download"));
}

} // namespace orvessa
