// The installer window with the real worker and host services against the loopback HTTPS test
// server: whole first installations (the GPU probe choosing the package), a failure whose retry
// resumes from the bytes on disk, and a launcher closed in the middle of a transfer.
#include "base/layout.h"
#include "host/desktop_shortcut.h"
#include "https_test_server.h"
#include "installer/download_thread.h"
#include "test_files.h"
#include "window/launcher_window.h"
#include "window_fixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using namespace orvessa;
using namespace orvessa::test;

namespace {

constexpr qint64 BLOB_SIZE = 3 * 1048576;

// A package: the stand-in main application (it writes its working directory beside the runtime
// directory) and an incompressible member, made with Python's zipfile.
bool make_package(const QString& zip, const QString& blob) {
    const QString script = QStringLiteral(R"(
import sys, zipfile
zip_path, blob_path = sys.argv[1], sys.argv[2]
app = '#!/bin/sh\npwd > "$(dirname "$0")/../started.txt"\n'
with zipfile.ZipFile(zip_path, 'w') as z:
    info = zipfile.ZipInfo('%1')
    info.external_attr = 0o100755 << 16
    info.create_system = 3
    z.writestr(info, app, zipfile.ZIP_DEFLATED)
    z.write(blob_path, 'models/blob.bin', zipfile.ZIP_STORED)
    z.writestr('models/readme.txt', 'modelo de prueba\n' * 100, zipfile.ZIP_DEFLATED)
)")
                               .arg(main_executable_names().at(0));
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, zip, blob});
    return python.waitForFinished(60000) && python.exitStatus() == QProcess::NormalExit &&
           python.exitCode() == 0;
}

} // namespace

class TestWindowEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    QString ca_dir;
    QString package;
    QString blob;
    QString fake_bin;
    HttpsTestServer server;
    QByteArray saved_path;
    QByteArray saved_home;

    // The fake nvidia-smi on PATH answers with `status`.
    bool fake_nvidia_smi(int status) {
        return write_file(fake_bin + QStringLiteral("/nvidia-smi"),
                          QStringLiteral("#!/bin/sh\nexit %1\n").arg(status).toUtf8(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                              QFile::ReadOther);
    }

    // The window with the product's parts, pointed at the server and at a fresh APP_DIR.
    LauncherWindowSettings settings_for(const QString& app_dir) const {
        LauncherWindowSettings settings = LauncherWindowSettings::product();
        settings.layout = layout_for(app_dir);
        settings.gpu_url = server.url(QStringLiteral("/download-internal"));
        settings.cpu_url = server.url(QStringLiteral("/download-internal-cpu"));
        return settings;
    }

    QString new_home(bool with_shortcut) {
        const QString home = work.filePath(QStringLiteral("home-%1").arg(++homes));
        QDir().mkpath(home + QStringLiteral("/Desktop"));
        qputenv("HOME", home.toUtf8());
        qputenv("USERPROFILE", home.toUtf8());
        if (with_shortcut) {
            const std::optional<QString> shortcut = desktop_shortcut_path();
            if (shortcut)
                write_file(*shortcut, "[Desktop Entry]\n");
        }
        return home;
    }
    int homes = 0;

private slots:
    void initTestCase() {
        QVERIFY(work.isValid());
        ca_dir = work.filePath(QStringLiteral("ca"));
        QVERIFY(make_test_ca(ca_dir));
        blob = work.filePath(QStringLiteral("blob.bin"));
        QVERIFY(write_package(blob, BLOB_SIZE, 7));
        package = work.filePath(QStringLiteral("package.zip"));
        QVERIFY(make_package(package, blob));
        QVERIFY(server.start(ca_dir, package));

        // Only this process trusts the test CA; loopback is reached directly.
        qputenv("SSL_CERT_FILE", (ca_dir + QStringLiteral("/ca.pem")).toUtf8());
        for (const char* name :
             {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        fake_bin = work.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(fake_bin));
        saved_path = qgetenv("PATH");
        qputenv("PATH", fake_bin.toUtf8() + ':' + saved_path);
        saved_home = qgetenv("HOME");
    }

    void cleanupTestCase() {
        server.stop();
        qputenv("PATH", saved_path);
        qputenv("HOME", saved_home);
    }

    void init() { QVERIFY(server.control(QStringLiteral("reset"), "{}")); }

    void first_installation_data() {
        QTest::addColumn<int>("nvidia_smi_status");
        QTest::addColumn<QString>("package_path");
        QTest::addColumn<bool>("shortcut_present");
        QTest::newRow("NVIDIA driver, shortcut question answered Yes")
            << 0 << QStringLiteral("/download-internal") << false;
        QTest::newRow("no NVIDIA driver, shortcut already there")
            << 9 << QStringLiteral("/download-internal-cpu") << true;
    }
    void first_installation() {
        QFETCH(int, nvidia_smi_status);
        QFETCH(QString, package_path);
        QFETCH(bool, shortcut_present);
        QVERIFY(fake_nvidia_smi(nvidia_smi_status));
        new_home(shortcut_present);
        const QString app_dir = work.filePath(QStringLiteral("app-%1").arg(
            QString::fromLatin1(QTest::currentDataTag()).section(u',', 0, 0).replace(u' ', u'-')));
        QVERIFY(QDir().mkpath(app_dir));
        const InstallLayout layout = layout_for(app_dir);

        ModalAnswerer answerer(QMessageBox::Yes);
        TamrelLauncherWindow window(false, settings_for(app_dir));
        const WindowWidgets ui(window);
        QVERIFY(ui.complete());
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(app_dir + QStringLiteral("/started.txt")), 10000);

        // The main application was started from the runtime directory.
        QTRY_COMPARE(QDir(QString::fromUtf8(read_file(app_dir + QStringLiteral("/started.txt")).trimmed()))
                         .canonicalPath(),
                     QDir(layout.INTERNAL_DIR).canonicalPath());
        QCOMPARE(ui.lbl_status->text(), QStringLiteral("Iniciando Orvessa..."));
        QCOMPARE(ui.lbl_percent->text(), QStringLiteral("100%"));
        QCOMPARE(file_sha256(layout.INTERNAL_DIR + QStringLiteral("/models/blob.bin")), file_sha256(blob));
        QVERIFY(!QFileInfo::exists(layout.ZIP_TEMP_PATH));
        QVERIFY(!QFileInfo::exists(layout.ZIP_META_PATH));

        // Every request went to the package the probe chose.
        const QJsonArray requests = server.log();
        QVERIFY(!requests.isEmpty());
        for (const QJsonValue& request : requests)
            QCOMPARE(request.toObject().value(QStringLiteral("path")).toString(), package_path);

        // The question was asked only without a shortcut, and Yes made one.
        QCOMPARE(answerer.boxes_seen, shortcut_present ? 0 : 1);
        const std::optional<QString> shortcut = desktop_shortcut_path();
        QVERIFY(shortcut && QFileInfo::exists(*shortcut));
    }

    // Ten failed attempts end the first worker; the retry's worker asks for the bytes after those
    // already on disk, with the entity tag, and completes the installation.
    void failure_then_retry_resumes() {
        QVERIFY(fake_nvidia_smi(1));
        new_home(true);
        const QString app_dir = work.filePath(QStringLiteral("app-retry"));
        QVERIFY(QDir().mkpath(app_dir));
        const InstallLayout layout = layout_for(app_dir);
        QByteArray faults = R"([{"kind": "close_mid_body", "after": 1048576, "range_start": 0})";
        for (int i = 0; i < 10; ++i)
            faults += R"(, {"kind": "status", "code": 503})";
        faults += ']';
        QVERIFY(server.control(QStringLiteral("faults"), faults));

        LauncherWindowSettings settings = settings_for(app_dir);
        const auto product_worker = settings.make_worker;
        QList<QPointer<DownloadThread>> workers;
        settings.make_worker = [&](const QString& url, const QString& save_path, const QString& extract_dir,
                                   QObject* parent) {
            DownloadThread* worker = product_worker(url, save_path, extract_dir, parent);
            DownloadThread::TransferSettings fast;
            fast.retry_wait_ms = 20; // the ten attempts without their two-second pauses
            fast.first_wave = false; // the faults meet the requests one by one, in order
            worker->set_transfer_settings(fast);
            workers << worker;
            return worker;
        };
        TamrelLauncherWindow window(false, settings);
        const WindowWidgets ui(window);
        QVERIFY(ui.complete());
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(!ui.btn_retry->isHidden(), 60000);
        QCOMPARE(ui.lbl_status->text(), QStringLiteral("Error en la descarga"));
        QVERIFY2(ui.lbl_stats->text().startsWith(QStringLiteral("Error durante la descarga: ")),
                 qPrintable(ui.lbl_stats->text()));
        QCOMPARE(QFileInfo(layout.ZIP_TEMP_PATH).size(), 1048576);
        QVERIFY(QFileInfo::exists(layout.ZIP_META_PATH));
        const qsizetype requests_before = server.log().size();
        QCOMPARE(requests_before, 11);

        QTest::mouseClick(ui.btn_retry, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(app_dir + QStringLiteral("/started.txt")), 10000);
        QCOMPARE(workers.size(), 2);
        QTRY_VERIFY(workers.at(0).isNull()); // released once its thread ended

        const QJsonArray requests = server.log();
        QVERIFY(requests.size() > requests_before);
        const QJsonValue first_of_retry = requests.at(requests_before);
        // A new worker learns the size only from the server again: a whole segment is asked for.
        const qint64 end = 1048576 + SEGMENT_SIZE - 1;
        QCOMPARE(request_header(first_of_retry, QStringLiteral("Range")),
                 QStringLiteral("bytes=1048576-%1").arg(end));
        QVERIFY(!request_header(first_of_retry, QStringLiteral("If-Range")).isEmpty());
        QCOMPARE(file_sha256(layout.INTERNAL_DIR + QStringLiteral("/models/blob.bin")), file_sha256(blob));
    }

    // The launcher's session closed while its worker waits inside a stalled response: the process
    // ends at once with status 0, and the partial archive and its record stay for the next start.
    void close_during_real_transfer() {
        const QString app_dir = work.filePath(QStringLiteral("app-close"));
        QVERIFY(QDir().mkpath(app_dir));
        const InstallLayout layout = layout_for(app_dir);
        QVERIFY(server.control(QStringLiteral("faults"),
                               R"([{"kind": "stall_body", "after": 1048576, "seconds": 120, "range_start": 0}])"));
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(ORVESSA_BINARY_DIR "/tests/window_session_probe"),
                    {app_dir, server.url(QStringLiteral("/download-internal-cpu"))});
        QVERIFY(probe.waitForFinished(30000));
        const QString errors = QString::fromUtf8(probe.readAllStandardError());
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QVERIFY2(!errors.contains(QStringLiteral("QThread")), qPrintable(errors));
        QVERIFY(QFileInfo(layout.ZIP_TEMP_PATH).size() > 0);
        QVERIFY(QFileInfo(layout.ZIP_TEMP_PATH).size() <= 1048576);
        QVERIFY(QFileInfo(layout.ZIP_META_PATH).size() > 0);
    }
};

QTEST_MAIN(TestWindowEndToEnd)
#include "tst_window_e2e.moc"
