// The NVIDIA driver probe that picks the package build.
#pragma once

#include <QString>

namespace orvessa {

// Runs "nvidia-smi" (from the executable search path only) for at most 5 s; true exactly when it
// ran and exited with status 0.
bool has_nvidia_gpu();

} // namespace orvessa
