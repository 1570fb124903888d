// The seam between start-up (Qt Core only) and the installer (window, worker, host services).
#pragma once

#if defined(_WIN32)
#define ORVESSA_INSTALLER_EXPORT __declspec(dllexport)
#else
#define ORVESSA_INSTALLER_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// Defined by the installer: creates the Qt application object with the process's arguments, the
// window for `is_update`, runs the event loop and returns its result.
using orvessa_run_installer_fn = int (*)(int argc, char** argv, bool is_update);
ORVESSA_INSTALLER_EXPORT int orvessa_run_installer(int argc, char** argv, bool is_update);
}

namespace orvessa {

inline constexpr char INSTALLER_ENTRY_SYMBOL[] = "orvessa_run_installer";

// Runs the installer: loads the module first where it is a separate library. A module that cannot
// be loaded is logged as an error and gives exit status 1.
int run_installer(int argc, char** argv, bool is_update);

} // namespace orvessa
