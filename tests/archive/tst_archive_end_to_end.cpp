// The whole worker against the loopback HTTPS test server, through the headless driver: transfer,
// verification, extraction, success; and a corrupted download that is deleted, so that the next
// run starts again from byte 0.
#include "base/layout.h"
#include "https_test_server.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace orvessa;
using namespace orvessa::test;

namespace {

const QString ZIPGEN = QStringLiteral(ORVESSA_TEST_DATA_DIR "/zipgen.py");
const QString DRIVER = QStringLiteral(ORVESSA_BINARY_DIR "/bin/orvessa-install-driver");

struct DriverRun {
    int exit_code = -1;
    QStringList lines;
};

DriverRun run_driver(const QString& url, const InstallLayout& layout) {
    DriverRun result;
    QProcess driver;
    driver.start(DRIVER, {url, layout.ZIP_TEMP_PATH, layout.INTERNAL_DIR});
    if (!driver.waitForFinished(120000))
        return result;
    result.exit_code = driver.exitCode();
    result.lines = QString::fromUtf8(driver.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    return result;
}

} // namespace

class TestArchiveEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    HttpsTestServer server;
    QString source;
    QString good_zip;
    QString corrupt_zip;
    QString clashing_zip;   // a file and a folder of one cleaned name
    QString empty_name_zip; // a file member with nothing left of its name

    void serve(const QString& package) {
        QVERIFY(server.control(QStringLiteral("reset"), "null"));
        QVERIFY(server.control(QStringLiteral("config"), "{\"etag_auto\": true}"));
        QVERIFY(server.control(QStringLiteral("config"),
                               QJsonDocument(QJsonObject{{QStringLiteral("file"), package}}).toJson()));
    }

private:
    // A run that failed with `message` and deleted the archive and its record.
    static void failed_and_deleted_the_package(const DriverRun& failed, const InstallLayout& layout,
                                               const QString& message) {
        QCOMPARE(failed.lines.last(), QStringLiteral("finished false ") + message);
        QVERIFY(failed.lines.contains(QStringLiteral("[LAUNCHER ERROR] ") + message));
        QVERIFY(!QFileInfo::exists(layout.ZIP_TEMP_PATH));
        QVERIFY(!QFileInfo::exists(layout.ZIP_META_PATH));
    }

    // The next run, served the good package, asks for it from its first byte without a validator
    // and installs it. Its first wave's later requests may go out after the first answer, with that
    // answer's tag; the deleted package's tag is never sent.
    void retry_downloads_the_good_package_again(const InstallLayout& layout) {
        serve(good_zip);
        const QString good_tag = QStringLiteral("\"good\"");
        QVERIFY(server.control(QStringLiteral("config"),
                               QJsonDocument(QJsonObject{{QStringLiteral("etag"), good_tag}}).toJson()));
        const DriverRun retried = run_driver(server.url(), layout);
        QCOMPARE(retried.exit_code, 0);
        const QJsonArray log = server.log();
        const auto from_zero = std::find_if(log.begin(), log.end(), [](const QJsonValue& request) {
            return request_header(request, QStringLiteral("Range")).startsWith(u"bytes=0-");
        });
        QVERIFY(from_zero != log.end());
        QCOMPARE(request_header(*from_zero, QStringLiteral("If-Range")), QString());
        for (const QJsonValue& request : log) {
            const QString validator = request_header(request, QStringLiteral("If-Range"));
            QVERIFY2(validator.isEmpty() || validator == good_tag, qPrintable(validator));
        }
        QCOMPARE(file_listing(layout.INTERNAL_DIR), file_listing(source));
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        const QString ca_dir = dir.filePath(QStringLiteral("ca"));
        QVERIFY(make_test_ca(ca_dir));
        qputenv("SSL_CERT_FILE", QFile::encodeName(ca_dir + QStringLiteral("/ca.pem")));
        for (const char* name :
             {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);

        // A package of some 30 MiB, so that the transfer takes two ranges.
        source = dir.filePath(QStringLiteral("source"));
        QVERIFY(QDir().mkpath(source + QStringLiteral("/models")));
        QVERIFY(write_package(source + QStringLiteral("/models/weights.bin"), 30 * 1048576, 7));
        QFile main(source + u'/' + main_executable_names().at(0));
        QVERIFY(main.open(QIODevice::WriteOnly) && main.write("#!/bin/sh\necho orvessa\n") > 0);
        main.close();
        good_zip = dir.filePath(QStringLiteral("good.zip"));
        QCOMPARE(QProcess::execute(QStringLiteral("python3"), {ZIPGEN, QStringLiteral("tree"),
                                                               QStringLiteral("stored"), source, good_zip}),
                 0);
        corrupt_zip = dir.filePath(QStringLiteral("corrupt.zip"));
        QCOMPARE(QProcess::execute(QStringLiteral("python3"),
                                   {ZIPGEN, QStringLiteral("bad"), QStringLiteral("crc"), corrupt_zip}),
                 0);
        clashing_zip = dir.filePath(QStringLiteral("clashing.zip"));
        QCOMPARE(QProcess::execute(QStringLiteral("python3"),
                                   {ZIPGEN, QStringLiteral("symlink"), QStringLiteral("/etc"), clashing_zip}),
                 0);
        empty_name_zip = dir.filePath(QStringLiteral("empty-name.zip"));
        QCOMPARE(
            QProcess::execute(QStringLiteral("python3"), {ZIPGEN, QStringLiteral("list"), empty_name_zip,
                                                          QStringLiteral("ok.txt"), QStringLiteral("../..")}),
            0);
        QVERIFY(server.start(ca_dir, good_zip));
    }

    void transfer_verification_extraction() {
        QTemporaryDir app;
        QVERIFY(app.isValid());
        const InstallLayout layout = layout_for(app.path());
        serve(good_zip);
        const DriverRun run = run_driver(server.url(), layout);
        QCOMPARE(run.exit_code, 0);
        QVERIFY(
            run.lines.contains(QStringLiteral("status Verificando integridad del archivo descargado...")));
        QVERIFY(
            run.lines.contains(QStringLiteral("[LAUNCHER SUCCESS] Instalación completada exitosamente.")));
        QCOMPARE(run.lines.last(), QStringLiteral("finished true Instalación completada exitosamente."));
        // Two ranges bring the package; the first wave's others asked past its end.
        const QJsonArray log = server.log();
        QCOMPARE(std::count_if(log.begin(), log.end(),
                               [](const QJsonValue& request) {
                                   return request.toObject().value(QStringLiteral("sent")).toInteger() > 0;
                               }),
                 2);
        QCOMPARE(file_listing(layout.INTERNAL_DIR), file_listing(source));
        QVERIFY(!QFileInfo::exists(layout.ZIP_TEMP_PATH));
        QVERIFY(!QFileInfo::exists(layout.ZIP_META_PATH));
    }

    void corrupted_download_starts_again_from_zero() {
        QTemporaryDir app;
        QVERIFY(app.isValid());
        const InstallLayout layout = layout_for(app.path());
        serve(corrupt_zip);
        const DriverRun failed = run_driver(server.url(), layout);
        QCOMPARE(failed.exit_code, 1);
        const QString message = QStringLiteral(
            "El archivo descargado quedó corrupto y no se pudo extraer (Miembro corrupto dentro del ZIP: "
            "data/broken.bin). Se eliminó para reintentar desde cero.");
        failed_and_deleted_the_package(failed, layout, message);

        // The next run asks for the package from its first byte, without a validator.
        retry_downloads_the_good_package_again(layout);
    }

    // A package whose names alone make it impossible to install is the package's fault: deleted
    // with its record, nothing written, and the retry downloads the package again from byte 0,
    // here the publisher's fixed one.
    void package_refused_by_its_names_is_downloaded_again_data() {
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("error");
        QTest::newRow("file and folder of one name")
            << clashing_zip
            << QStringLiteral("no se pudo crear la carpeta «link»: el paquete también la usa como archivo");
        QTest::newRow("empty cleaned name")
            << empty_name_zip << QStringLiteral("el miembro «../..» no tiene un nombre utilizable");
    }
    void package_refused_by_its_names_is_downloaded_again() {
        QFETCH(QString, package);
        QFETCH(QString, error);
        QTemporaryDir app;
        QVERIFY(app.isValid());
        const InstallLayout layout = layout_for(app.path());
        serve(package);
        const DriverRun failed = run_driver(server.url(), layout);
        QCOMPARE(failed.exit_code, 1);
        const QString message =
            QStringLiteral("Error inesperado al instalar los componentes: %1. Intenta de nuevo.").arg(error);
        failed_and_deleted_the_package(failed, layout, message);
        QVERIFY(!QFileInfo::exists(layout.INTERNAL_DIR));

        retry_downloads_the_good_package_again(layout);
    }
};

QTEST_GUILESS_MAIN(TestArchiveEndToEnd)
#include "tst_archive_end_to_end.moc"
