// The staged files moved into the runtime directory in central-directory order, the main
// executable(s) last.
#include "base/fs_links.h"
#include "base/layout.h"
#include "installer/archive/archive_internal.h"
#include "installer/archive/target_files.h"
#include "installer/installer_texts.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace orvessa::archive_internal {

namespace {

bool is_main_executable(const QString& relative) {
#ifdef Q_OS_WIN
    return main_executable_names().contains(relative, Qt::CaseInsensitive);
#else
    return main_executable_names().contains(relative);
#endif
}

// A link found where a folder or file of the package goes is removed. The extraction never makes
// links, so any link here was there before it (or was planted): writing through it could land
// outside the runtime directory, so the link itself goes and a real folder or file takes its place.
Status replace_link(const QString& path) {
    if (Status removed = remove_link(path); !removed)
        return on_target(QStringLiteral("no se pudo reemplazar el enlace «%1»: %2")
                             .arg(shown(path), removed.failure().message));
    return {};
}

class Placer {
public:
    Placer(StagedArchive& staged, const ArchiveHooks& hooks)
        : staged(staged), plan(staged.plan), hooks(hooks), root(staged.extract_dir),
          moved(plan.items.size(), false) {}

    Status run() {
        if (Status made = make_path(root); !made)
            return made;
        const qsizetype total = plan.positions.size();
        QVector<int> deferred; // the main executable(s), moved once everything else is in place
        for (qsizetype idx = 0; idx < total; ++idx) {
            if (cancelled())
                return cancellation();
            if (Status placed = place_position(idx, deferred); !placed)
                return placed;
            // The last position's line waits for the main executable(s).
            if (idx < total - 1 && reports_status_at(idx, total))
                report(idx, total);
        }
        for (const int item : deferred) {
            if (cancelled())
                return cancellation();
            if (Status placed = place(item, true); !placed)
                return placed;
        }
        if (total > 0)
            report(total - 1, total);
        return {};
    }

private:
    bool cancelled() const { return hooks.is_cancelled && hooks.is_cancelled(); }
    static Failure cancellation() { return {FailureKind::cancelled, {}}; }
    void report(qsizetype idx, qsizetype total) const {
        if (hooks.status)
            hooks.status(installer_text::extraction_status(idx, total));
    }

    Status place_position(qsizetype idx, QVector<int>& deferred) {
        const PlannedPosition& position = plan.positions[idx];
        const int item = plan.landing_item[idx];
        if (position.is_directory)
            return position.relative.isEmpty() ? Status() : ensure_directory(position.relative);
        if (is_main_executable(position.relative)) {
            if (!deferred.contains(item))
                deferred.append(item);
            return {};
        }
        return place(item, false);
    }

    // Moves the item's staged file into place, once however many positions name it.
    Status place(int item, bool main) {
        if (moved[item])
            return {};
        if (Status done = move(plan.items[item].relative, main); !done)
            return done;
        moved[item] = true;
        return {};
    }

    Status move(const QString& relative, bool main) {
        const qsizetype slash = relative.lastIndexOf(u'/');
        if (slash > 0) {
            if (Status made = ensure_directory(relative.left(slash)); !made)
                return made;
        }
        const QString target = root + u'/' + relative;
        if (is_link(QFileInfo(target))) {
            if (Status replaced = replace_link(target); !replaced)
                return replaced;
        }
        const QString from = staged.staging_dir + u'/' + relative;
#ifndef Q_OS_WIN
        // Permission bits from the archive are never applied, but the main executable must be
        // executable to be started at all; only the two main executable names get the bit.
        if (main)
            QFile::setPermissions(from, QFile::permissions(from) | QFile::ExeOwner | QFile::ExeUser |
                                            QFile::ExeGroup | QFile::ExeOther);
#else
        Q_UNUSED(main);
#endif
        if (Status done = target_files::move_replacing(from, target); !done)
            return on_target(
                QStringLiteral("no se pudo colocar «%1»: %2").arg(shown(target), done.failure().message));
        return {};
    }

    // Creates root/relative component by component; a link met on the way is replaced by a real
    // folder, so nothing below it can land elsewhere.
    Status ensure_directory(const QString& relative) {
        if (known_directories.contains(relative))
            return {};
        for (qsizetype from = 0; from <= relative.size();) {
            qsizetype end = relative.indexOf(u'/', from);
            if (end < 0)
                end = relative.size();
            const QString prefix = relative.left(end);
            if (!known_directories.contains(prefix)) {
                const QString path = root + u'/' + prefix;
                const QFileInfo info(path);
                const bool link = is_link(info);
                if (link) {
                    if (Status replaced = replace_link(path); !replaced)
                        return replaced;
                }
                if (link || !info.isDir()) {
                    if (Status made = make_folder(path); !made)
                        return made;
                }
                known_directories.insert(prefix);
            }
            from = end + 1;
        }
        return {};
    }

    StagedArchive& staged;
    const ExtractionPlan& plan;
    const ArchiveHooks& hooks;
    const QString root;
    QVector<bool> moved;
    QSet<QString> known_directories;
};

} // namespace

Status place_staged(StagedArchive& staged, const ArchiveHooks& hooks) {
    if (!staged.outcome.ok())
        return staged.outcome;
    return Placer(staged, hooks).run();
}

} // namespace orvessa::archive_internal
