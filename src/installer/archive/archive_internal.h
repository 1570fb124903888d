// Pieces shared by the archive phase's files (the staged pass, the placing).
#pragma once

#include "base/result.h"
#include "installer/archive/archive_phase.h"
#include "installer/archive/extraction_plan.h"
#include "installer/archive/zip_reader.h"

#include <QDir>

#include <functional>
#include <memory>
#include <vector>

namespace orvessa::archive_internal {

inline Failure on_target(QString description) {
    return {FailureKind::target, std::move(description)};
}

inline QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Creates the folder `path`, whose parent exists, through the long-path-safe route; a real folder
// already there is fine. Failures are `target`, naming the folder.
Status make_folder(const QString& path);
// Creates `path` and its missing parents with make_folder.
Status make_path(const QString& path);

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

// The staged pass (archive_staging.cpp). With `write_files`, leftovers of an earlier run are
// removed first and the files that land are written into the staging folder; without, every
// member is only checked.
StagedArchive stage_archive(const QString& zip_path, const QString& extract_dir, bool write_files,
                            const std::function<bool()>& is_cancelled, std::size_t threads);

// Moves a sound staged archive into place (archive_placing.cpp); failures are `target` or
// `cancelled`.
Status place_staged(StagedArchive& staged, const ArchiveHooks& hooks);

} // namespace orvessa::archive_internal
