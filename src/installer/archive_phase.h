// The worker's third phase as free functions: every member read once, on every core, into a
// staging folder beside the runtime directory while its CRC-32 is checked; then, once every member
// has proved sound, the files moved into the runtime directory. The outcome is a value; the worker
// adds the console lines, the signals and the clean-up.
//
// Failure kinds: bad_archive (not a ZIP, unreadable central directory, damaged local header, CRC
// mismatch); other (anything else the archive causes: unsupported or encrypted member, rejected or
// short data, names, reading the archive); target (every member proved sound, but the runtime side
// failed: a folder or file that cannot be created, written or replaced); cancelled (the
// cancellation flag was seen before a member).
#pragma once

#include "installer/extraction_plan.h"
#include "startup/result.h"

#include <QString>

#include <cstddef>
#include <functional>

namespace orvessa {

// Reads every member in central-directory order (the last entry of a name standing for each
// entry of that name) and checks its data against its CRC-32 without writing anything; stops at
// the first failure. Large archives are checked on up to four threads (`threads` 0); `threads` > 0
// sets the number.
Status verify_archive(const QString& zip_path, std::size_t threads = 0);

// The staging folder of `extract_dir`: beside it, so on the same volume.
QString staging_directory_for(const QString& extract_dir);
// Removes what a run killed during the archive phase left in the staging folder.
void remove_staging_leftovers(const QString& extract_dir);

struct StageSettings {
    std::size_t threads = 0;            // 0: one per core
    std::function<bool()> is_cancelled; // asked before each member, possibly from several threads
};

// The archive read into the staging folder; the folder and what is left in it are removed when
// this goes.
class StagedArchive {
public:
    StagedArchive() = default;
    StagedArchive(StagedArchive&& other) noexcept;
    StagedArchive& operator=(StagedArchive&&) = delete;
    StagedArchive(const StagedArchive&) = delete;
    ~StagedArchive();

    // ok only when every member proved sound and every landing file is in the staging folder.
    Status outcome;
    QString extract_dir; // cleaned, "/" separators
    QString staging_dir;
    ExtractionPlan plan;
};

// Reads each member once, on up to one thread per core (each with its own reader and fixed
// buffers), writing the files that land into the staging folder while checking every CRC-32.
// Leftovers of an earlier run are removed first. Nothing is written into `extract_dir`. Of several
// failures the one reported is the first bad member in central-directory order; a runtime-side
// failure is reported only after the remaining members were checked without writing, so a
// `target` outcome means the whole archive proved sound.
StagedArchive stage_archive(const QString& zip_path, const QString& extract_dir,
                            const StageSettings& settings = {});

struct ExtractHooks {
    std::function<void(const QString& status)> status;   // installer_text::extraction_status
    std::function<bool()> is_cancelled;                  // asked before each member
    std::function<void(const QString& relative)> placed; // a file member is in place, at last
};

// Moves a sound staged archive into `extract_dir` (created with its parents) in central-directory
// order, with a status line every 50 positions; folders merge, files replace files, links in the
// runtime directory are replaced and never followed. The main executable(s) at the top level are
// moved last, after every other member is in place: a main executable in the runtime directory
// means the extraction finished. Failures here are `target` (or `cancelled`).
Status place_staged(StagedArchive& staged, const ExtractHooks& hooks);

// stage_archive, then place_staged when it succeeded.
Status extract_archive(const QString& zip_path, const QString& extract_dir, const ExtractHooks& hooks,
                       std::size_t threads = 0);

// True when the member at 0-based `idx` of `total` reports a status line.
bool reports_status_at(qsizetype idx, qsizetype total);

} // namespace orvessa
