#include "base/console_log.h"

#include <windows.h>

namespace orvessa {

void log_line(const QString& line) {
    // A GUI-subsystem launcher started by a double-click has no standard output at all.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        return;
    const QString text = line + u'\n';
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) {
        // A real console: UTF-16 straight to it, whatever its code page, so the emoji survive.
        DWORD written = 0;
        WriteConsoleW(out, reinterpret_cast<const wchar_t*>(text.utf16()), static_cast<DWORD>(text.size()),
                      &written, nullptr);
        return;
    }
    // A pipe or a file: UTF-8 bytes.
    const QByteArray bytes = text.toUtf8();
    DWORD written = 0;
    WriteFile(out, bytes.constData(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

} // namespace orvessa
