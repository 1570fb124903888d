// The seam between start-up (Qt Core only) and the installer (window, worker, host services).
#pragma once

// Only the installer module exports its entry point; the static link and the launcher just name it.
#if defined(ORVESSA_INSTALLER_MODULE) && defined(_WIN32)
#define ORVESSA_INSTALLER_EXPORT __declspec(dllexport)
#elif defined(ORVESSA_INSTALLER_MODULE)
#define ORVESSA_INSTALLER_EXPORT __attribute__((visibility("default")))
#else
#define ORVESSA_INSTALLER_EXPORT
#endif

extern "C" {
// Defined by the installer: creates the Qt application object with the process's arguments, the
// window for `is_update`, runs the event loop and returns its result.
//
// Only plain values cross it. Where Qt is static (Windows), the launcher and the module each hold
// their own copy of Qt Core, so no Qt object may pass from one to the other, and each copy keeps its
// own message handler and application state.
using orvessa_run_installer_fn = int (*)(int argc, char** argv, bool is_update);
ORVESSA_INSTALLER_EXPORT int orvessa_run_installer(int argc, char** argv, bool is_update);
}

namespace orvessa {

inline constexpr char INSTALLER_ENTRY_SYMBOL[] = "orvessa_run_installer";

// The installer module's file name, looked for only beside the launcher.
#ifdef _WIN32
inline constexpr wchar_t INSTALLER_MODULE_FILE[] = L"orvessa_installer.dll";
#else
inline constexpr char INSTALLER_MODULE_FILE[] = "orvessa_installer.so";
#endif

// Runs the installer: loads the module first where it is a separate library. A module that cannot
// be loaded is logged as an error (and, on Windows, shown in a system message box, since no window
// of ours can open without it) and gives exit status 1.
int run_installer(int argc, char** argv, bool is_update);

} // namespace orvessa
