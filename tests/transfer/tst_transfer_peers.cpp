// The transfer through real peers nobody here wrote: nginx over TLS (ranges, ETag, a replaced
// package), tinyproxy for the CONNECT tunnel, and a driver process killed at random moments.
#include "https_test_server.h"
#include "installer/transfer/transfer.h"
#include "test_files.h"
#include "transfer_sizes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <csignal>

using namespace orvessa::test;
using namespace Qt::StringLiterals;

namespace {

// The driver asks for TEST_SEGMENT_SIZE bytes at most: two ranges, the second a little over half a
// segment.
constexpr qint64 SEGMENT = TEST_SEGMENT_SIZE;
constexpr qint64 PACKAGE_SIZE = SEGMENT + SEGMENT / 2 + 4321;
// nginx's limit_rate for the servers with connection limits, in bytes per second and connection:
// about a fifteenth of a second for a range.
constexpr qint64 LIMITED_RATE = 30 * MiB;
// Kills at random moments, 20 to 400 ms after the start, need a package that twenty such runs cannot
// finish, and that each run adds whole 256 KiB blocks to: in the launcher's own 25 MiB segments (two
// ranges), from a server that sends 4 MiB a second on each connection. Twenty runs bring it to about
// two thirds (at 6 MiB a second, to 80-97 %, and now and then to its end before the twentieth kill).
constexpr qint64 KILLED_PACKAGE_SIZE = 40 * MiB + 4321;
constexpr qint64 SLOW_RATE = 4 * MiB;

struct DriverRun {
    int exit_code = -1;
    QStringList lines;
    bool has(const QString& text) const { return !lines.filter(text).isEmpty(); }
};

QString driver_path() {
    return QStringLiteral(ORVESSA_BINARY_DIR "/bin/orvessa-install-driver");
}

// nginx logs a request when its answer ends: with requests in parallel, sort them by range start.
QList<QJsonObject> by_range_start(QList<QJsonObject> log) {
    const auto start = [](const QJsonObject& request) {
        return range_bounds(request.value(u"range"_s).toString()).first;
    };
    std::stable_sort(log.begin(), log.end(),
                     [&](const QJsonObject& a, const QJsonObject& b) { return start(a) < start(b); });
    return log;
}

int count_connects(const QString& tinyproxy_log) {
    QFile file(tinyproxy_log);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return static_cast<int>(file.readAll().count("CONNECT 127.0.0.1:"));
}

} // namespace

class TestTransferPeers : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString ca_dir, root, package, app;
    RealPeer nginx, tinyproxy;

    QString url() const { return QStringLiteral("https://127.0.0.1:%1/package.zip").arg(nginx.port()); }
    QString save_path() const { return app + u"/Tamrel_Internal.zip"_s; }
    QString access_log() const { return dir.filePath(u"nginx/access.log"_s); }
    QString proxy_log() const { return dir.filePath(u"tinyproxy/tinyproxy.log"_s); }

    QProcessEnvironment base_environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "no_proxy",
                                 "NO_PROXY", "all_proxy", "ALL_PROXY", "SSL_CERT_DIR"})
            env.remove(QString::fromLatin1(name));
        env.insert(u"SSL_CERT_FILE"_s, ca_dir + u"/ca.pem"_s);
        return env;
    }

    // `first_alone`: the first request goes alone until its answer gives the size, for cases that
    // follow the requests one by one; by default the first ones go out together, as in the launcher.
    // `segment_size`: the most bytes a request asks for.
    DriverRun run_driver(const QString& target, const QProcessEnvironment& env, bool first_alone = false,
                         qint64 segment_size = SEGMENT) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{
            u"--transfer-only"_s, u"--segment-size"_s, QString::number(segment_size), target,
            save_path(),          app + u"/_runtime"_s};
        if (first_alone)
            arguments.prepend(u"--first-alone"_s);
        process.start(driver_path(), arguments);
        DriverRun run;
        if (!process.waitForFinished(120000))
            process.kill();
        process.waitForFinished();
        run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        if (run.exit_code != 0)
            qInfo().noquote() << run.lines.join(u'\n');
        return run;
    }

    void fresh_app_dir() {
        QDir(app).removeRecursively();
        QVERIFY(QDir().mkpath(app));
        // nginx keeps its log open (appending): empty it in place.
        QVERIFY(QFile(access_log()).resize(0));
    }

    // True when the archive on disk is a prefix of the package at `whole`.
    bool archive_is_prefix(const QString& whole) const {
        return !QFileInfo::exists(save_path()) || is_prefix_of(save_path(), whole);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        ca_dir = dir.filePath(u"ca"_s);
        QVERIFY(make_test_ca(ca_dir));
        root = dir.filePath(u"www"_s);
        QVERIFY(QDir().mkpath(root));
        package = root + u"/package.zip"_s;
        QVERIFY(write_package(package, PACKAGE_SIZE, 7));
        app = dir.filePath(u"app"_s);
        QVERIFY(nginx.start({u"nginx"_s, u"--cert"_s, ca_dir + u"/server.pem"_s, u"--key"_s,
                             ca_dir + u"/server.key"_s, u"--root"_s, root, u"--work"_s,
                             dir.filePath(u"nginx"_s)}));
        QVERIFY(tinyproxy.start({u"tinyproxy"_s, u"--work"_s, dir.filePath(u"tinyproxy"_s)}));
    }

    void init() { fresh_app_dir(); }

    void transfer_and_resume_from_nginx() {
        DriverRun run = run_driver(url(), base_environment(), true);
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(file_sha256(save_path()), file_sha256(package));
        QList<QJsonObject> log = by_range_start(read_json_lines(access_log()));
        QCOMPARE(log.size(), 2);
        QCOMPARE(log.at(0).value(u"range"_s).toString(), segment_from(0));
        QCOMPARE(log.at(0).value(u"if_range"_s).toString(), QString());
        QCOMPARE(log.at(1).value(u"range"_s).toString(), byte_range(SEGMENT, PACKAGE_SIZE - 1));
        const QString etag = log.at(1).value(u"if_range"_s).toString();
        QVERIFY2(etag.startsWith(u'"') && etag.endsWith(u'"'), qPrintable(etag));
        QCOMPARE(log.at(1).value(u"status"_s).toInt(), 206);

        // The launcher ended within the first range: the next run continues with the same tag, in two
        // ranges again.
        const qint64 held = SEGMENT / 4 + 7;
        static_assert(SEGMENT / 4 + 7 + SEGMENT < PACKAGE_SIZE);
        QFile archive(save_path());
        QVERIFY(archive.resize(held));
        QVERIFY(QFile(access_log()).resize(0));
        run = run_driver(url(), base_environment());
        QCOMPARE(run.exit_code, 0);
        log = by_range_start(read_json_lines(access_log()));
        QCOMPARE(log.size(), 2);
        QCOMPARE(log.at(0).value(u"range"_s).toString(), segment_from(held));
        QCOMPARE(log.at(0).value(u"if_range"_s).toString(), etag);
        QCOMPARE(file_sha256(save_path()), file_sha256(package));
    }

    void resume_after_the_package_was_replaced() {
        QCOMPARE(run_driver(url(), base_environment()).exit_code, 0);
        const qint64 held = SEGMENT / 8;
        QFile archive(save_path());
        QVERIFY(archive.resize(held));
        // A new package of the same size: nginx's tag (mtime and size) changes.
        const QString replacement = root + u"/replacement.tmp"_s;
        QVERIFY(write_package(replacement, PACKAGE_SIZE, 8));
        {
            QFile file(replacement);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(3600),
                                     QFileDevice::FileModificationTime));
        }
        QVERIFY(QFile::remove(package));
        QVERIFY(QFile::rename(replacement, package));
        QVERIFY(QFile(access_log()).resize(0));

        const DriverRun run = run_driver(url(), base_environment());
        QCOMPARE(run.exit_code, 0);
        QVERIFY(run.has(u"[LAUNCHER WARN] El archivo remoto cambió durante la descarga (ETag no coincide). "
                        "Reiniciando desde cero con el archivo nuevo."_s));
        QVERIFY(run.has(u"status El archivo se actualizó en el servidor. Reiniciando descarga..."_s));
        // The resume asked from the bytes held, its second range beside it. Either may reach nginx
        // first; nginx answers it the whole new package, and the other, no longer needed, may be
        // stopped before nginx has logged it (or before it was sent).
        QVERIFY(run.has(u"[LAUNCHER] Pidiendo tramo desde byte %1 "_s.arg(held)));
        const QStringList wave{segment_from(held), byte_range(held + SEGMENT, PACKAGE_SIZE - 1)};
        int whole = 0;
        for (const QJsonObject& request : read_json_lines(access_log())) {
            const QString range = request.value(u"range"_s).toString();
            const int status = request.value(u"status"_s).toInt();
            QVERIFY2(!wave.contains(range) || status != 206, qPrintable(range));
            whole += wave.contains(range) && status == 200 ? 1 : 0;
        }
        QVERIFY(whole >= 1);
        QCOMPARE(file_sha256(save_path()), file_sha256(package));
    }

    void proxy_data() {
        QTest::addColumn<QStringList>("environment"); // NAME=value; {proxy}: tinyproxy, {dead}: a closed port
        QTest::addColumn<bool>("tunnelled");
        QTest::newRow("https_proxy") << QStringList{u"https_proxy=http://{proxy}"_s} << true;
        QTest::newRow("HTTPS_PROXY") << QStringList{u"HTTPS_PROXY=http://{proxy}"_s} << true;
        QTest::newRow("without scheme") << QStringList{u"https_proxy={proxy}"_s} << true;
        QTest::newRow("lower case first")
            << QStringList{u"https_proxy=http://{proxy}"_s, u"HTTPS_PROXY=http://{dead}"_s} << true;
        QTest::newRow("no_proxy bypasses")
            << QStringList{u"https_proxy=http://{dead}"_s, u"no_proxy=localhost,127.0.0.1"_s} << false;
        QTest::newRow("NO_PROXY bypasses")
            << QStringList{u"HTTPS_PROXY=http://{dead}"_s, u"NO_PROXY=127.0.0.1"_s} << false;
        QTest::newRow("http_proxy and all_proxy are not used")
            << QStringList{u"http_proxy=http://{dead}"_s, u"all_proxy=http://{dead}"_s} << false;
    }
    void proxy() {
        QFETCH(QStringList, environment);
        QFETCH(bool, tunnelled);
        QProcessEnvironment env = base_environment();
        const int dead_port = 9; // the discard port: nothing listens there on loopback
        for (QString entry : environment) {
            entry.replace(u"{proxy}"_s, QStringLiteral("127.0.0.1:%1").arg(tinyproxy.port()));
            entry.replace(u"{dead}"_s, QStringLiteral("127.0.0.1:%1").arg(dead_port));
            env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        }
        const int connects_before = count_connects(proxy_log());
        const DriverRun run = run_driver(url(), env, true);
        QCOMPARE(run.exit_code, 0);
        QVERIFY(!run.has(u"[LAUNCHER WARN]"_s));
        QCOMPARE(file_sha256(save_path()), file_sha256(package));
        // Two segments: two tunnels, or none.
        QTRY_COMPARE(count_connects(proxy_log()) - connects_before, tunnelled ? 2 : 0);
        // Through the tunnel the server sees the same requests.
        const QList<QJsonObject> log = by_range_start(read_json_lines(access_log()));
        QCOMPARE(log.size(), 2);
        QCOMPARE(log.at(1).value(u"range"_s).toString(), byte_range(SEGMENT, PACKAGE_SIZE - 1));
    }

    // nginx's own per-client limits in front of a package of four ranges: the extra requests are
    // refused with 503 while the first range arrives; the run goes on with fewer in flight. A limit on the
    // request rate can also refuse a request that runs alone, when ranges end faster than the rate
    // allows: that one is a failed attempt like any lone refusal, so the row only bounds them.
    void nginx_connection_limits_data() {
        QTest::addColumn<QStringList>("limit");
        QTest::addColumn<int>("lone_refusals");
        QTest::newRow("limit_conn 2") << QStringList{u"--limit-conn"_s, u"2"_s} << 0;
        QTest::newRow("limit_conn 1") << QStringList{u"--limit-conn"_s, u"1"_s} << 0;
        QTest::newRow("limit_req 1r/s burst 1")
            << QStringList{u"--limit-req"_s, u"1r/s"_s, u"--limit-req-burst"_s, u"1"_s} << 3;
    }
    void nginx_connection_limits() {
        QFETCH(QStringList, limit);
        QFETCH(int, lone_refusals);
        const QString big = root + u"/big.zip"_s;
        if (!QFile::exists(big))
            QVERIFY(write_package(big, 4 * SEGMENT, 9));
        const QString work =
            dir.filePath(u"limited-%1"_s.arg(QString::fromUtf8(QTest::currentDataTag())).replace(u' ', u'-'));
        RealPeer limited;
        QVERIFY(limited.start(QStringList{u"nginx"_s, u"--cert"_s, ca_dir + u"/server.pem"_s, u"--key"_s,
                                          ca_dir + u"/server.key"_s, u"--root"_s, root, u"--work"_s, work,
                                          u"--limit-rate"_s, QString::number(LIMITED_RATE)} +
                              limit));
        const DriverRun run = run_driver(QStringLiteral("https://127.0.0.1:%1/big.zip").arg(limited.port()),
                                         base_environment());
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(file_sha256(save_path()), file_sha256(big));
        QVERIFY2(run.lines.filter(u"[LAUNCHER WARN] Intento"_s).size() <= lone_refusals,
                 qPrintable(run.lines.join(u'\n')));
        QCOMPARE(run.lines.filter(u"[LAUNCHER WARN] El servidor limita las conexiones simultáneas"_s).size(),
                 1);
        int refused = 0;
        QTRY_VERIFY(!read_json_lines(work + u"/access.log"_s).isEmpty());
        for (const QJsonObject& request : read_json_lines(work + u"/access.log"_s))
            refused += request.value(u"status"_s).toInt() == 503 ? 1 : 0;
        // The first wave can be refused all but one at once; after that, at most three more.
        QVERIFY2(refused >= 1 && refused <= orvessa::MAX_REQUESTS_IN_FLIGHT - 1 + 3 + lone_refusals,
                 qPrintable(QString::number(refused)));
    }

    void killed_at_random_moments() {
        // A slow server of its own, so that kills land all over the transfer.
        const QString killed = root + u"/killed.zip"_s;
        QVERIFY(write_package(killed, KILLED_PACKAGE_SIZE, 7));
        RealPeer slow;
        QVERIFY(slow.start({u"nginx"_s, u"--cert"_s, ca_dir + u"/server.pem"_s, u"--key"_s,
                            ca_dir + u"/server.key"_s, u"--root"_s, root, u"--work"_s,
                            dir.filePath(u"slow"_s), u"--limit-rate"_s, QString::number(SLOW_RATE)}));
        const QString slow_url = QStringLiteral("https://127.0.0.1:%1/killed.zip").arg(slow.port());
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo() << "kill schedule seed" << seed;
        QRandomGenerator random(seed);
        int kills = 0;
        bool finished = false;
        for (int round = 0; round < 60 && kills < 20 && !finished; ++round) {
            QProcess driver;
            driver.setProcessEnvironment(base_environment());
            driver.setStandardOutputFile(QProcess::nullDevice());
            driver.start(driver_path(),
                         {u"--transfer-only"_s, u"--segment-size"_s, QString::number(orvessa::SEGMENT_SIZE),
                          slow_url, save_path(), app + u"/_runtime"_s});
            QVERIFY(driver.waitForStarted());
            const int delay = random.bounded(20, 400);
            if (driver.waitForFinished(delay)) {
                finished = driver.exitCode() == 0;
                continue;
            }
            ::kill(static_cast<pid_t>(driver.processId()), SIGKILL);
            QVERIFY(driver.waitForFinished(10000));
            ++kills;
            QVERIFY2(archive_is_prefix(killed), qPrintable(QStringLiteral("after kill %1").arg(kills)));
        }
        QCOMPARE(kills, 20);
        const DriverRun last = run_driver(slow_url, base_environment(), false, orvessa::SEGMENT_SIZE);
        QCOMPARE(last.exit_code, 0);
        QCOMPARE(file_sha256(save_path()), file_sha256(killed));
        // Killed runs resumed with the tag rather than starting again.
        int resumed = 0;
        for (const QJsonObject& request : read_json_lines(dir.filePath(u"slow/access.log"_s)))
            resumed += request.value(u"if_range"_s).toString().isEmpty() ? 0 : 1;
        QVERIFY(resumed > 0);
    }
};

QTEST_GUILESS_MAIN(TestTransferPeers)
#include "tst_transfer_peers.moc"
