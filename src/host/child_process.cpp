#include "host/child_process.h"

#include "host/host_texts.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>

#include <algorithm>
#endif

namespace orvessa {

QString find_program(const QString& name) {
    QStringList directories;
    // qEnvironmentVariable reads the wide-character environment on Windows.
    const QStringList entries = qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        // For "C:\tools;.;bin" only "C:\tools" is kept.
        if (QDir::isAbsolutePath(entry))
            directories.append(entry);
    }
    // Given an empty list, findExecutable would search PATH by itself, relative entries included,
    // so this case has to end here.
    if (directories.isEmpty())
        return {};
    return QStandardPaths::findExecutable(name, directories);
}

namespace {

// Standard input, output and error on the null device; on Windows, no console when `Hidden`.
void prepare(QProcess& process, ChildConsole console) {
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    if (console == ChildConsole::Hidden) {
        // The flag is or-ed in, so the creation flags QProcess has already chosen stay set.
        process.setCreateProcessArgumentsModifier(
            [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
    }
#else
    Q_UNUSED(console);
#endif
}

// Waits up to `ms` for the child to end; true once QProcess has seen it end.
bool wait_for_end(QProcess& process, int ms) {
#ifdef Q_OS_WIN
    // QProcess::waitForFinished tears its thread-pool wait on the process handle down while the
    // pool may be delivering that same end: Wine 8 then ran the callback on the freed notifier (a
    // crash in QCoreApplication::postEvent on a pool thread, seen in one run in three). Waiting on a
    // handle of our own and then delivering the notifier's event lets QProcess learn of the end the
    // way it does in an event loop, after the callback has run.
    const QDeadlineTimer deadline(ms);
    const HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process.processId()));
    if (handle == nullptr)
        return process.waitForFinished(ms);
    const bool ended =
        WaitForSingleObject(handle, static_cast<DWORD>(std::max<qint64>(0, deadline.remainingTime()))) ==
        WAIT_OBJECT_0;
    CloseHandle(handle);
    if (!ended)
        return false;
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::WinEventAct);
        if (process.state() != QProcess::NotRunning)
            Sleep(1);
    }
    return process.state() == QProcess::NotRunning;
#else
    return process.waitForFinished(ms);
#endif
}

// Killed, then waited for, so that nothing of the child outlives the call.
void kill_and_reap(QProcess& process) {
    process.kill();
    wait_for_end(process, 2000);
}

ChildRun ended(ChildRun::End end, QString description) {
    ChildRun run;
    run.end = end;
    run.description = std::move(description);
    return run;
}

QString timed_out(const QString& name, std::chrono::milliseconds limit) {
    // A limit of 15000 ms reads as "15 s"; 1500 ms is no whole number of seconds and stays "1500
    // ms".
    return limit.count() % 1000 == 0 ? host_text::child_timed_out_s(name, limit.count() / 1000)
                                     : host_text::child_timed_out_ms(name, limit.count());
}

} // namespace

ChildRun run_child(const QString& name, const QStringList& arguments, std::chrono::milliseconds limit,
                   ChildConsole console) {
    const QString program = find_program(name);
    if (program.isEmpty())
        return ended(ChildRun::End::NotFound, host_text::child_not_found(name));

    QProcess process;
    prepare(process, console);
    const QDeadlineTimer deadline(limit);
    const auto remaining_ms = [&deadline] { return static_cast<int>(deadline.remainingTime()); };
    process.start(program, arguments);
    if (!process.waitForStarted(remaining_ms())) {
        kill_and_reap(process);
        return ended(ChildRun::End::FailedToStart, host_text::child_not_started(name, process.errorString()));
    }
    if (!wait_for_end(process, remaining_ms())) {
        kill_and_reap(process);
        return ended(ChildRun::End::TimedOut, timed_out(name, limit));
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return ended(ChildRun::End::Crashed, host_text::child_crashed(name));
    ChildRun run = ended(ChildRun::End::Exited, {});
    run.exit_code = process.exitCode();
    if (run.exit_code != 0)
        run.description = host_text::child_exit_code(name, run.exit_code);
    return run;
}

} // namespace orvessa
