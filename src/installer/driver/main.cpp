// Headless driver of the installer worker, for tests and benchmarks:
//   orvessa-install-driver [--transfer-only] [--requests N] [--segment-size BYTES] [--first-alone]
//                          URL SAVE_PATH EXTRACT_DIR
// (--requests: most requests in flight, for benchmarks; --segment-size: the most bytes one request
// asks for, for tests with small packages; --first-alone: the first request goes alone
// until its answer gives the size, for tests that follow requests one by one; the launcher always
// uses its defaults)
// Prints each signal as one line ("progress ...", "status ...", "finished true|false ...") beside the
// worker's own console lines; exits 0 on success, 1 on failure, 2 on a wrong command line.
#include "base/console_log.h"
#include "installer/download_thread.h"

#include <QCoreApplication>
#include <QStringList>

using namespace orvessa;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    const bool transfer_only = args.removeAll(QStringLiteral("--transfer-only")) > 0;
    const bool first_alone = args.removeAll(QStringLiteral("--first-alone")) > 0;
    int requests = MAX_REQUESTS_IN_FLIGHT;
    if (const qsizetype at = args.indexOf(QStringLiteral("--requests")); at >= 0 && at + 1 < args.size()) {
        requests = args.at(at + 1).toInt();
        args.remove(at, 2);
    }
    qint64 segment_size = SEGMENT_SIZE;
    if (const qsizetype at = args.indexOf(QStringLiteral("--segment-size"));
        at >= 0 && at + 1 < args.size()) {
        segment_size = args.at(at + 1).toLongLong();
        args.remove(at, 2);
    }
    if (args.size() != 3 || requests < 1 || segment_size < 1) {
        log_line(QStringLiteral(
            "usage: orvessa-install-driver [--transfer-only] [--requests N] [--segment-size BYTES] "
            "[--first-alone] URL SAVE_PATH EXTRACT_DIR"));
        return 2;
    }

    DownloadThread worker(args.at(0), args.at(1), args.at(2));
    DownloadThread::TransferSettings settings;
    settings.stop_after_transfer = transfer_only;
    settings.requests_in_flight = requests;
    settings.first_wave = !first_alone;
    settings.segment_size = segment_size;
    worker.set_transfer_settings(settings);

    int exit_code = 1;
    QObject::connect(
        &worker, &DownloadThread::progress_signal, &app,
        [](int percent, double downloaded_mb, double total_mb, double speed_mbs, const QString& eta) {
            log_line(QStringLiteral("progress %1 %2 %3 %4 %5")
                         .arg(percent)
                         .arg(downloaded_mb, 0, 'f', 2)
                         .arg(total_mb, 0, 'f', 2)
                         .arg(speed_mbs, 0, 'f', 2)
                         .arg(eta));
        });
    QObject::connect(&worker, &DownloadThread::status_signal, &app,
                     [](const QString& message) { log_line(QStringLiteral("status ") + message); });
    QObject::connect(
        &worker, &DownloadThread::finished_signal, &app, [&exit_code](bool success, const QString& message) {
            log_line(QStringLiteral("finished %1 %2")
                         .arg(success ? QStringLiteral("true") : QStringLiteral("false"), message));
            exit_code = success ? 0 : 1;
        });
    // The run's last act is finished_signal; the thread's end follows it through the same queue.
    QObject::connect(&worker, &QThread::finished, &app, &QCoreApplication::quit);
    worker.start();
    app.exec();
    worker.wait();
    return exit_code;
}
