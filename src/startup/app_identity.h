// The process's application identity (Windows taskbar grouping); nothing elsewhere.
#pragma once

namespace orvessa {

// Sets "Tamrel.Launcher.App" as the explicit AppUserModelID. Failures are ignored.
void set_application_identity();

} // namespace orvessa
