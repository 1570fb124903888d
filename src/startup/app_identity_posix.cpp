/*
 * Satisfies the shared declaration with an empty body, so callers need no platform check.
 */
#include "startup/app_identity.h"

namespace orvessa {

void set_application_identity() {}

} // namespace orvessa
