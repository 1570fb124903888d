// Windows: the process's DLL search is System32 alone, and so is the delay-load helper's.
#include "app/dll_search.h"

#include <windows.h>

#include <delayimp.h>

namespace orvessa {

void take_dlls_from_system32_only() {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

} // namespace orvessa

namespace {

// Asked by the delay-load helper before it maps a DLL itself: the DLL, and its own imports, from
// System32 whatever the process's search order is at that moment, so that even a call made before
// main (a static constructor) cannot take one from the launcher's folder. Should this fail, the
// helper falls back to LoadLibrary, which after main's first line searches System32 alone as well.
FARPROC WINAPI load_from_system32(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary)
        return nullptr;
    return reinterpret_cast<FARPROC>(LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

} // namespace

// The helper's notification hook (mingw-w64's delay-load helper reads this variable).
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = load_from_system32;
}
