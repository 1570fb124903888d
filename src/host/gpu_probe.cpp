/*
 * Chooses between two package addresses by whether nvidia-smi succeeds, blocking the caller during
 * the probe.
 */
#include "host/gpu_probe.h"

#include "base/console_log.h"
#include "host/child_process.h"
#include "host/host_texts.h"

namespace orvessa {

bool has_nvidia_gpu() {
    return run_child(QStringLiteral("nvidia-smi"), {}, GPU_PROBE_LIMIT, ChildConsole::Hidden).exited_zero();
}

QString package_choice_line(bool gpu_detected) {
    return gpu_detected ? host_text::GPU_FOUND : host_text::GPU_NOT_FOUND;
}

QString choose_package_url(const QString& gpu_url, const QString& cpu_url) {
    // Probed once and kept, so the logged line and the returned address cannot disagree.
    const bool gpu_detected = has_nvidia_gpu();
    log_line(package_choice_line(gpu_detected));
    return gpu_detected ? gpu_url : cpu_url;
}

} // namespace orvessa
