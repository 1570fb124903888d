/*
 * Runs a helper program to its end or to a time limit and turns the outcome into a ChildRun.
 * run_child resolves the name to an absolute path, cuts the child off from the standard streams,
 * then waits for the start and the end against one deadline. The calling thread is blocked
 * throughout. When either wait fails, the child is killed before its QProcess is destroyed.
 */
#include "host/child_process.h"

#include "host/host_texts.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>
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

// Killed, then waited for, so that nothing of the child outlives the call.
void kill_and_reap(QProcess& process) {
    process.kill();
    // This wait has its own bound, which comes on top of the limit given to run_child.
    process.waitForFinished(2000);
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
    // The two waits share this limit: a start that takes 1 s of 5 s leaves 4 s for the run.
    const QDeadlineTimer deadline(limit);
    const auto remaining_ms = [&deadline] { return static_cast<int>(deadline.remainingTime()); };
    process.start(program, arguments);
    if (!process.waitForStarted(remaining_ms())) {
        kill_and_reap(process);
        return ended(ChildRun::End::FailedToStart, host_text::child_not_started(name, process.errorString()));
    }
    if (!process.waitForFinished(remaining_ms())) {
        kill_and_reap(process);
        return ended(ChildRun::End::TimedOut, timed_out(name, limit));
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return ended(ChildRun::End::Crashed, host_text::child_crashed(name));
    ChildRun run = ended(ChildRun::End::Exited, {});
    // The other ends leave exit_code at -1.
    run.exit_code = process.exitCode();
    if (run.exit_code != 0)
        run.description = host_text::child_exit_code(name, run.exit_code);
    return run;
}

} // namespace orvessa
