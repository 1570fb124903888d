// The launcher's entry: start the installed application, or open the installer.
#pragma once

namespace orvessa {

// Runs once per process before any Qt application object exists; returns the exit status.
int check_and_launch(int argc, char** argv);

} // namespace orvessa
