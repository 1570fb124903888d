// Module builds on Windows: orvessa_installer.dll is loaded only when the launcher has to install,
// so the everyday start maps none of the window's system libraries (Direct3D, DirectWrite, UxTheme
// and the rest) and none of the installer's code.
#include "base/console_log.h"
#include "base/layout.h"
#include "base/result.h"
#include "startup/installer_entry.h"
#include "startup/startup_texts.h"

#include <QFileInfo>

#include <windows.h>

namespace orvessa {

namespace {

// The system's own description of `error` about `file_name`, in the user's language, without the
// closing line break. Loader messages name the file as "%1" ("%1 is not a valid Win32 application").
QString system_error_text(DWORD error, const QString& file_name) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QString text = length ? QString::fromWCharArray(buffer, static_cast<qsizetype>(length)).trimmed()
                          : QStringLiteral("error %1").arg(error);
    LocalFree(buffer);
    return text.replace(QStringLiteral("%1"), file_name);
}

// Maps the module by its full path. Its own imports (the window's system DLLs, Direct3D, DirectWrite,
// UxTheme, version.dll and the rest, many of them not known DLLs) come from System32 only: never from
// its folder, the launcher's, where a downloaded DLL may sit beside it, nor from the working directory
// or PATH (every Windows that runs Qt 6 knows this search flag). The system's "bad image" box stays
// off: the failure is reported by the caller, once.
HMODULE map_module(const wchar_t* path, DWORD& error) {
    DWORD previous_mode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode);
    const HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    error = module ? ERROR_SUCCESS : GetLastError();
    SetThreadErrorMode(previous_mode, nullptr);
    return module;
}

// The installer's entry point from the module beside the launcher, or why there is none. The
// module is never unloaded: the Qt application it creates lives until the process ends.
Result<orvessa_run_installer_fn> load_installer() {
    const QString path =
        join_native(installation_layout().APP_DIR, QString::fromWCharArray(INSTALLER_MODULE_FILE));
    if (!QFileInfo(path).isFile())
        return Failure::other(startup_text::installer_module_missing(path));
    DWORD error = ERROR_SUCCESS;
    const HMODULE module = map_module(reinterpret_cast<const wchar_t*>(path.utf16()), error);
    if (!module)
        return Failure::other(startup_text::installer_module_unusable(
            path, system_error_text(error, QString::fromWCharArray(INSTALLER_MODULE_FILE))));
    auto entry = reinterpret_cast<orvessa_run_installer_fn>(
        reinterpret_cast<void*>(GetProcAddress(module, INSTALLER_ENTRY_SYMBOL)));
    if (!entry) {
        FreeLibrary(module);
        return Failure::other(startup_text::installer_module_unusable(
            path, startup_text::installer_entry_missing(QString::fromLatin1(INSTALLER_ENTRY_SYMBOL))));
    }
    return entry;
}

} // namespace

int run_installer(int argc, char** argv, bool is_update) {
    const Result<orvessa_run_installer_fn> entry = load_installer();
    if (!entry) {
        // A double-clicked launcher has no console, and no window of ours can open without the
        // module: the system's message box is how the user learns why nothing happened.
        const QString& message = entry.failure().message;
        log_error(message);
        MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(message.utf16()),
                    reinterpret_cast<const wchar_t*>(startup_text::INSTALLER_FAILURE_TITLE.utf16()),
                    MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
        return 1;
    }
    return (*entry)(argc, argv, is_update);
}

} // namespace orvessa
