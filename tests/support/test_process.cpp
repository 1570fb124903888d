/*
 * Runs one child process per call, blocks the calling thread until it ends, and reduces the result
 * to a bool.
 */
#include "test_process.h"

#include <QDebug>
#include <QProcess>

namespace orvessa::test {

bool run(const QString& program, const QStringList& arguments, const QString& work_dir) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!work_dir.isEmpty())
        process.setWorkingDirectory(work_dir);
    process.start(program, arguments);
    // A program that could not be started ends up here too: waitForFinished() then returns false.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(u' ') << "failed:" << process.readAll();
        return false;
    }
    return true;
}

} // namespace orvessa::test
