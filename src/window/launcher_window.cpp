#include "window/launcher_window.h"

#include "startup/console_log.h"

#include <QTimer>

namespace orvessa {

TamrelLauncherWindow::TamrelLauncherWindow(bool is_update, QWidget* parent)
    : QMainWindow(parent), is_update(is_update) {
    // PLACEHOLDER until the window lands: log and end the event loop.
    log_line(QStringLiteral("[LAUNCHER] (installer window not built yet)"));
    QTimer::singleShot(0, this, &QWidget::close);
}

} // namespace orvessa
