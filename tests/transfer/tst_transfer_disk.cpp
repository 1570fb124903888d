// The transfer on a real small disk (a tmpfs the test mounts): a disk that fills up during the
// transfer, and one where space is freed while the transfer retries.
#include "base/layout.h"
#include "https_test_server.h"
#include "installer/transfer/resume_record.h"
#include "installer/transfer/transfer.h"
#include "test_files.h"
#include "transfer_sizes.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace orvessa;
using namespace orvessa::test;
using namespace Qt::StringLiterals;

namespace {

// The transfer asks for TEST_SEGMENT_SIZE bytes at most: three ranges, two whole ones and a half. The
// disk has room for half the package: the first range and part of the others.
constexpr qint64 SEGMENT = TEST_SEGMENT_SIZE;
constexpr qint64 PACKAGE_SIZE = 2 * SEGMENT + SEGMENT / 2;
constexpr qint64 DISK_SIZE = 2 * PACKAGE_SIZE;
constexpr qint64 FREE_AT_START = PACKAGE_SIZE / 2;

struct Run {
    Status outcome;
    QStringList statuses;
    QStringList console;
};

// The bytes of a package of `size` that a request asked for: the first requests go out before the
// size is known, and ask past a smaller package's end.
qint64 range_span(const QJsonValue& request, qint64 size) {
    const auto [first, last] = range_bounds(request_header(request, u"Range"_s));
    return std::max<qint64>(0, std::min(last, size - 1) - first + 1);
}

} // namespace

class TestTransferDisk : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString disk, package;
    HttpsTestServer server;
    bool mounted = false;

    QString save_path() const { return disk + u"/Tamrel_Internal.zip"_s; }
    QString filler() const { return disk + u"/filler"_s; }

    // Fills the disk until FREE_AT_START bytes are left.
    void leave_free_space() {
        QStorageInfo storage(disk);
        const qint64 fill = storage.bytesAvailable() - FREE_AT_START;
        QVERIFY(fill > 0);
        QFile file(filler());
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray block(static_cast<int>(MiB), 'f');
        for (qint64 left = fill; left > 0; left -= block.size())
            QVERIFY(file.write(block.constData(), std::min<qint64>(left, block.size())) > 0);
    }

    Run transfer(const std::function<void(const QString&)>& on_status) {
        Run result;
        TransferSettings settings;
        settings.retry_wait_ms = 50;
        settings.segment_size = SEGMENT;
        TransferHooks hooks;
        hooks.status = [&](const QString& status) {
            result.statuses << status;
            if (on_status)
                on_status(status);
        };
        hooks.progress = [](const ProgressReport&) {};
        hooks.is_cancelled = [] { return false; };
        StdoutCapture capture;
        result.outcome =
            transfer_package({server.url(), save_path(), 0, std::nullopt, std::nullopt}, settings, hooks);
        result.console = capture.take();
        return result;
    }

    bool archive_is_prefix() const { return is_prefix_of(save_path(), package); }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        const QString ca_dir = dir.filePath(u"ca"_s);
        QVERIFY(make_test_ca(ca_dir));
        qputenv("SSL_CERT_FILE", QFile::encodeName(ca_dir + u"/ca.pem"_s));
        for (const char* name :
             {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        package = dir.filePath(u"package.bin"_s);
        QVERIFY(write_package(package, PACKAGE_SIZE, 3));
        QVERIFY(server.start(ca_dir, package));
        disk = dir.filePath(u"disk"_s);
        QVERIFY(QDir().mkpath(disk));
        QProcess mount;
        mount.start(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, QStringLiteral("size=%1").arg(DISK_SIZE),
                                 u"tmpfs"_s, disk});
        mounted = mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit &&
                  mount.exitCode() == 0;
        if (!mounted)
            QSKIP("could not mount a small tmpfs (needs root and mount permission): the small-disk cases "
                  "did not run");
    }

    void cleanupTestCase() {
        if (mounted)
            QProcess::execute(u"umount"_s, {u"-l"_s, disk});
    }

    void init() {
        for (const QString& name : QDir(disk).entryList(QDir::Files))
            QFile::remove(disk + u'/' + name);
        QVERIFY(server.control(u"reset"_s, "null"));
        leave_free_space();
    }

    void disk_full_ends_the_run_after_ten_attempts() {
        const Run run = transfer({});
        QVERIFY(!run.outcome.ok());
        QCOMPARE(run.outcome.failure().kind, FailureKind::other);
        const QString error = run.outcome.failure().message;
        QVERIFY2(error.startsWith(u"Error durante la descarga: no se pudo "_s), qPrintable(error));
        QVERIFY(error.endsWith(u". Verifica tu conexión e intenta de nuevo."_s));
        QVERIFY2(error.contains(u"No space left on device"_s), qPrintable(error));
        // Ten consecutive failed attempts end the run. A range that completes after the disk filled
        // (on a busy machine, the short last one into its side file) starts the count again, once
        // for each of the two later ranges at most: the last ten warnings count 1 to 10.
        const QStringList attempts = run.console.filter(u"[LAUNCHER WARN] Intento "_s);
        QVERIFY2(attempts.size() >= 10 && attempts.size() <= 12, qPrintable(attempts.join(u'\n')));
        for (int i = 0; i < 10; ++i)
            QVERIFY2(attempts.at(attempts.size() - 10 + i)
                         .startsWith(u"[LAUNCHER WARN] Intento %1/10 falló: "_s.arg(i + 1)),
                     qPrintable(attempts.join(u'\n')));
        QVERIFY(attempts.last().startsWith(u"[LAUNCHER WARN] Intento 10/10 falló: Conexión interrumpida: "_s));
        QCOMPARE(run.statuses.filter(u"Reconectando con el servidor... (Intento "_s).size(), attempts.size() - 1);
        // Said at once, when the first answer gave the size, not at the first failed write.
        const QStringList space = run.console.filter(u"[LAUNCHER WARN] Espacio insuficiente en el disco: "_s);
        QCOMPARE(space.size(), 1);
        const QString package_mb = QString::number(double(PACKAGE_SIZE) / MiB, 'f', 1);
        QVERIFY2(space.at(0).contains(u"faltan %1 MB del paquete y hay "_s.arg(package_mb)),
                 qPrintable(space.at(0)));
        QVERIFY(run.console.indexOf(space.at(0)) <
                run.console.indexOf(QRegularExpression(u".*Intento 1/10.*"_s)));
        QCOMPARE(
            run.statuses.filter(u"Espacio en disco insuficiente: se necesitan %1 MB y hay "_s.arg(package_mb))
                .size(),
            1);
        // What arrived stays for the next run: a prefix of the package, its record, and side files
        // holding the bytes of later ranges. Which range filled the disk is the network's choice: the
        // later ranges' side files may take all the room before the first range writes a byte.
        QVERIFY(QFile::exists(save_path()));
        QVERIFY(archive_is_prefix());
        qint64 kept = QFileInfo(save_path()).size();
        QFile meta(resume_record_path(save_path()));
        QVERIFY(meta.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(meta.readAll()).object().value(u"total_bytes"_s).toInteger(),
                 PACKAGE_SIZE);
        QFile source(package);
        QVERIFY(source.open(QIODevice::ReadOnly));
        for (const QString& name : QDir(disk).entryList({u"*.part"_s}, QDir::Files)) {
            QFile side(disk + u'/' + name);
            QVERIFY(side.open(QIODevice::ReadOnly));
            QVERIFY(source.seek(name.section(u'.', -2, -2).toLongLong()));
            QCOMPARE(side.readAll(), source.read(side.size()));
            kept += side.size();
        }
        QVERIFY2(kept >= FREE_AT_START / 2, qPrintable(QString::number(kept)));
    }

    void space_freed_at_the_first_retry_completes_the_package() {
        const Run run = transfer([this](const QString& status) {
            if (status.startsWith(u"Reconectando"_s))
                QFile::remove(filler());
        });
        QVERIFY2(run.outcome.ok(), qPrintable(run.console.join(u'\n')));
        QCOMPARE(file_sha256(save_path()), file_sha256(package));
        const int failures = static_cast<int>(run.console.filter(u"[LAUNCHER WARN] Intento "_s).size());
        QVERIFY(failures >= 1);
        // Only requests in flight when the disk filled can fail: at most three here (the first
        // range still arriving, the second and third beside it), and failing together they are one
        // attempt; after a failure one range goes at a time. What a failed request did not keep is
        // asked again, so the ranges asked add up to at most the package plus three segments.
        QVERIFY2(failures <= 3, qPrintable(run.console.join(u'\n')));
        qint64 asked = 0, sent = 0;
        const QJsonArray log = server.log();
        for (const QJsonValue& request : log) {
            asked += range_span(request, PACKAGE_SIZE);
            sent += request.toObject().value(u"sent"_s).toInteger();
        }
        qInfo() << "failed attempts" << failures << "bytes asked" << asked << "sent" << sent;
        QVERIFY(asked <= PACKAGE_SIZE + 3 * SEGMENT);
        QVERIFY(sent <= asked);
    }
};

QTEST_GUILESS_MAIN(TestTransferDisk)
#include "tst_transfer_disk.moc"
