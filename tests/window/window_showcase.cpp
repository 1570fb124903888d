// Shows the installer window in one state, fed by scripted reports, until it is closed: the
// pictures in docs/screenshots when no download server is at hand. Argument: install, update,
// failed or success; then the card's index (0 to 3).
#include "window_fixture.h"

#include <QLabel>

using namespace orvessa;
using namespace orvessa::test;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString state = QCoreApplication::arguments().value(1, QStringLiteral("install"));

    Installation installation; // no desktop shortcut: success asks the question, left unanswered
    auto rec = std::make_shared<Recorder>();
    rec->next_script = [state](FakeWorker& worker) {
        emit worker.status_signal(QStringLiteral("Descargando (550.0 MB)..."));
        emit worker.progress_signal(37, 566.1, 1530.2, 11.4, QStringLiteral("1 min 24 seg"));
        if (state == QStringLiteral("failed"))
            emit worker.finished_signal(
                false,
                QStringLiteral(
                    "Error durante la descarga: Failed to connect to descargas.orvessa.app port 443 after 21 "
                    "ms: Couldn't connect to server. Verifica tu conexión e intenta de nuevo."));
        if (state == QStringLiteral("success"))
            emit worker.finished_signal(true, QStringLiteral("Instalación completada exitosamente."));
    };
    LauncherWindowSettings settings = fake_settings(installation, rec);
    settings.layout.RESOURCE_DIR = QStringLiteral(ORVESSA_SOURCE_DIR "/resources");

    TamrelLauncherWindow window(state == QStringLiteral("update"), settings);
    const WindowWidgets ui(window);
    if (!ui.complete())
        return 2;
    // Held on show: the launch that would follow a success, and the card asked for.
    ui.launch_timer->setInterval(24 * 3600 * 1000);
    ui.card_timer->stop();
    const int card = QCoreApplication::arguments().value(2, QStringLiteral("0")).toInt();
    for (int step = 0; step < card; ++step)
        window.next_card();
    window.show();
    return QApplication::exec();
}
