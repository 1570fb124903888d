/*
 * Registers the ID with the Windows shell, before any window exists.
 */
#include "startup/app_identity.h"

#include <shobjidl.h>
#include <windows.h>

namespace orvessa {

void set_application_identity() {
    SetCurrentProcessExplicitAppUserModelID(L"Tamrel.Launcher.App");
}

} // namespace orvessa
