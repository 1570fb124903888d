// Where the launcher's DLLs come from: never from its own folder, the working directory or PATH.
#pragma once

namespace orvessa {

// On Windows, every DLL this process maps by name from now on (the delay-loaded system DLLs, and
// those that Qt, libcurl and the system load at run time, with their own imports) comes from
// System32 only. The launcher runs from wherever it was downloaded to, often a Downloads folder
// where a web page can leave a DLL unasked. Called first thing in main; does nothing on other systems.
void take_dlls_from_system32_only();

} // namespace orvessa
