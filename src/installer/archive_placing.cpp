// The staged files moved into the runtime directory in central-directory order, the main
// executable(s) last.
#include "installer/archive_internal.h"
#include "installer/archive_phase.h"
#include "installer/installer_texts.h"
#include "installer/target_files.h"
#include "startup/fs_links.h"
#include "startup/layout.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace orvessa {

using namespace archive_internal;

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
    Placer(StagedArchive& staged, const ExtractHooks& hooks)
        : staged_(staged), plan_(staged.plan), hooks_(hooks), root_(staged.extract_dir),
          moved_(plan_.items.size(), false) {}

    Status run() {
        if (Status made = make_path(root_); !made)
            return made;
        const qsizetype total = plan_.positions.size();
        QVector<int> deferred; // the main executable(s), moved once everything else is in place
        for (qsizetype idx = 0; idx < total; ++idx) {
            if (cancelled())
                return cancellation();
            const PlannedPosition& position = plan_.positions[idx];
            const int item = plan_.landing_item[idx];
            if (position.is_directory) {
                if (!position.relative.isEmpty()) {
                    if (Status made = ensure_directory(position.relative); !made)
                        return made;
                }
            } else if (is_main_executable(position.relative)) {
                if (!deferred.contains(item))
                    deferred.append(item);
            } else if (Status placed = place(item, position.relative, false); !placed) {
                return placed;
            }
            if (idx == total - 1) {
                for (const int main_item : deferred) {
                    if (cancelled())
                        return cancellation();
                    if (Status placed = place(main_item, plan_.items[main_item].relative, true); !placed)
                        return placed;
                }
            }
            if (reports_status_at(idx, total) && hooks_.status)
                hooks_.status(installer_text::extraction_status(idx, total));
        }
        return {};
    }

private:
    bool cancelled() const { return hooks_.is_cancelled && hooks_.is_cancelled(); }
    static Failure cancellation() { return {FailureKind::cancelled, {}}; }

    Status place(int item, const QString& relative, bool main) {
        if (!moved_[item]) {
            if (Status moved = move(plan_.items[item].relative, main); !moved)
                return moved;
            moved_[item] = true;
        }
        if (hooks_.placed)
            hooks_.placed(relative);
        return {};
    }

    Status move(const QString& relative, bool main) {
        const qsizetype slash = relative.lastIndexOf(u'/');
        if (slash > 0) {
            if (Status made = ensure_directory(relative.left(slash)); !made)
                return made;
        }
        const QString target = root_ + u'/' + relative;
        if (is_link(QFileInfo(target))) {
            if (Status replaced = replace_link(target); !replaced)
                return replaced;
        }
        const QString staged = staged_.staging_dir + u'/' + relative;
#ifndef Q_OS_WIN
        // Permission bits from the archive are never applied, but the main executable must be
        // executable to be started at all; only the two main executable names get the bit.
        if (main)
            QFile::setPermissions(staged, QFile::permissions(staged) | QFile::ExeOwner | QFile::ExeUser |
                                              QFile::ExeGroup | QFile::ExeOther);
#else
        Q_UNUSED(main);
#endif
        if (Status moved = target_files::move_replacing(staged, target); !moved)
            return on_target(
                QStringLiteral("no se pudo colocar «%1»: %2").arg(shown(target), moved.failure().message));
        return {};
    }

    // Creates root/relative component by component; a link met on the way is replaced by a real
    // folder, so nothing below it can land elsewhere.
    Status ensure_directory(const QString& relative) {
        if (known_directories_.contains(relative))
            return {};
        for (qsizetype from = 0; from <= relative.size();) {
            qsizetype end = relative.indexOf(u'/', from);
            if (end < 0)
                end = relative.size();
            const QString prefix = relative.left(end);
            if (!known_directories_.contains(prefix)) {
                const QString path = root_ + u'/' + prefix;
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
                known_directories_.insert(prefix);
            }
            from = end + 1;
        }
        return {};
    }

    StagedArchive& staged_;
    const ExtractionPlan& plan_;
    const ExtractHooks& hooks_;
    const QString root_;
    QVector<bool> moved_;
    QSet<QString> known_directories_;
};

} // namespace

Status place_staged(StagedArchive& staged, const ExtractHooks& hooks) {
    if (!staged.outcome.ok())
        return staged.outcome;
    return Placer(staged, hooks).run();
}

} // namespace orvessa
