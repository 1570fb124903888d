// A stand-in for a DLL that a web page left beside a downloaded launcher.exe. Loaded into a process,
// it records that (its own path and the process's program) into the directory named by
// ORVESSA_PLANTED_RECORD, one "<dll name>-<process id>.txt" each, in the fakes' "key=value" lines.
// Every function it exports (planted/<name>.def: what the launcher or the installer DLL imports from
// the real DLL of that name) is one stub that answers 0, so a process that did load it runs on far
// enough to show it. Plain Win32, no Qt.
#include <windows.h>

#include <string>

namespace {

std::wstring module_path(HMODULE module) {
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size())));
    return buffer;
}

std::string utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                        nullptr);
    return bytes;
}

// Only kernel32 calls here: this runs under the loader lock.
void record_load(HMODULE self) {
    std::wstring directory(32768, L'\0');
    directory.resize(GetEnvironmentVariableW(L"ORVESSA_PLANTED_RECORD", directory.data(),
                                             static_cast<DWORD>(directory.size())));
    if (directory.empty())
        return;
    const std::wstring own = module_path(self);
    const std::wstring record = directory + L'\\' + own.substr(own.find_last_of(L"\\/") + 1) + L'-' +
                                std::to_wstring(GetCurrentProcessId()) + L".txt";
    const std::string text = "module=" + utf8(own) + "\nprocess=" + utf8(module_path(nullptr)) + "\n";
    const HANDLE file =
        CreateFileW(record.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

} // namespace

extern "C" {

// Every export of the .def file names this one function.
UINT_PTR planted_stub() {
    return 0;
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        record_load(self);
    return TRUE;
}
}
