// The archive phase as the worker runs it, for the archive phase's tests.
#pragma once

#include "installer/archive_phase.h"
#include "status_checks.h"
#include "stored_zip.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

Q_DECLARE_METATYPE(QList<orvessa::test::Member>)

namespace orvessa::test {

struct Run {
    Status verified;  // the staged pass's outcome when the archive itself failed
    Status extracted; // otherwise the outcome of the whole phase
    QStringList status;
    QStringList placed;
};

// The phase as the worker runs it: the staged pass, then the placing only when it passed.
inline Run verify_and_extract(const QString& zip, const QString& target,
                              std::function<bool()> is_cancelled = {}, std::size_t threads = 0) {
    Run result;
    StagedArchive staged = stage_archive(zip, target, {threads, is_cancelled});
    if (kind_of(staged.outcome) == int(FailureKind::bad_archive) ||
        kind_of(staged.outcome) == int(FailureKind::other)) {
        result.verified = staged.outcome;
        return result;
    }
    ExtractHooks hooks;
    hooks.status = [&](const QString& status) { result.status << status; };
    hooks.placed = [&](const QString& relative) { result.placed << relative; };
    hooks.is_cancelled = std::move(is_cancelled);
    result.extracted = place_staged(staged, hooks);
    return result;
}

} // namespace orvessa::test
