// A stand-in for the programs the launcher starts (nvidia-smi.exe, powershell.exe, Orvessa.exe).
// It records how it was started into the file named by ORVESSA_FAKE_RECORD, hangs for
// ORVESSA_FAKE_HANG milliseconds when that is set, then exits with ORVESSA_FAKE_EXIT (default 0).
// With ORVESSA_FAKE_HOLD it first opens that file without sharing it (as a virus scanner might) and
// lets go after ORVESSA_FAKE_HOLD_MS milliseconds (default 1000); the record is written once the
// file is held.
// A record name ending in "*" gets the program's own file name there, so that the several fakes of
// one run keep a record each. Plain Win32, no Qt.
//
// The record is UTF-8, one "key=value" line each: the full command line (GetCommandLineW), the
// program's own path, the working directory, whether a console window is attached, its process id.
#include <windows.h>

#include <string>

namespace {

std::wstring env(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return {};
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

std::wstring module_path() {
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    return buffer;
}

std::wstring current_directory() {
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data()));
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

// Written beside the record and renamed over it, so a reader never sees half a record.
void write_record(const std::wstring& path) {
    std::string text;
    text += "cmdline=" + utf8(GetCommandLineW()) + "\n";
    text += "module=" + utf8(module_path()) + "\n";
    text += "cwd=" + utf8(current_directory()) + "\n";
    text += std::string("console=") + (GetConsoleWindow() != nullptr ? "1" : "0") + "\n";
    text += "pid=" + std::to_string(GetCurrentProcessId()) + "\n";
    const std::wstring partial = path + L".partial";
    const HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

} // namespace

int wmain() {
    const std::wstring held_path = env(L"ORVESSA_FAKE_HOLD");
    HANDLE held = INVALID_HANDLE_VALUE;
    if (!held_path.empty()) {
        held = CreateFileW(held_path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (held == INVALID_HANDLE_VALUE)
            return 3;
    }
    std::wstring record = env(L"ORVESSA_FAKE_RECORD");
    if (!record.empty() && record.back() == L'*') {
        const std::wstring own = module_path();
        record.pop_back();
        record += own.substr(own.find_last_of(L"\\/") + 1);
    }
    if (!record.empty())
        write_record(record);
    if (held != INVALID_HANDLE_VALUE) {
        const std::wstring hold_ms = env(L"ORVESSA_FAKE_HOLD_MS");
        Sleep(hold_ms.empty() ? 1000 : static_cast<DWORD>(_wtoi(hold_ms.c_str())));
        CloseHandle(held);
    }
    const std::wstring hang_ms = env(L"ORVESSA_FAKE_HANG");
    if (!hang_ms.empty())
        Sleep(static_cast<DWORD>(_wtoi(hang_ms.c_str())));
    const std::wstring exit_code = env(L"ORVESSA_FAKE_EXIT");
    return exit_code.empty() ? 0 : _wtoi(exit_code.c_str());
}
