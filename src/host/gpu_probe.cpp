#include "host/gpu_probe.h"

namespace orvessa {

// PLACEHOLDER until the host services land.
bool has_nvidia_gpu() {
    return false;
}

} // namespace orvessa
