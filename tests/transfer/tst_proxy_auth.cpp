// Requests through a proxy that asks for Basic credentials (tinyproxy with BasicAuth): credentials
// in the proxy's address open the tunnel; without them every attempt fails with the proxy's demand
// (407) in the attempt's text.
#include "https_test_server.h"
#include "installer/download_thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orvessa;
using namespace orvessa::test;

namespace {

// Compared as the tail of a complete console line, so it has to match to the last character.
const QString ASKS = QStringLiteral("Conexión interrumpida: el proxy pide autenticación (HTTP 407)");

// What one worker left behind; `success` starts false, so a run whose finished signal never
// arrives counts as failed.
struct Run {
    bool success = false;
    QString message;
    QStringList console;
};

} // namespace

class TestProxyAuth : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString ca_dir, work_dir;
    HttpsTestServer server;
    RealPeer proxy;

    // The worker is handed no proxy: https_proxy must be in the environment, and `work_dir` must
    // exist, before this is called.
    Run run_worker() {
        Run run;
        DownloadThread worker(server.url(), work_dir + QStringLiteral("/Tamrel_Internal.zip"),
                              work_dir + QStringLiteral("/_runtime"));
        DownloadThread::TransferSettings settings;
        settings.stop_after_transfer = true;
        // Failing rows go through ten attempts, so a short wait keeps them quick.
        settings.retry_wait_ms = 20;
        worker.set_transfer_settings(settings);
        // With `this` as context the lambda runs on the test's thread, inside processEvents()
        // below, while the captured `run` is still alive.
        connect(&worker, &DownloadThread::finished_signal, this,
                [&run](bool success, const QString& message) {
                    run.success = success;
                    run.message = message;
                });
        StdoutCapture capture;
        worker.start();
        worker.wait(120000);
        QCoreApplication::processEvents(); // the queued finished signal
        run.console = capture.take();
        return run;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        ca_dir = dir.filePath(QStringLiteral("ca"));
        QVERIFY(make_test_ca(ca_dir));
        // Set before any worker runs, so that the client side accepts the certificate the server
        // presents from this test CA.
        qputenv("SSL_CERT_FILE", QFile::encodeName(ca_dir + QStringLiteral("/ca.pem")));
        const QString package = dir.filePath(QStringLiteral("package.zip"));
        QVERIFY(write_package(package, 3 * 1024 * 1024, 11));
        QVERIFY(server.start(ca_dir, package));
        QVERIFY(proxy.start({QStringLiteral("tinyproxy"), QStringLiteral("--work"),
                             dir.filePath(QStringLiteral("proxy")), QStringLiteral("--basic-auth"),
                             QStringLiteral("ana:s3creta")}));
        for (const char* name :
             {"HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
    }
    void cleanupTestCase() { qunsetenv("https_proxy"); }

    void basic_credentials_data() {
        QTest::addColumn<QString>("credentials");
        QTest::addColumn<bool>("success");
        QTest::newRow("in the proxy's address") << QStringLiteral("ana:s3creta@") << true;
        QTest::newRow("none") << QString() << false;
        // tinyproxy turns wrong credentials away with 401, not 407: a failed attempt like any other.
        QTest::newRow("wrong password") << QStringLiteral("ana:otra@") << false;
    }
    void basic_credentials() {
        QFETCH(QString, credentials);
        QFETCH(bool, success);
        work_dir = dir.filePath(QStringLiteral("app"));
        // The first row leaves a finished archive; the failing rows must not start with it in
        // place.
        QDir(work_dir).removeRecursively();
        QVERIFY(QDir().mkpath(work_dir));
        const QString address = QStringLiteral("http://") + credentials + QStringLiteral("127.0.0.1:") +
                                QString::number(proxy.port());
        qputenv("https_proxy", address.toUtf8());

        const Run run = run_worker();
        QVERIFY2(run.success == success, qPrintable(run.console.join(u'\n')));
        // No warning at all means that the first attempt already got through.
        if (success) {
            QVERIFY(!run.console.join(u'\n').contains(QStringLiteral("[LAUNCHER WARN]")));
            return;
        }
        // filter() matches substrings, so this counts one line per failed attempt, whatever the
        // reason.
        QCOMPARE(run.console.filter(QStringLiteral("[LAUNCHER WARN] Intento ")).size(), 10);
        // Only the row without credentials gets the 407 text checked below; wrong ones are refused
        // with another status.
        if (!credentials.isEmpty())
            return;
        QVERIFY2(run.console.contains(QStringLiteral("[LAUNCHER WARN] Intento 1/10 falló: ") + ASKS),
                 qPrintable(run.console.join(u'\n')));
        // The final message keeps the reason but drops the "Conexión interrumpida: " that the
        // attempt's line puts before it.
        QCOMPARE(run.message,
                 QStringLiteral("Error durante la descarga: el proxy pide autenticación (HTTP 407). "
                                "Verifica tu conexión e intenta de nuevo."));
    }
};

QTEST_GUILESS_MAIN(TestProxyAuth)
#include "tst_proxy_auth.moc"
