#include "startup/main_application.h"

#include <QProcess>

namespace orvessa {

Outcome start_main_application(const QString& path, const InstallLayout& layout) {
    QProcess process;
    process.setProgram(path);
    process.setArguments({});
    process.setWorkingDirectory(layout.INTERNAL_DIR);
    if (!process.startDetached())
        return Outcome::failure(process.errorString());
    return Outcome::success();
}

} // namespace orvessa
