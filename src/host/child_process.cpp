#include "host/child_process.h"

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
        if (QDir::isAbsolutePath(entry))
            directories.append(entry);
    }
    if (directories.isEmpty())
        return {};
    return QStandardPaths::findExecutable(name, directories);
}

ChildRun run_child(const QString& name, const QStringList& arguments, std::chrono::milliseconds limit,
                   ChildConsole console) {
    ChildRun run;
    const QString program = find_program(name);
    if (program.isEmpty()) {
        run.end = ChildRun::End::NotFound;
        run.description = QStringLiteral("no se encontro el programa %1").arg(name);
        return run;
    }

    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    if (console == ChildConsole::Hidden) {
        process.setCreateProcessArgumentsModifier(
            [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
    }
#else
    Q_UNUSED(console);
#endif
    const QDeadlineTimer deadline(limit);
    const auto remaining_ms = [&deadline] { return static_cast<int>(deadline.remainingTime()); };
    process.start(program, arguments);
    if (!process.waitForStarted(remaining_ms())) {
        process.kill();
        process.waitForFinished(2000);
        run.end = ChildRun::End::FailedToStart;
        run.description = QStringLiteral("no se pudo iniciar %1 (%2)").arg(name, process.errorString());
        return run;
    }
    if (!process.waitForFinished(remaining_ms())) {
        // Killed, then waited for, so that nothing of it outlives this call.
        process.kill();
        process.waitForFinished(2000);
        run.end = ChildRun::End::TimedOut;
        run.description = limit.count() % 1000 == 0
                              ? QStringLiteral("%1 no termino en %2 s").arg(name).arg(limit.count() / 1000)
                              : QStringLiteral("%1 no termino en %2 ms").arg(name).arg(limit.count());
        return run;
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        run.end = ChildRun::End::Crashed;
        run.description = QStringLiteral("%1 termino de forma anormal").arg(name);
        return run;
    }
    run.end = ChildRun::End::Exited;
    run.exit_code = process.exitCode();
    if (run.exit_code != 0)
        run.description = QStringLiteral("%1 termino con el codigo %2").arg(name).arg(run.exit_code);
    return run;
}

} // namespace orvessa
