/*
 * Connects the two halves of the archive phase: a staged pass, then the placing, reached only when
 * the pass succeeded. A StagedArchive carries the result between them, and its destructor removes
 * the staging folder on success, failure and cancellation alike.
 */
#include "installer/archive/archive_phase.h"

#include "base/file_tree.h"
#include "installer/archive/archive_internal.h"
#include "installer/archive/target_files.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace orvessa {

using namespace archive_internal;

Status archive_internal::make_folder(const QString& path) {
    if (Status made = target_files::make_directory(path); !made)
        return on_target(
            QStringLiteral("no se pudo crear la carpeta «%1»: %2").arg(shown(path), made.failure().message));
    return {};
}

Status archive_internal::make_path(const QString& path) {
    if (QFileInfo(path).isDir())
        return {};
    const QString parent = QFileInfo(path).path();
    // A root is its own parent, which ends the recursion.
    if (parent != path) {
        if (Status made = make_path(parent); !made)
            return made;
    }
    return make_folder(path);
}

// The source's staging_dir must end up empty, or its destructor would delete the folder the new
// object now owns.
StagedArchive::StagedArchive(StagedArchive&& other) noexcept
    : outcome(std::move(other.outcome)), extract_dir(std::move(other.extract_dir)),
      staging_dir(std::exchange(other.staging_dir, QString())), plan(std::move(other.plan)) {}

StagedArchive::~StagedArchive() {
    if (!staging_dir.isEmpty())
        (void)remove_tree(staging_dir);
}

QString staging_directory_for(const QString& extract_dir) {
    // cleanPath drops a trailing slash, so "C:/app/" gives the sibling "C:/app.staging", not a
    // folder inside "C:/app".
    return QDir::cleanPath(QDir::fromNativeSeparators(extract_dir)) + QStringLiteral(".staging");
}

Status remove_staging_leftovers(const QString& extract_dir) {
    return remove_tree(staging_directory_for(extract_dir));
}

Status run_archive_phase(const QString& zip_path, const QString& extract_dir, const ArchiveHooks& hooks,
                         std::size_t threads) {
    StagedArchive staged = stage_archive(zip_path, extract_dir, true, hooks.is_cancelled, threads);
    if (!staged.outcome)
        return staged.outcome;
    if (hooks.verified)
        hooks.verified();
    return place_staged(staged, hooks);
}

Status verify_archive(const QString& zip_path, std::size_t threads) {
    // Without writing, staging_dir stays empty and the destructor removes nothing.
    return stage_archive(zip_path, QString(), false, {}, threads).outcome;
}

bool reports_status_at(qsizetype idx, qsizetype total) {
    // With a total of 120, positions 0, 50, 100 and 119 report.
    return idx % 50 == 0 || idx == total - 1;
}

} // namespace orvessa
