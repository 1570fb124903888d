// The NVIDIA driver probe that picks the package build.
#pragma once

#include <QString>

#include <chrono>

namespace orvessa {

inline constexpr std::chrono::milliseconds GPU_PROBE_LIMIT{5000};

// Runs "nvidia-smi" (from the executable search path only, no arguments, output discarded, no
// console window) for at most GPU_PROBE_LIMIT; true exactly when it ran and exited with status 0.
bool has_nvidia_gpu();

// The console line that tells which build is downloaded.
QString package_choice_line(bool gpu_detected);

// Probes, logs the package choice and answers `gpu_url` or `cpu_url`.
QString choose_package_url(const QString& gpu_url, const QString& cpu_url);

} // namespace orvessa
