// Static builds (a static Qt): the installer is linked into the launcher itself.
#include "startup/installer_entry.h"

namespace orvessa {

int run_installer(int argc, char** argv, bool is_update) {
    return orvessa_run_installer(argc, argv, is_update);
}

} // namespace orvessa
