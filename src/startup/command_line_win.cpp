/*
 * Splits the process's wide command line itself and ignores both parameters; a failed split gives
 * an empty list.
 */
#include "startup/command_line.h"

#include <windows.h>

#include <shellapi.h>

namespace orvessa {

QStringList command_line_arguments(int, char**) {
    QStringList arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments << QString::fromWCharArray(wide[i]);
    // One block holds the array and its strings, so it is freed once, after copying.
    LocalFree(wide);
    return arguments;
}

} // namespace orvessa
