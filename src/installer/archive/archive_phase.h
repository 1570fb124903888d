// The worker's third phase as one free function: every member read once, on every core, into a
// staging folder beside the runtime directory while its CRC-32 is checked; then, once every member
// has proved sound, the files moved into the runtime directory. The outcome is a value; the worker
// adds the console lines, the signals and the clean-up.
//
// Failure kinds: bad_archive (not a ZIP, unreadable central directory, damaged local header, CRC
// mismatch); other (anything else the package causes: unsupported or encrypted member, rejected or
// short data, names that cannot become files or folders, reading the archive); target (every
// member proved sound, but the disk or the system failed: a leftover staging folder that cannot be
// cleared, a folder or file that cannot be created, written or replaced); cancelled (the
// cancellation flag was seen before a member).
#pragma once

#include "base/result.h"

#include <QString>

#include <cstddef>
#include <functional>

namespace orvessa {

struct ArchiveHooks {
    // Asked before each member of both passes; while staging, from several threads at once.
    std::function<bool()> is_cancelled;
    // Every member proved sound and is staged: the files are about to be moved into place.
    std::function<void()> verified;
    // installer_text::extraction_status lines while the files are moved into place.
    std::function<void(const QString& status)> status;
};

// The archive phase: the staged pass over `zip_path` (up to `threads` threads, 0: one per core),
// then, when every member proved sound, the files moved into `extract_dir` (created with its
// parents) in central-directory order, with a status line every 50 positions and the main
// executable(s) at the top level last: a main executable in the runtime directory means the
// extraction finished. Nothing is written into `extract_dir` before `verified`. Of several failures
// of the staged pass the one reported is the first bad member in central-directory order; a
// failure the package's names decide comes after that, and a disk-side failure is reported only
// after the remaining members were checked without writing, so a `target` outcome means the whole
// archive proved sound.
Status run_archive_phase(const QString& zip_path, const QString& extract_dir, const ArchiveHooks& hooks,
                         std::size_t threads = 0);

// The staged pass without a staging folder: every member read and checked against its CRC-32,
// nothing written, the first failure in central-directory order reported.
Status verify_archive(const QString& zip_path, std::size_t threads = 0);

// The staging folder of `extract_dir`: beside it, so on the same volume.
QString staging_directory_for(const QString& extract_dir);
// Removes what a killed run left in the staging folder; the failure names what stayed.
Status remove_staging_leftovers(const QString& extract_dir);

// True when the member at 0-based `idx` of `total` reports a status line.
bool reports_status_at(qsizetype idx, qsizetype total);

} // namespace orvessa
