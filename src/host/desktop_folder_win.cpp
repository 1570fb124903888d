// The shell's Desktop known folder on Windows.
#include "host/desktop_shortcut.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace orvessa {

std::optional<QString> shell_desktop_folder() {
    // Without KF_FLAG_DONT_VERIFY the shell answers only for a folder that exists.
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &path);
    std::optional<QString> folder;
    if (SUCCEEDED(result) && path != nullptr && path[0] != L'\0')
        folder = QString::fromWCharArray(path);
    CoTaskMemFree(path);
    return folder;
}

} // namespace orvessa
