// The archive phase as the worker runs it, for the archive phase's tests.
#pragma once

#include "installer/archive/archive_phase.h"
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
    Status verified;  // the outcome when the package itself failed (bad_archive or other)
    Status extracted; // otherwise the outcome of the whole phase
    QStringList status;
};

// The phase as the worker runs it and classifies its outcome: the package's failures delete the
// archive, the disk's keep it.
inline Run verify_and_extract(const QString& zip, const QString& target,
                              std::function<bool()> is_cancelled = {}, std::size_t threads = 0) {
    Run result;
    ArchiveHooks hooks;
    hooks.status = [&](const QString& status) { result.status << status; };
    hooks.is_cancelled = std::move(is_cancelled);
    const Status outcome = run_archive_phase(zip, target, hooks, threads);
    const int kind = kind_of(outcome);
    (kind == int(FailureKind::bad_archive) || kind == int(FailureKind::other) ? result.verified
                                                                              : result.extracted) = outcome;
    return result;
}

// The phase cancelled at the `check`-th (0-based) cancellation check after every member proved
// sound, that is while placing: before position `check`, or, past the last position, before the
// main executable(s).
inline Run cancelled_while_placing(const QString& zip, const QString& target, int check) {
    bool verified = false;
    int checks = 0;
    Run result;
    ArchiveHooks hooks;
    hooks.verified = [&] { verified = true; };
    hooks.is_cancelled = [&] { return verified && checks++ == check; };
    result.extracted = run_archive_phase(zip, target, hooks);
    return result;
}

} // namespace orvessa::test
