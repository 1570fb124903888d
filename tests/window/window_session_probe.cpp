// Runs the installer window's session as the launcher does, with a worker that never finishes its
// transfer, and presses the close button once the first bytes are on disk. Arguments: APP_DIR.
#include "window/installer_session.h"
#include "window_fixture.h"

#include <QLabel>
#include <QPushButton>

using namespace orvessa;
using namespace orvessa::test;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const InstallLayout layout = layout_for(QCoreApplication::arguments().value(1));

    Installation unused_home; // the window asks the recorder, not the real host services
    auto rec = std::make_shared<Recorder>();
    LauncherWindowSettings settings = fake_settings(unused_home, rec);
    settings.layout = layout;
    rec->next_script = [](FakeWorker& worker) {
        QFile archive(worker.save_path);
        archive.open(QIODevice::WriteOnly);
        archive.write(QByteArray(1048576, 'z'));
        archive.close();
        QFile record(worker.save_path + QStringLiteral(".meta.json"));
        record.open(QIODevice::WriteOnly);
        record.write(R"({"url": "x", "total_bytes": 2097152, "etag": "\"e\""})");
        record.close();
        emit worker.progress_signal(50, 1.0, 2.0, 1.0, QStringLiteral("00:01"));
        // A transfer stuck inside a blocking read: it never looks at is_cancelled.
        for (;;)
            QThread::msleep(50);
    };

    TamrelLauncherWindow window(false, settings);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (window.lbl_percent->text() == QStringLiteral("50%"))
            window.btn_close->click();
    });
    poll.start(10);
    return run_installer_window(window);
}
