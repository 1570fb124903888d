// Runs the installer window's session as the launcher does, and presses the close button once a
// megabyte of the archive is on disk. Arguments: APP_DIR [URL]. With a URL, the product's worker
// downloads from it (both package locations); without, a worker that writes a megabyte and then
// hangs as if inside a blocking read.
#include "window/installer_session.h"
#include "window_fixture.h"

#include <QFileInfo>
#include <QPushButton>

using namespace orvessa;
using namespace orvessa::test;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const InstallLayout layout = layout_for(arguments.value(1));
    const QString url = arguments.value(2);

    Installation unused_home;
    auto rec = std::make_shared<Recorder>();
    LauncherWindowSettings settings =
        url.isEmpty() ? fake_settings(unused_home, rec) : LauncherWindowSettings::product();
    settings.layout = layout;
    if (!url.isEmpty()) {
        settings.gpu_url = url;
        settings.cpu_url = url;
    }
    rec->next_script = [](FakeWorker& worker) {
        // The record first: the window is closed as soon as the archive holds its megabyte.
        QFile record(worker.save_path + QStringLiteral(".meta.json"));
        record.open(QIODevice::WriteOnly);
        record.write(R"({"url": "x", "total_bytes": 2097152, "etag": "\"e\""})");
        record.close();
        QFile archive(worker.save_path);
        archive.open(QIODevice::WriteOnly);
        archive.write(QByteArray(1048576, 'z'));
        archive.close();
        // It never looks at is_cancelled again.
        for (;;)
            QThread::msleep(50);
    };

    TamrelLauncherWindow window(false, settings);
    auto* close_button = window.findChild<QPushButton*>(QStringLiteral("btn_close"));
    if (!close_button)
        return 2;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QFileInfo(layout.ZIP_TEMP_PATH).size() >= 1048576 && window.isVisible())
            close_button->click();
    });
    poll.start(10);
    return run_installer_window(window);
}
