/*
 * Launches a program with no arguments so that it outlives the launcher, turning a failed start
 * into Qt's error text.
 */
#include "startup/main_application.h"

#include <QProcess>

namespace orvessa {

Status start_detached(const QString& program, const QString& working_dir) {
    QProcess process;
    process.setProgram(program);
    process.setArguments({});
    process.setWorkingDirectory(working_dir);
    if (!process.startDetached())
        return Failure::other(process.errorString());
    return {};
}

} // namespace orvessa
