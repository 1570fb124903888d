// TLS sessions reused across the transfer's requests, each still on a connection of its own, seen
// from the server's side: nginx logs whether each request's handshake resumed a session.
#include "https_test_server.h"
#include "installer/transfer/https_get.h"
#include "test_files.h"
#include "transfer_sizes.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace orvessa;
using namespace orvessa::test;
using namespace Qt::StringLiterals;

namespace {

// Three ranges of TEST_SEGMENT_SIZE at most: the first alone, then two more.
constexpr qint64 PACKAGE_SIZE = 2 * TEST_SEGMENT_SIZE + 12345;

bool resumed(const QJsonObject& request) {
    return request.value(u"ssl_reused"_s).toString() == u"r"_s;
}

QString describe(const QList<QJsonObject>& log) {
    QStringList out;
    for (const QJsonObject& request : log)
        out.append(request.value(u"range"_s).toString() + u' ' + request.value(u"ssl_protocol"_s).toString() +
                   u' ' + request.value(u"ssl_reused"_s).toString());
    return out.join(u"; "_s);
}

} // namespace

class TestTransferTlsReuse : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString ca_dir, root, package;
    RealPeer tls13, tls12;

    QString log_of(const QString& peer) const { return dir.filePath(peer + u"/access.log"_s); }

    bool start_nginx(RealPeer& peer, const QString& name, const QStringList& extra) {
        return peer.start(QStringList{u"nginx"_s, u"--cert"_s, ca_dir + u"/server.pem"_s, u"--key"_s,
                                      ca_dir + u"/server.key"_s, u"--root"_s, root, u"--work"_s,
                                      dir.filePath(name)} +
                          extra);
    }

    // One small ranged GET, as the transfer sends them.
    static GetResult get(const QString& url, ConnectionShare* share) {
        GetHandlers handlers;
        handlers.on_head = [](const ResponseHead&) { return Status(); };
        handlers.on_block = [](const char*, qint64) { return Status(); };
        handlers.is_cancelled = [] { return false; };
        handlers.share = share;
        return https_get(url, {"Range: bytes=0-99", "Connection: close"}, ConnectionLimits{}, handlers);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        ca_dir = dir.filePath(u"ca"_s);
        QVERIFY(make_test_ca(ca_dir));
        root = dir.filePath(u"www"_s);
        QVERIFY(QDir().mkpath(root));
        package = root + u"/package.zip"_s;
        QVERIFY(write_package(package, PACKAGE_SIZE, 11));
        // TLS 1.3 resumes with the tickets the server sends; TLS 1.2 by session ID, which needs the
        // server's session cache, as download hosts have.
        QVERIFY(start_nginx(tls13, u"nginx13"_s, {u"--ssl-protocols"_s, u"TLSv1.3"_s}));
        QVERIFY(
            start_nginx(tls12, u"nginx12"_s, {u"--ssl-protocols"_s, u"TLSv1.2"_s, u"--ssl-session-cache"_s}));
        for (const char* name :
             {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY", "SSL_CERT_DIR"})
            qunsetenv(name);
        qputenv("SSL_CERT_FILE", QFile::encodeName(ca_dir + u"/ca.pem"_s));
    }

    void init() {
        // nginx keeps its logs open (appending): empty them in place.
        for (const QString& name : {u"nginx13"_s, u"nginx12"_s})
            QVERIFY(QFile(log_of(name)).resize(0));
    }

    void shared_sessions_resume_data() {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<bool>("shared");
        QTest::newRow("TLS 1.3, shared") << u"nginx13"_s << u"TLSv1.3"_s << true;
        QTest::newRow("TLS 1.2, shared") << u"nginx12"_s << u"TLSv1.2"_s << true;
        // Without a share every request is a stranger to the server: the log tells them apart.
        QTest::newRow("TLS 1.3, not shared") << u"nginx13"_s << u"TLSv1.3"_s << false;
    }

    void shared_sessions_resume() {
        QFETCH(QString, peer);
        QFETCH(QString, protocol);
        QFETCH(bool, shared);
        const int port = peer == u"nginx13"_s ? tls13.port() : tls12.port();
        const QString url = QStringLiteral("https://127.0.0.1:%1/package.zip").arg(port);
        ConnectionShare share;
        for (int i = 0; i < 3; ++i)
            QCOMPARE(get(url, shared ? &share : nullptr).kind, GetResult::Kind::completed);

        // nginx logs a request once its answer has gone out, which may be after the client is done.
        QTRY_COMPARE(read_json_lines(log_of(peer)).size(), 3);
        const QList<QJsonObject> log = read_json_lines(log_of(peer));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(log.at(i).value(u"ssl_protocol"_s).toString(), protocol);
            QVERIFY2(resumed(log.at(i)) == (shared && i > 0), qPrintable(describe(log)));
        }
    }

    // A whole transfer: the first request's handshake is a full one; the later ranges, each on a
    // connection of its own as always, resume that session. The two later ranges start at the same
    // moment and offer the same TLS 1.3 ticket; now and then the server answers one of them with a
    // full handshake (seen about once in twenty runs), so one resumption is what sharing shows here
    // (without a share none resumes, as above).
    void transfer_resumes_after_the_first_request_data() {
        QTest::addColumn<QString>("peer");
        QTest::newRow("TLS 1.3") << u"nginx13"_s;
        QTest::newRow("TLS 1.2") << u"nginx12"_s;
    }

    void transfer_resumes_after_the_first_request() {
        QFETCH(QString, peer);
        const int port = peer == u"nginx13"_s ? tls13.port() : tls12.port();
        const QString app = dir.filePath(u"app-"_s + peer);
        QVERIFY(QDir().mkpath(app));
        const QString save_path = app + u"/Tamrel_Internal.zip"_s;

        QProcess driver;
        driver.setProcessChannelMode(QProcess::MergedChannels);
        driver.start(QStringLiteral(ORVESSA_BINARY_DIR "/bin/orvessa-install-driver"),
                     QStringList{u"--transfer-only"_s, u"--first-alone"_s} + segment_size_arguments() +
                         QStringList{QStringLiteral("https://127.0.0.1:%1/package.zip").arg(port), save_path,
                                     app + u"/_runtime"_s});
        QVERIFY(driver.waitForFinished(120000));
        if (driver.exitCode() != 0)
            qWarning().noquote() << driver.readAll();
        QCOMPARE(driver.exitCode(), 0);
        QCOMPARE(file_sha256(save_path), file_sha256(package));

        QTRY_COMPARE(read_json_lines(log_of(peer)).size(), 3);
        const QList<QJsonObject> log = read_json_lines(log_of(peer));
        int resumed_later = 0;
        for (const QJsonObject& request : log) {
            QCOMPARE(request.value(u"status"_s).toInt(), 206);
            if (request.value(u"range"_s).toString().startsWith(u"bytes=0-"_s))
                QVERIFY2(!resumed(request), qPrintable(describe(log)));
            else if (resumed(request))
                ++resumed_later;
        }
        QVERIFY2(resumed_later >= 1, qPrintable(describe(log)));
    }
};

QTEST_GUILESS_MAIN(TestTransferTlsReuse)
#include "tst_transfer_tls_reuse.moc"
