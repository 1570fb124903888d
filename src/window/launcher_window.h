// The installer window.
#pragma once

#include <QMainWindow>

namespace orvessa {

class TamrelLauncherWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit TamrelLauncherWindow(bool is_update = false, QWidget* parent = nullptr);

    const bool is_update;
};

} // namespace orvessa
