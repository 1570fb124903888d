// The worker's resume decision and transfer loop against the loopback HTTPS test server: requests
// on the wire, the console log, the signals and the archive's bytes after each fault.
#include "https_test_server.h"
#include "installer/download_thread.h"
#include "installer/transfer/progress.h"
#include "installer/transfer/resume_record.h"
#include "installer/transfer/transfer_files.h"
#include "test_files.h"
#include "transfer_sizes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>

using namespace orvessa;
using namespace orvessa::test;
using namespace Qt::StringLiterals;

namespace {

// The transfers here ask for TEST_SEGMENT_SIZE bytes at most; the packages have the range counts of
// the launcher's in 25 MiB segments.
constexpr qint64 SEGMENT = TEST_SEGMENT_SIZE;
// The last range is half a segment, so a request for it has to end at BIG_SIZE - 1 and not at a
// segment boundary. Cases that expect three requests, or side files at SEGMENT and 2 * SEGMENT,
// rest on this 2.5 ratio.
constexpr qint64 BIG_SIZE = 2 * SEGMENT + SEGMENT / 2; // three ranges: two whole ones and a half
constexpr qint64 SMALL_SIZE = 3 * SEGMENT / 4 + 12345; // one range
// Where faults cut an answer: inside the small package's one range and past MIN_USEFUL_ANSWER, so
// that what came is a short answer to go on from, not a failed attempt.
constexpr qint64 CUT = 1000000;
// Ties the sizes to constants from two other headers at compile time. If MIN_USEFUL_ANSWER rose
// above CUT, each cut answer would turn into a failed attempt; if SMALL_SIZE reached SEGMENT, the
// small package would need a second range and the request counts in the tables would be off.
static_assert(CUT >= MIN_USEFUL_ANSWER && CUT < SMALL_SIZE && SMALL_SIZE < SEGMENT);

// Compared as a whole with the header the server logged, so a change to the string the worker
// sends has to be made here too.
const QString USER_AGENT = QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                                          "(KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36");
// Serves both as expected text and as a marker: resume_decision compares a row's warning with this
// constant to decide whether the line must be present or absent.
const QString NO_TAG_WARNING =
    QStringLiteral("[LAUNCHER WARN] No hay ETag de la descarga previa. Descartando ZIP parcial y "
                   "reiniciando desde cero por seguridad.");

// One progress_signal as it was delivered. run_worker fills it by position from the signal's
// arguments, so the order of the fields has to stay percent, downloaded, total, speed, eta;
// swapping two of the doubles would still compile.
struct Progress {
    int percent;
    double downloaded_mb, total_mb, speed_mbs;
    QString eta;
};

// What one run left behind, filled by run_worker. The slots write to it in the test's own thread,
// so a `during` callback can read it without a lock while the worker is still going.
struct Run {
    // A count and not a flag, so that a run which reports its end twice is told apart from one
    // that reports it once.
    int finished_count = 0;
    bool success = false;
    QString message;
    QStringList statuses;
    QList<Progress> progress;
    // Filled once the worker has ended. A `during` callback sees it empty, which is why callbacks
    // watch the statuses or the files on disk instead.
    QStringList console;
    // Wall time from just before the start to the end of the capture, the waits between attempts
    // included; the timing checks compare their limits with it.
    qint64 elapsed_ms = 0;

    // Matches the start of a line, so a shorter prefix counts more: "[LAUNCHER WARN] Intento "
    // counts attempt lines of any number, while "[LAUNCHER WARN]" also counts the limit and
    // changed-package warnings.
    int count_console(const QString& prefix) const {
        int n = 0;
        for (const QString& line : console)
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }
    // Looks for the text anywhere in one line, so a caller may leave out the prefix. A text spread
    // over two lines is not found.
    bool console_has(const QString& text) const {
        for (const QString& line : console) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
};

// `text` (a fault list or a configuration in JSON) with %1, %2, ... replaced by the numbers given.
QByteArray json(const char* text, std::initializer_list<qint64> numbers) {
    // QString::arg fills the lowest-numbered marker still left, in all its places. With {CUT,
    // SEGMENT} the first pass puts 1000000 at %1 and the second puts SEGMENT at %2, so the numbers
    // have to come in marker order.
    QString out = QString::fromUtf8(text);
    for (const qint64 number : numbers)
        out = out.arg(number);
    return out.toUtf8();
}

// Megabytes as the log and the statuses write them.
QString mb(qint64 bytes, int decimals = 2) {
    // Divides by MiB and not by a million, and formats with format_fixed, so that expected texts
    // are rounded in one way throughout.
    return format_fixed(double(bytes) / MiB, decimals);
}

// The waits a run asks for, as the transfer reports them (from the worker's or a request's thread).
class WaitsAsked {
public:
    // Installs a callback that holds `this`, so the WaitsAsked object has to outlive every run
    // started with these settings. An on_wait already set is replaced.
    void record_from(DownloadThread::TransferSettings& settings) {
        settings.on_wait = [this](Millis wait) {
            QMutexLocker locked(&lock);
            asked << wait.count();
        };
    }
    // Returns a copy made under the lock, so the caller can walk through it while another thread
    // might still add a wait.
    QList<qint64> waits() {
        QMutexLocker locked(&lock);
        return asked;
    }

private:
    // Guards `asked`, which a transfer thread appends to and the test's thread reads.
    QMutex lock;
    QList<qint64> asked;
};

// Only the headers the worker is meant to send, by name, in any order.
QStringList header_names(const QJsonValue& request) {
    // Names are lowered because HTTP header names have no case, and sorted so that a plain list
    // comparison does not depend on the order of sending. A header too many makes the comparison
    // fail just as a missing one does.
    QStringList names;
    for (const auto& pair : request_headers(request))
        names << pair.first.toLower();
    names.sort();
    return names;
}

} // namespace

class TestTransferServer : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Holds ca.pem, which SSL_CERT_FILE points at for the whole class except while trust_store
    // changes it.
    QString ca_dir;
    QString big_package;   // BIG_SIZE: three segments
    QString small_package; // SMALL_SIZE: one segment
    // Shared by the cases, with its log and faults cleared between them by the "reset" command;
    // trust_store starts a second server because it needs another certificate.
    HttpsTestServer server;

    // The one directory a run writes to: archive, record, side files and the _runtime folder. It
    // lies beside the packages and not above them, so emptying it leaves those alone.
    QString work_dir;
    QString save_path() const { return work_dir + QStringLiteral("/Tamrel_Internal.zip"); }
    // The suffix goes after the whole archive name, giving Tamrel_Internal.zip.meta.json. It has
    // to be the path the worker itself uses, or planted records would go unread and the resume
    // cases would start from byte 0.
    QString meta_path() const { return save_path() + QStringLiteral(".meta.json"); }

    // Base settings that the cases copy and then alter one by one; a case that does not touch a
    // field gets the values set here.
    DownloadThread::TransferSettings quick() const {
        DownloadThread::TransferSettings settings;
        // Ends the run with the archive still at save_path(), where the cases hash it. With false
        // the archive phase follows, unpacks the file and removes it together with its record.
        settings.stop_after_transfer = true;
        // Keeps failing runs short: ten failed attempts have nine waits between them, about 180 ms
        // here against 18 seconds with the product's two-second wait.
        settings.retry_wait_ms = 20;
        settings.segment_size = SEGMENT;
        // These cases follow the requests one by one: the first goes alone, as after any failed
        // attempt. The first wave has cases of its own (first_wave).
        settings.first_wave = false;
        return settings;
    }

    // Runs one worker from start to end and returns what it reported. It blocks the caller but
    // keeps the event loop turning; `during`, when given, is called in the test's thread on each
    // turn, so it may cancel the worker or change files while the transfer goes on.
    Run run_worker(const QString& url, const DownloadThread::TransferSettings& settings,
                   const std::function<void(DownloadThread&, const Run&)>& during = {}) {
        Run run;
        DownloadThread worker(url, save_path(), work_dir + QStringLiteral("/_runtime"));
        worker.set_transfer_settings(settings);
        // Receiver for the connections below. It belongs to the test's thread, so signals emitted
        // on the worker's thread are queued and run here, without races on `run`. Being declared
        // after the worker, it is destroyed first, which cuts the connections before `run` can go
        // out of reach.
        QObject context;
        connect(&worker, &DownloadThread::progress_signal, &context,
                [&run](int percent, double downloaded, double total, double speed, const QString& eta) {
                    run.progress.append({percent, downloaded, total, speed, eta});
                });
        connect(&worker, &DownloadThread::status_signal, &context,
                [&run](const QString& message) { run.statuses << message; });
        connect(&worker, &DownloadThread::finished_signal, &context,
                [&run](bool success, const QString& message) {
                    ++run.finished_count;
                    run.success = success;
                    run.message = message;
                });
        QElapsedTimer timer;
        timer.start();
        {
            // The braces end the capture before the log is printed below and before the caller's
            // checks write their own messages, so neither ends up in the captured text.
            StdoutCapture capture;
            worker.start();
            // Both conditions are needed: the thread can end while its finished_signal still waits
            // in this thread's event queue, and the signal can arrive while the thread is still
            // unwinding.
            while (!worker.isFinished() || run.finished_count == 0) {
                // Delivers the queued signals for at most 20 ms a turn, so `during` gets its
                // chance often even when progress signals pour in.
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                if (during)
                    during(worker, run);
                // Stops polling after two minutes, so that a run whose finished_signal never comes
                // ends as a finished_count of 0 and not as an endless loop. The thread is still
                // joined below.
                if (timer.elapsed() > 120000)
                    break;
            }
            worker.wait();
            // Delivers what was queued between the last turn of the loop and the end of the
            // thread. Without this a second finished_signal, or late statuses, would be lost and
            // the counts would look right when they are not.
            QCoreApplication::processEvents();
            run.console = capture.take();
        }
        run.elapsed_ms = timer.elapsed();
        // An aid for reading a failed case and not a check: the log is printed for any run that
        // did not succeed, including those where the case expects the failure.
        if (run.finished_count != 1 || !run.success)
            qInfo().noquote() << run.console.join(u'\n');
        return run;
    }

    void reset_work_dir() {
        QDir(work_dir).removeRecursively();
        QVERIFY(QDir().mkpath(work_dir));
        // The reset comes before the configuration, so that faults, settings and log entries of
        // the previous case cannot reach this one.
        QVERIFY(server.control(QStringLiteral("reset"), "null"));
        // Lets the server tag its answers by default. A case that has to know the tag beforehand
        // sets "etag" itself.
        QVERIFY(server.control(QStringLiteral("config"), "{\"etag_auto\": true}"));
    }

    // Changes which file the server hands out, without restarting it. The path goes through
    // QJsonDocument so that quotes or backslashes in it are escaped. As in the other helpers, a
    // failed QVERIFY leaves only the helper; the case goes on, marked as failed.
    void use_package(const QString& package) {
        QVERIFY(server.control(QStringLiteral("config"),
                               QJsonDocument(QJsonObject{{QStringLiteral("file"), package}}).toJson()));
    }

    // Puts the first `bytes` bytes of a package at save_path(), as an interrupted run would leave
    // them. A package shorter than that fails the QCOMPARE. Both files close on return, so the
    // data is on disk before a worker starts.
    void write_prefix(const QString& package, qint64 bytes) {
        QFile in(package);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QFile out(save_path());
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(out.write(in.read(bytes)), bytes);
    }

    // Names of the side files without their directory. An empty list after a run means every side
    // file was merged or dropped.
    QStringList side_files() const { return QDir(work_dir).entryList({u"*.part"_s}, QDir::Files); }

    // Takes raw bytes and not fields, so that a case can plant a record that is cut short, of the
    // wrong type or not JSON at all.
    void write_record(const QByteArray& bytes) {
        QFile out(meta_path());
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        ca_dir = dir.filePath(QStringLiteral("ca"));
        // The authority comes first: both the environment variable below and the server's start
        // need its files.
        QVERIFY(make_test_ca(ca_dir));
        // Makes the worker trust the test authority; without it no TLS handshake with the loopback
        // server would succeed. trust_store sets this same value again after its own run.
        qputenv("SSL_CERT_FILE", QFile::encodeName(ca_dir + QStringLiteral("/ca.pem")));
        // libcurl reads these variables, some in both spellings. A proxy set on the machine
        // running the tests would draw the loopback requests away from the test server.
        for (const char* name :
             {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        big_package = dir.filePath(QStringLiteral("big.bin"));
        small_package = dir.filePath(QStringLiteral("small.bin"));
        // The differing last arguments are meant to give packages of different content.
        // changed_package_restarts_from_zero needs that: its hash check proves a restart only if
        // the old bytes are wrong for the new package.
        QVERIFY(write_package(big_package, BIG_SIZE, 1));
        QVERIFY(write_package(small_package, SMALL_SIZE, 2));
        QVERIFY(server.start(ca_dir, big_package));
        // Has to be set in here, before the first init(), since init() removes work_dir with
        // everything in it and then makes it again.
        work_dir = dir.filePath(QStringLiteral("app"));
    }

    // Runs before each case and before each row of a data-driven one, so rows do not see each
    // other's files, faults or log. If a check in here fails, Qt Test does not run the case.
    void init() { reset_work_dir(); }

    // A fresh package's first requests go out together, before any answer gives the size. Ranges
    // past a smaller package's end are forgotten; a refusal of the wave is a connection limit when
    // the server let another request of it in, and one outage (one failed attempt) when it let none.
    void first_wave_data() {
        QTest::addColumn<bool>("big");
        QTest::addColumn<int>("in_flight");
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArray>("faults");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<bool>("limit_warned");
        QTest::addColumn<int>("requests"); // at most
        const auto each = [](const QByteArray& fault, int times) {
            QByteArrayList list;
            for (int i = 0; i < times; ++i)
                list << fault;
            return "[" + list.join(',') + "]";
        };
        QTest::newRow("big package: three ranges past the end")
            << true << 6 << QByteArray() << QByteArray("[]") << 0 << false << 6;
        QTest::newRow("small package: five ranges past the end")
            << false << 6 << QByteArray() << QByteArray("[]") << 0 << false << 6;
        QTest::newRow("every request refused: one failed attempt")
            << false << 6 << QByteArray() << each("{\"kind\": \"status\", \"code\": 503}", 6) << 1 << false
            << 7;
        // Every answer takes half a second to begin, so that the wave's other requests meet the
        // first one still open however fast loopback carries a range, on a busy machine too.
        QTest::newRow("one connection at a time: a limit, no failed attempt")
            << true << 3
            << QByteArray("{\"limit\": {\"max_connections\": 1}, \"standing_fault\": {\"head_delay\": 0.5}}")
            << QByteArray("[]") << 0 << true << 9;
        QTest::newRow("the server ignores ranges: one whole body")
            << false << 6 << QByteArray() << each("{\"kind\": \"ignore_range\"}", 6) << 0 << false << 6;
        QTest::newRow("a page for every request: one failed attempt")
            << false << 6 << QByteArray() << each("{\"kind\": \"page\"}", 6) << 1 << false << 7;
    }
    void first_wave() {
        QFETCH(bool, big);
        QFETCH(int, in_flight);
        QFETCH(QByteArray, config);
        QFETCH(QByteArray, faults);
        QFETCH(int, attempts);
        QFETCH(bool, limit_warned);
        QFETCH(int, requests);
        const QString package = big ? big_package : small_package;
        use_package(package);
        // Answers to the previous row's stopped requests may still be ending on the server, and
        // one of them would take a limited server's only place.
        QTRY_COMPARE(server.active(), 0);
        if (!config.isEmpty())
            QVERIFY(server.control(u"config"_s, config));
        QVERIFY(server.control(u"faults"_s, faults));
        DownloadThread::TransferSettings settings = quick();
        settings.first_wave = true;
        settings.requests_in_flight = in_flight;
        const Run run = run_worker(server.url(), settings);
        QVERIFY(run.success);
        QCOMPARE(file_sha256(save_path()), file_sha256(package));
        QCOMPARE(run.count_console(u"[LAUNCHER WARN] Intento "_s), attempts);
        QCOMPARE(run.count_console(u"[LAUNCHER WARN] El servidor limita las conexiones simultáneas"_s),
                 limit_warned ? 1 : 0);
        QVERIFY(!run.console_has(u"El archivo remoto cambió"_s));
        QVERIFY(side_files().isEmpty());

        // The wave: every request went out before the first answer was read, asking consecutive
        // segments from byte 0, none cut to a size not yet known. A request of it that the run
        // no longer needed may not have reached the server before the run ended.
        const int first_answer = run.console.indexOf(
            QRegularExpression(QStringLiteral("^\\[LAUNCHER\\] Servidor respondió HTTP .*")));
        QVERIFY(first_answer > 0);
        QCOMPARE(run.console.mid(0, first_answer).filter(u"[LAUNCHER] Pidiendo tramo desde byte "_s).size(),
                 in_flight - 1);
        QStringList wave;
        for (int i = 0; i < in_flight; ++i)
            wave << segment_from(i * SEGMENT);
        const QJsonArray log = server.log();
        QVERIFY2(log.size() <= requests, qPrintable(QString::number(log.size())));
        for (const QJsonValue& request : log) {
            if (request_header(request, u"If-Range"_s).isEmpty())
                QVERIFY2(wave.contains(request_header(request, u"Range"_s)),
                         qPrintable(request_header(request, u"Range"_s)));
        }
        // Until an answer comes, the status says the run is connecting, not downloading.
        QCOMPARE(run.statuses.value(0), u"Conectando con el servidor de descargas..."_s);
    }

    void segmented_fetch() {
        use_package(big_package);
        const Run run = run_worker(server.url(), quick());
        QCOMPARE(run.finished_count, 1);
        QVERIFY(run.success);
        QCOMPARE(file_sha256(save_path()), file_sha256(big_package));

        // The first request goes alone; the other two go together, in any order.
        QJsonArray log = server.log();
        QCOMPARE(log.size(), 3);
        QList<QJsonValue> sorted(log.begin(), log.end());
        std::sort(sorted.begin() + 1, sorted.end(), [](const QJsonValue& a, const QJsonValue& b) {
            return request_header(a, u"Range"_s).size() < request_header(b, u"Range"_s).size() ||
                   (request_header(a, u"Range"_s).size() == request_header(b, u"Range"_s).size() &&
                    request_header(a, u"Range"_s) < request_header(b, u"Range"_s));
        });
        const QStringList ranges{byte_range(0, SEGMENT - 1), byte_range(SEGMENT, 2 * SEGMENT - 1),
                                 byte_range(2 * SEGMENT, BIG_SIZE - 1)};
        QString etag;
        for (int i = 0; i < 3; ++i) {
            const QJsonObject request = sorted.at(i).toObject();
            QCOMPARE(request.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
            QCOMPARE(request.value(QStringLiteral("version")).toString(), QStringLiteral("HTTP/1.1"));
            QStringList expected{u"accept-encoding"_s, u"connection"_s, u"host"_s, u"range"_s,
                                 u"user-agent"_s};
            if (i > 0)
                expected << u"if-range"_s;
            expected.sort();
            QCOMPARE(header_names(request), expected);
            QCOMPARE(request_header(request, u"User-Agent"_s), USER_AGENT);
            QCOMPARE(request_header(request, u"Range"_s), ranges.at(i));
            QCOMPARE(request_header(request, u"Accept-Encoding"_s), u"identity"_s);
            QCOMPARE(request_header(request, u"Connection"_s), u"close"_s);
            QCOMPARE(request_header(request, u"Host"_s), QStringLiteral("127.0.0.1:%1").arg(server.port()));
            if (i > 0)
                QCOMPARE(request_header(request, u"If-Range"_s), etag);
            if (i == 0) {
                // The tag the server sent, as the record keeps it.
                const QJsonObject record = QJsonDocument::fromJson([this] {
                                               QFile f(meta_path());
                                               f.open(QIODevice::ReadOnly);
                                               return f.readAll();
                                           }())
                                               .object();
                etag = record.value(u"etag"_s).toString();
                QVERIFY(etag.startsWith(u'"'));
            }
        }
        QFile record(meta_path());
        QVERIFY(record.open(QIODevice::ReadOnly));
        QCOMPARE(record.readAll(), encode_resume_record(server.url(), BIG_SIZE, etag));
        QVERIFY(side_files().isEmpty());

        // The later ranges start together beside the first one's tail (or just after its end, on a
        // busy machine): their status and log line speak of the bytes held then, at most the first
        // range, never of the range's own first byte (4.0 MB for the third).
        QCOMPARE(run.statuses.size(), 3);
        QCOMPARE(run.statuses.at(0), u"Conectando con el servidor de descargas..."_s);
        const QRegularExpression held(u"^Descargando \\((\\d+\\.\\d) MB\\)\\.\\.\\.$"_s);
        QStringList held_mb;
        for (const QString& status : run.statuses.mid(1)) {
            const QRegularExpressionMatch match = held.match(status);
            QVERIFY2(match.hasMatch(), qPrintable(status));
            QVERIFY2(match.captured(1).toDouble() <= double(SEGMENT) / MiB, qPrintable(status));
            held_mb << match.captured(1);
        }
        // Each request logs its own lines; the first answer comes before the other requests.
        const QString answer =
            u"[LAUNCHER] Servidor respondió HTTP 206. Tamaño total: %1 MB"_s.arg(mb(BIG_SIZE));
        const QStringList lines = run.console.filter(u"[LAUNCHER] "_s);
        QCOMPARE(lines.mid(0, 2),
                 (QStringList{u"[LAUNCHER] Conectando a "_s + server.url() + u"..."_s, answer}));
        QStringList rest = lines.mid(2);
        rest.sort();
        const QString asking = u"[LAUNCHER] Pidiendo tramo desde byte %1 (%2 MB)..."_s;
        QCOMPARE(rest, (QStringList{asking.arg(SEGMENT).arg(held_mb.at(0)),
                                    asking.arg(2 * SEGMENT).arg(held_mb.at(1)), answer, answer}));
        int last_percent = 0;
        for (const Progress& p : run.progress) {
            QVERIFY(p.percent >= last_percent && p.percent <= 99);
            QCOMPARE(p.total_mb, double(BIG_SIZE) / MiB);
            QVERIFY(p.speed_mbs >= 0);
            last_percent = p.percent;
        }
    }

    void faults_data() {
        QTest::addColumn<QByteArray>("faults");
        QTest::addColumn<int>("warnings");         // "[LAUNCHER WARN] Intento" lines
        QTest::addColumn<bool>("restart");         // the changed-package warning
        QTest::addColumn<int>("requests");         // requests the server saw (-1: not checked)
        QTest::addColumn<QString>("second_range"); // Range of the second request ("": not checked)
        QTest::addColumn<QString>("warning_text"); // part of the first WARN line

        // Range after an attempt that left neither bytes nor a size: from the start, a whole
        // segment long.
        const QString from_0 = segment_from(0);
        // Range after a useful short answer: it starts at the first missing byte and ends at the
        // package's last one, since the first answer already told the size.
        const QString after_cut = byte_range(CUT, SMALL_SIZE - 1);
        QTest::newRow("ignores ranges")
            << QByteArray("[{\"kind\": \"ignore_range\"}]") << 0 << false << 1 << QString() << QString();
        // The second answer is the whole package although byte 1000000 onwards was asked. With the
        // same tag and size its first CUT bytes are skipped and the rest is appended, so there is
        // no restart and no warning.
        QTest::newRow("closes mid-body, then ignores ranges")
            << json("[{\"kind\": \"close_mid_body\", \"after\": %1}, {\"kind\": \"ignore_range\"}]", {CUT})
            << 0 << false << 2 << after_cut << QString();
        // CUT bytes are enough to count as a useful answer, so the run asks for the rest at once:
        // two requests and no failed attempt.
        QTest::newRow("closes mid-body") << json("[{\"kind\": \"close_mid_body\", \"after\": %1}]", {CUT})
                                         << 0 << false << 2 << after_cut << QString();
        // A reset counts as a failed attempt, unlike an orderly close after the same number of
        // bytes. The second range is not checked, because a reset may discard bytes that had
        // arrived but were not yet read.
        QTest::newRow("connection reset") << json("[{\"kind\": \"reset_mid_body\", \"after\": %1}]", {CUT})
                                          << 1 << false << 2 << QString() << u"Conexión interrumpida: "_s;
        QTest::newRow("5xx twice")
            << QByteArray("[{\"kind\": \"status\", \"code\": 503}, {\"kind\": \"status\", \"code\": 500}]")
            << 2 << false << 3 << from_0 << u"HTTP 503"_s;
        QTest::newRow("416") << QByteArray("[{\"kind\": \"status\", \"code\": 416}]") << 1 << false << 2
                             << QString() << u"HTTP 416"_s;
        // A total given as a star leaves the size unknown, and the worker does not go on without
        // one: the attempt fails and the same first range is asked again.
        QTest::newRow("total is a star")
            << QByteArray("[{\"kind\": \"content_range\", \"value\": \"bytes 0-9/*\"}]") << 1 << false << 2
            << from_0 << u"bytes 0-9/*"_s;
        // The answer claims to end at byte 9 although the package goes on and bytes 0 to SEGMENT -
        // 1 were asked. The warning has to name the range that was asked.
        QTest::newRow("range ends short of the asked end")
            << json("[{\"kind\": \"content_range\", \"value\": \"bytes 0-9/%1\"}]", {SMALL_SIZE}) << 1
            << false << 2 << from_0 << u"se pidió 0-%1"_s.arg(SEGMENT - 1);
        // A Content-Range without its total is accepted here: the length of the answer gives the
        // size, and one request is enough.
        QTest::newRow("no slash: size from the length")
            << json("[{\"kind\": \"content_range\", \"value\": \"bytes 0-%1\"}]", {SMALL_SIZE - 1}) << 0
            << false << 1 << QString() << QString();
        // The header says the bytes begin somewhere else than asked. Writing them at the asked
        // position would shift the archive's content, so the answer is refused before anything is
        // kept and the next request starts from 0 again.
        QTest::newRow("wrong start") << QByteArray("[{\"kind\": \"wrong_start\", \"offset\": 7}]") << 1
                                     << false << 2 << from_0 << u"otro tramo"_s;
        // The same refusal with CUT bytes already held: they stay, the attempt counts as failed
        // and a third request fetches the rest.
        QTest::newRow("wrong start after resume")
            << json("[{\"kind\": \"close_mid_body\", \"after\": %1}, {\"kind\": \"wrong_start\", "
                    "\"offset\": 1}]",
                    {CUT})
            << 1 << false << 3 << after_cut << u"otro tramo"_s;
        // Three hops and the final answer make four logged requests within a single attempt. "r2"
        // has no leading slash and is resolved against the address that sent it.
        QTest::newRow("redirect chain")
            << QByteArray("[{\"kind\": \"redirect\", \"code\": 301, \"location\": \"/r1\"}, {\"kind\": "
                          "\"redirect\", \"code\": 307, \"location\": \"r2\"}, {\"kind\": \"redirect\", "
                          "\"code\": 308, \"location\": \"/r3\"}]")
            << 0 << false << 4 << QString() << QString();
        QTest::newRow("redirect without location")
            << QByteArray("[{\"kind\": \"redirect\", \"code\": 302, \"location\": null}]") << 1 << false << 2
            << QString() << u"sin ubicación"_s;
        // The hop to plain http is refused without being followed: both logged requests are at the
        // test server, the second being the next attempt.
        QTest::newRow("redirect to http")
            << QByteArray("[{\"kind\": \"redirect\", \"code\": 302, \"location\": \"http://127.0.0.1:9/x\"}]")
            << 1 << false << 2 << QString() << u"https"_s;
        // All five faults are used up by the first attempt, whose hops lead back to /loop again
        // and again. The sixth request is the second attempt, which meets no fault and succeeds.
        QTest::newRow("redirect loop")
            << QByteArray("[{\"kind\": \"redirect\", \"location\": \"/loop\"}, {\"kind\": \"redirect\", "
                          "\"location\": \"/loop\"}, {\"kind\": \"redirect\", \"location\": \"/loop\"}, "
                          "{\"kind\": \"redirect\", \"location\": \"/loop\"}, {\"kind\": \"redirect\", "
                          "\"location\": \"/loop\"}]")
            << 1 << false << 6 << QString() << u"bucle"_s;
        QTest::newRow("no length, body ends normally")
            << QByteArray("[{\"kind\": \"no_length\"}]") << 0 << false << 1 << QString() << QString();
        // A chunked body has an end mark of its own, so its absence shows that the body was cut
        // even though no length was announced. The attempt fails although bytes had arrived.
        QTest::newRow("chunked body cut short")
            << QByteArray("[{\"kind\": \"chunked_cut\", \"after\": 500000}]") << 1 << false << 2 << QString()
            << u"Conexión interrumpida: "_s;
        // Good headers with no body behind them bring the transfer no further. Counting them as a
        // failed attempt is what keeps a server that goes on doing so from holding the run for
        // ever.
        QTest::newRow("empty 206") << QByteArray("[{\"kind\": \"empty_206\"}]") << 1 << false << 2 << from_0
                                   << u"sin datos"_s;
        QTest::newRow("empty 200") << QByteArray("[{\"kind\": \"empty_200\"}]") << 1 << false << 2 << from_0
                                   << u"sin datos"_s;
        QTest::newRow("lower-case and duplicated headers")
            << json("[{\"kind\": \"close_mid_body\", \"after\": %1}, {\"kind\": \"duplicate_headers\"}]",
                    {CUT})
            << 0 << false << 2 << after_cut << QString();
    }
    void faults() {
        QFETCH(QByteArray, faults);
        QFETCH(int, warnings);
        QFETCH(bool, restart);
        QFETCH(int, requests);
        QFETCH(QString, second_range);
        QFETCH(QString, warning_text);
        use_package(small_package);
        QVERIFY(server.control(QStringLiteral("faults"), faults));

        const Run run = run_worker(server.url(), quick());
        QCOMPARE(run.finished_count, 1);
        QVERIFY(run.success);
        QCOMPARE(file_sha256(save_path()), file_sha256(small_package));
        QCOMPARE(run.count_console(u"[LAUNCHER WARN] Intento "_s), warnings);
        // A failed attempt gives one retry notice, so both counts agree. This holds because no row
        // reaches the tenth attempt, which ends the run without a notice.
        QCOMPARE(run.statuses.filter(u"Reconectando"_s).size(), warnings);
        // The reason is looked for in lines of attempt 1/10, that is the first failure. With the
        // faults 503 and 500 in a row, the text has to be the one for 503.
        if (warnings > 0)
            QVERIFY2(run.console.filter(u"[LAUNCHER WARN] Intento 1/10 falló: Conexión interrumpida: "_s)
                         .join(u' ')
                         .contains(warning_text),
                     qPrintable(run.console.join(u'\n')));
        // No row in this table expects a restart, so this and the status check below prove that
        // none of these faults is mistaken for a changed package.
        QCOMPARE(run.console_has(
                     u"[LAUNCHER WARN] El archivo remoto cambió durante la descarga (ETag no coincide). "
                     "Reiniciando desde cero con el archivo nuevo."_s),
                 restart);
        QCOMPARE(run.statuses.contains(u"El archivo se actualizó en el servidor. Reiniciando descarga..."_s),
                 restart);
        const QJsonArray log = server.log();
        if (requests >= 0)
            QCOMPARE(log.size(), requests);
        if (!second_range.isEmpty())
            QCOMPARE(request_header(log.at(1), u"Range"_s), second_range);
        // Every hop of a request, redirects included, carries the same headers.
        for (const QJsonValue& request : log)
            QVERIFY(header_names(request).contains(u"range"_s));
        for (const Progress& p : run.progress)
            QVERIFY(p.speed_mbs >= 0 && p.percent <= 99);
    }

    void redirect_hops_carry_the_same_headers() {
        use_package(small_package);
        write_prefix(small_package, 1000);
        QVERIFY(server.control(u"config"_s, "{\"etag\": \"\\\"v1\\\"\"}"));
        // A recorded size of 0 with a valid tag lets the run resume without knowing where the
        // package ends. The range is therefore a whole segment from byte 1000, also on each hop.
        write_record(encode_resume_record(server.url(), 0, QStringLiteral("\"v1\"")));
        QVERIFY(server.control(u"faults"_s,
                               "[{\"kind\": \"redirect\", \"code\": 303, \"location\": \"/a\"}, {\"kind\": "
                               "\"redirect\", \"code\": 302, \"location\": \"/b?x=1\"}]"));
        const Run run = run_worker(server.url(), quick());
        QVERIFY(run.success);
        const QJsonArray log = server.log();
        QCOMPARE(log.size(), 3);
        QCOMPARE(log.at(1).toObject().value(u"path"_s).toString(), u"/a"_s);
        QCOMPARE(log.at(2).toObject().value(u"path"_s).toString(), u"/b?x=1"_s);
        for (const QJsonValue& request : log) {
            QCOMPARE(request_header(request, u"Range"_s), segment_from(1000));
            QCOMPARE(request_header(request, u"If-Range"_s), u"\"v1\""_s);
            QCOMPARE(request_header(request, u"User-Agent"_s), USER_AGENT);
            // The five standard names and If-Range. A hop that lost the condition, or gained a
            // header such as a referrer, would give another number.
            QCOMPARE(header_names(request).size(), 6);
        }
        QCOMPARE(file_sha256(save_path()), file_sha256(small_package));
    }

    void ten_failures_end_the_run() {
        use_package(small_package);
        QByteArray faults = "[";
        // Ten faults for ten attempts. One fewer and the tenth attempt would succeed; if the
        // worker tried an eleventh time, it would find no fault and the run would end well.
        for (int i = 0; i < 10; ++i)
            faults += QByteArray(i ? "," : "") + "{\"kind\": \"status\", \"code\": 503}";
        QVERIFY(server.control(u"faults"_s, faults + "]"));
        const Run run = run_worker(server.url(), quick());
        QCOMPARE(run.finished_count, 1);
        QVERIFY(!run.success);
        const QString error = u"el servidor respondió HTTP 503"_s;
        QCOMPARE(run.message,
                 u"Error durante la descarga: "_s + error + u". Verifica tu conexión e intenta de nuevo."_s);
        QCOMPARE(run.count_console(u"[LAUNCHER WARN] Intento "_s), 10);
        QVERIFY(
            run.console.contains(u"[LAUNCHER WARN] Intento 10/10 falló: Conexión interrumpida: "_s + error));
        // Exactly one error line, with the same text the finished signal carries, so the log and
        // the window tell the user the same thing.
        QCOMPARE(run.console.filter(u"[LAUNCHER ERROR]"_s),
                 QStringList{u"[LAUNCHER ERROR] "_s + run.message});
        // Nine notices for ten failures: after the tenth there is nothing left to reconnect for.
        QStringList notices;
        for (int i = 1; i <= 9; ++i)
            notices << QStringLiteral("Reconectando con el servidor... (Intento %1/10)").arg(i);
        QCOMPARE(run.statuses.filter(u"Reconectando"_s), notices);
        QCOMPARE(server.log().size(), 10);
    }

    void progress_between_failures_keeps_the_run_going() {
        use_package(big_package);
        QByteArray faults = "[";
        // Entry 9 is an empty object, which lets that request through. Requests 1 to 9 fail, the
        // tenth brings the first range and the next nine fail again. The big package is needed so
        // that there is still something to ask after the success.
        for (int i = 0; i < 19; ++i)
            faults += QByteArray(i ? "," : "") + (i == 9 ? "{}" : "{\"kind\": \"status\", \"code\": 502}");
        QVERIFY(server.control(u"faults"_s, faults + "]"));
        const Run run = run_worker(server.url(), quick());
        QVERIFY(run.success);
        // Nine failures, the first range, then both later ranges refused at once: one outage, one
        // attempt (1/10); seven more one at a time.
        QCOMPARE(run.count_console(u"[LAUNCHER WARN] Intento "_s), 17);
        QCOMPARE(run.count_console(u"[LAUNCHER WARN] Intento 9/10"_s), 1);
        QCOMPARE(run.count_console(u"[LAUNCHER WARN] Intento 8/10"_s), 2);
        QCOMPARE(server.log().size(), 21);
        QCOMPARE(file_sha256(save_path()), file_sha256(big_package));
    }

    // The waits the transfer asks for after a failed attempt: the product's two seconds, or the
    // server's Retry-After within one to ten of them.
    void retry_waits_data() {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<qint64>("wait_ms");
        QTest::newRow("two seconds") << QByteArray("{\"kind\": \"status\", \"code\": 503}") << qint64(2000);
        QTest::newRow("a 502 has no Retry-After to honour")
            << QByteArray("{\"kind\": \"status\", \"code\": 502}") << qint64(2000);
    }
    void retry_waits() {
        QFETCH(QByteArray, fault);
        QFETCH(qint64, wait_ms);
        use_package(small_package);
        QVERIFY(server.control(u"faults"_s, "[" + fault + "]"));
        DownloadThread::TransferSettings settings = quick();
        // Undoes the 20 ms from quick(), as the value itself is what this case checks. The row
        // takes at least two seconds for that reason.
        settings.retry_wait_ms = TransferSettings().retry_wait_ms; // the product's own wait
        WaitsAsked asked;
        asked.record_from(settings);
        const Run run = run_worker(server.url(), settings);
        QVERIFY(run.success);
        // One failure, one wait, with the length the row expects. The elapsed time below shows
        // that the wait was really spent and not just reported.
        QCOMPARE(asked.waits(), QList<qint64>{wait_ms});
        QVERIFY2(run.elapsed_ms >= wait_ms, qPrintable(QString::number(run.elapsed_ms)));
    }

    void resume_decision_data() {
        QTest::addColumn<qint64>("archive");    // bytes of the package already on disk (-1: no file)
        QTest::addColumn<QByteArray>("record"); // "" : no record; "{url}" is replaced by the URL
        QTest::addColumn<QString>("warning");   // the one WARN line expected ("": none)
        QTest::addColumn<QString>("first_range");
        QTest::addColumn<QString>("if_range");
        const QString from_0 = segment_from(0);
        // The one row that resumes: same address, a usable tag and an archive no larger than the
        // recorded size. The request starts at CUT and carries the tag, so the server can answer
        // with the rest or with a new package.
        QTest::newRow("record matches")
            << CUT
            << json("{\"url\": \"{url}\", \"total_bytes\": %1, \"etag\": \"\\\"v1\\\"\"}", {SMALL_SIZE})
            << QString() << segment_from(CUT) << u"\"v1\""_s;
        QTest::newRow("record missing") << CUT << QByteArray() << NO_TAG_WARNING << from_0 << QString();
        // A different query is a different download, even with the same host and path. Bytes
        // recorded for one address are not continued from another.
        QTest::newRow("other url") << CUT << QByteArray("{\"url\": \"{url}?cpu\", \"etag\": \"\\\"v1\\\"\"}")
                                   << NO_TAG_WARNING << from_0 << QString();
        QTest::newRow("null tag") << CUT << QByteArray("{\"url\": \"{url}\", \"etag\": null}")
                                  << NO_TAG_WARNING << from_0 << QString();
        QTest::newRow("empty tag") << CUT << QByteArray("{\"url\": \"{url}\", \"etag\": \"\"}")
                                   << NO_TAG_WARNING << from_0 << QString();
        // A tag of the wrong JSON type counts as no tag; it is not turned into the text "12".
        QTest::newRow("number tag") << CUT << QByteArray("{\"url\": \"{url}\", \"etag\": 12}")
                                    << NO_TAG_WARNING << from_0 << QString();
        QTest::newRow("not JSON") << CUT << QByteArray("{\"url\": \"{url}\", \"etag\": \"\\\"v1")
                                  << NO_TAG_WARNING << from_0 << QString();
        QTest::newRow("JSON array") << CUT << QByteArray("[\"{url}\", \"\\\"v1\\\"\"]") << NO_TAG_WARNING
                                    << from_0 << QString();
        // An archive of 1500000 bytes against a record of 1000000. The assertion below is needed
        // because write_prefix takes these bytes from the small package, which has to be long
        // enough.
        constexpr qint64 larger = CUT + CUT / 2;
        static_assert(larger <= SMALL_SIZE);
        const QString larger_warning = u"[LAUNCHER WARN] El ZIP parcial (%1 bytes) es mayor que el paquete "
                                       "esperado (%2 bytes). Descartándolo y reiniciando desde cero."_s;
        QTest::newRow("archive larger than the recorded package")
            << larger << json("{\"url\": \"{url}\", \"total_bytes\": %1, \"etag\": \"\\\"v1\\\"\"}", {CUT})
            << larger_warning.arg(larger).arg(CUT) << from_0 << QString();
        // Nothing is lost by starting an empty archive again, so there is no warning, and without
        // bytes to protect there is no condition to send.
        QTest::newRow("empty archive")
            << qint64(0) << QByteArray("{\"url\": \"{url}\", \"etag\": \"\\\"v1\\\"\"}") << QString()
            << from_0 << QString();
        // Line breaks are written as JSON escapes, so the record itself parses. Only the check of
        // the tag's characters can stop it from being put into a header.
        QTest::newRow("tag with a line feed")
            << CUT << QByteArray("{\"url\": \"{url}\", \"etag\": \"\\\"v1\\\"\\r\\nX-Extra: 1\"}")
            << NO_TAG_WARNING << from_0 << QString();
        QTest::newRow("record without archive")
            << qint64(-1) << QByteArray("{\"url\": \"{url}\", \"etag\": \"\\\"v1\\\"\"}") << QString()
            << from_0 << QString();
    }
    void resume_decision() {
        QFETCH(qint64, archive);
        QFETCH(QByteArray, record);
        QFETCH(QString, warning);
        QFETCH(QString, first_range);
        QFETCH(QString, if_range);
        use_package(small_package);
        QVERIFY(server.control(u"config"_s, "{\"etag\": \"\\\"v1\\\"\"}"));
        // -1 leaves the file out, while 0 creates an empty one; the table has a row for each.
        if (archive >= 0)
            write_prefix(small_package, archive);
        // The rows carry a placeholder for the address, as it holds the server's port. An empty
        // text means that no record file is made.
        if (!record.isEmpty())
            write_record(QByteArray(record).replace("{url}", server.url().toUtf8()));

        const Run run = run_worker(server.url(), quick());
        QVERIFY(run.success);
        QCOMPARE(run.console_has(NO_TAG_WARNING), warning == NO_TAG_WARNING);
        // Counts every kind of warning, so a row that expects one also proves that no second one
        // came with it.
        QCOMPARE(run.count_console(u"[LAUNCHER WARN]"_s), warning.isEmpty() ? 0 : 1);
        if (!warning.isEmpty())
            QVERIFY(run.console_has(warning));
        const QJsonArray log = server.log();
        QCOMPARE(request_header(log.at(0), u"Range"_s), first_range);
        QCOMPARE(request_header(log.at(0), u"If-Range"_s), if_range);
        QCOMPARE(file_sha256(save_path()), file_sha256(small_package));
        // The first response that reveals the size rewrites the record.
        QFile meta(meta_path());
        // All rows have to end with the same record, whatever they began with: this address, the
        // true size and the server's current tag.
        QVERIFY(meta.open(QIODevice::ReadOnly));
        QCOMPARE(meta.readAll(), encode_resume_record(server.url(), SMALL_SIZE, u"\"v1\""_s));
    }

    void changed_package_restarts_from_zero() {
        use_package(small_package);
        // The archive and the record agree with each other but not with the server: the record has
        // the big package's size and the tag "old", while the server hands out the small one as
        // "new". Only the server's answer can reveal it.
        write_prefix(big_package, CUT); // the bytes of an older package
        write_record(encode_resume_record(server.url(), BIG_SIZE, u"\"old\""_s));
        QVERIFY(server.control(u"config"_s, "{\"etag\": \"\\\"new\\\"\"}"));
        const Run run = run_worker(server.url(), quick());
        QVERIFY(run.success);
        QCOMPARE(request_header(server.log().at(0), u"If-Range"_s), u"\"old\""_s);
        QVERIFY(run.console_has(
            u"[LAUNCHER WARN] El archivo remoto cambió durante la descarga (ETag no coincide). "
            "Reiniciando desde cero con el archivo nuevo."_s));
        // The condition fails on the server's side, so a range request is answered with 200 and
        // the new package. The size shown has to be the new one and not the recorded one.
        QVERIFY(run.console_has(
            u"[LAUNCHER] Servidor respondió HTTP 200. Tamaño total: %1 MB"_s.arg(mb(SMALL_SIZE))));
        QCOMPARE(file_sha256(save_path()), file_sha256(small_package));
        for (const Progress& p : run.progress)
            QVERIFY(p.speed_mbs >= 0);
        QFile meta(meta_path());
        QVERIFY(meta.open(QIODevice::ReadOnly));
        QCOMPARE(meta.readAll(), encode_resume_record(server.url(), SMALL_SIZE, u"\"new\""_s));
    }

    void response_without_tag_keeps_the_known_one() {
        use_package(big_package);
        write_prefix(big_package, 1000);
        write_record(encode_resume_record(server.url(), BIG_SIZE, u"\"t1\""_s));
        QVERIFY(server.control(u"config"_s, "{\"etag\": \"\\\"t1\\\"\"}"));
        // "range_start" ties the fault to the request whose range begins at byte 1000. With
        // several requests under way at once, the order of arrival would not tell which one gets
        // it.
        QVERIFY(server.control(u"faults"_s, json("[{\"kind\": \"close_mid_body\", \"after\": %1, "
                                                 "\"no_etag\": true, \"range_start\": 1000}]",
                                                 {CUT})));
        const Run run = run_worker(server.url(), quick());
        QVERIFY(run.success);
        const QJsonArray log = server.log();
        QCOMPARE(log.size(), 4); // the cut range's missing bytes asked again
        // The fault's answer has no tag. If that wiped out the known one, the request for the
        // missing bytes would go out without its condition and a changed package could be mixed in
        // unnoticed.
        for (const QJsonValue& request : log)
            QCOMPARE(request_header(request, u"If-Range"_s), u"\"t1\""_s);
        QCOMPARE(file_sha256(save_path()), file_sha256(big_package));
    }

    // Cases only requests in parallel create, on the big package: the first range alone, then the
    // second and third together.
    void parallel_requests_data() {
        QTest::addColumn<QByteArray>("faults");
        QTest::addColumn<QString>("asked_again"); // a Range that must have been asked ("": none)
        QTest::addColumn<bool>("restart");        // the changed-package warning
        QTest::addColumn<bool>("whole_body");     // a 200 answered a range
        QTest::addColumn<QString>("final_tag");
        // The second range stops after CUT bytes while the third goes on. The repeat starts at
        // SEGMENT + CUT and ends at the second range's own end, so it neither fetches the kept
        // bytes again nor reaches into the third range.
        QTest::newRow("middle range cut while a later one completes")
            << json("[{\"kind\": \"close_mid_body\", \"after\": %1, \"range_start\": %2}]", {CUT, SEGMENT})
            << byte_range(SEGMENT + CUT, 2 * SEGMENT - 1) << false << false << u"\"p1\""_s;
        // How much survives a reset is not fixed, so the start of the repeated range cannot be
        // named. The hash and the tag still have to be right.
        QTest::newRow("middle range reset while a later one completes")
            << json("[{\"kind\": \"reset_mid_body\", \"after\": %1, \"range_start\": %2}]", {CUT, SEGMENT})
            << QString() << false << false << u"\"p1\""_s;
        // A whole body with the package's own tag and size is the package from a server that
        // ignores the range: the bytes before the range are skipped, nothing restarts.
        QTest::newRow("200 to a later request")
            << json("[{\"kind\": \"ignore_range\", \"range_start\": %1, \"head_delay\": 1}]", {2 * SEGMENT})
            << QString() << false << true << u"\"p1\""_s;
        // The tag changes when this request arrives, so its condition with "p1" fails and a 200
        // with "p2" comes back. The served file stays the same, which is why the hash is still
        // compared with the big package after the restart.
        QTest::newRow("If-Range mismatch on a parallel request")
            << json("[{\"kind\": \"set_etag\", \"value\": \"\\\"p2\\\"\", \"range_start\": %1, "
                    "\"head_delay\": 1}]",
                    {2 * SEGMENT})
            << QString() << true << true << u"\"p2\""_s;
    }
    void parallel_requests() {
        QFETCH(QByteArray, faults);
        QFETCH(QString, asked_again);
        QFETCH(bool, restart);
        QFETCH(bool, whole_body);
        QFETCH(QString, final_tag);
        use_package(big_package);
        QVERIFY(server.control(u"config"_s, "{\"etag\": \"\\\"p1\\\"\"}"));
        QVERIFY(server.control(u"faults"_s, faults));
        const Run run = run_worker(server.url(), quick());
        QCOMPARE(run.finished_count, 1);
        QVERIFY(run.success);
        QCOMPARE(file_sha256(save_path()), file_sha256(big_package));
        // Ranges that arrived ahead of their turn were merged into the archive, or dropped on a
        // restart. In neither case may a side file be left.
        QVERIFY(side_files().isEmpty());
        const QJsonArray log = server.log();
        QStringList ranges;
        for (const QJsonValue& request : log) {
            ranges << request_header(request, u"Range"_s);
            // Every request, in parallel or not, has the one wire format.
            QCOMPARE(request_header(request, u"Connection"_s), u"close"_s);
            QCOMPARE(request_header(request, u"User-Agent"_s), USER_AGENT);
            QVERIFY(request_header(request, u"Range"_s).startsWith(u"bytes="_s));
        }
        if (!asked_again.isEmpty())
            QVERIFY2(ranges.contains(asked_again), qPrintable(ranges.join(u", "_s)));
        QCOMPARE(run.console_has(u"[LAUNCHER WARN] El archivo remoto cambió durante la descarga (ETag no "
                                 "coincide). Reiniciando desde cero con el archivo nuevo."_s),
                 restart);
        // Checked both ways: the rows with a whole body must show the 200 line, and the others
        // must not, which proves that their ranges were all answered as ranges.
        QCOMPARE(run.console_has(
                     u"[LAUNCHER] Servidor respondió HTTP 200. Tamaño total: %1 MB"_s.arg(mb(BIG_SIZE))),
                 whole_body);
        QFile meta(meta_path());
        QVERIFY(meta.open(QIODevice::ReadOnly));
        QCOMPARE(meta.readAll(), encode_resume_record(server.url(), BIG_SIZE, final_tag));
        for (const Progress& p : run.progress)
            QVERIFY(p.speed_mbs >= 0 && p.percent <= 99);
    }

    void killed_while_side_files_exist_then_resumed() {
        use_package(big_package);
        // The first range stalls after CUT bytes while the two after it arrive into side files.
        QVERIFY(server.control(u"faults"_s, json("[{\"kind\": \"stall_body\", \"after\": %1, \"seconds\": "
                                                 "60, \"range_start\": 0}]",
                                                 {CUT})));
        const QString driver = QStringLiteral(ORVESSA_BINARY_DIR "/bin/orvessa-install-driver");
        const QStringList arguments = QStringList{u"--transfer-only"_s} + segment_size_arguments() +
                                      QStringList{server.url(), save_path(), work_dir + u"/_runtime"_s};
        QProcess first;
        first.setStandardOutputFile(QProcess::nullDevice());
        first.start(driver, arguments);
        QVERIFY(first.waitForStarted());
        // Any range may be first to write: the last one whole, the middle one and the archive begun.
        const QString last_side = side_file_path(save_path(), 2 * SEGMENT);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(last_side).size() == BIG_SIZE - 2 * SEGMENT &&
                                     QFileInfo(side_file_path(save_path(), SEGMENT)).size() > 0 &&
                                     QFileInfo(save_path()).size() > 0,
                                 60000);
        ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished(10000));
        // The archive is a prefix of the package (whole blocks of what arrived before the stall).
        const qint64 kept = QFileInfo(save_path()).size();
        QVERIFY(kept > 0 && kept <= CUT);
        {
            QFile archive(save_path()), source(big_package);
            QVERIFY(archive.open(QIODevice::ReadOnly) && source.open(QIODevice::ReadOnly));
            QCOMPARE(archive.readAll(), source.read(kept));
        }
        QCOMPARE(side_files().size(), 2);
        const qint64 missing = BIG_SIZE - kept - QFileInfo(side_file_path(save_path(), SEGMENT)).size() -
                               QFileInfo(last_side).size();

        QVERIFY(server.control(u"reset"_s, "null"));
        QProcess second;
        second.start(driver, arguments);
        QVERIFY(second.waitForFinished(120000));
        const QString output = QString::fromUtf8(second.readAllStandardOutput());
        QVERIFY2(second.exitCode() == 0, qPrintable(output));
        QCOMPARE(file_sha256(save_path()), file_sha256(big_package));
        QVERIFY(side_files().isEmpty());
        // Resumed from the archive's end with the tag, up to the first side file, beside the other
        // gaps (the record names the size, so they go out together); the side files were adopted:
        // the bytes asked add up to exactly what was missing.
        const QJsonArray log = server.log();
        QStringList ranges;
        for (const QJsonValue& request : log) {
            ranges << request_header(request, u"Range"_s);
            QVERIFY(!request_header(request, u"If-Range"_s).isEmpty());
        }
        QVERIFY2(ranges.contains(byte_range(kept, SEGMENT - 1)), qPrintable(ranges.join(u' ')));
        qint64 asked = 0;
        for (const QJsonValue& request : log) {
            const auto [first, last] = range_bounds(request_header(request, u"Range"_s));
            asked += last - first + 1;
        }
        QCOMPARE(asked, missing);
        QVERIFY(!output.contains(u"[LAUNCHER WARN]"_s));
        // The status speaks of what is held: the archive and the adopted side files.
        const QRegularExpression first_status(u"status Descargando \\((\\d+\\.\\d) MB\\)\\.\\.\\."_s);
        const QRegularExpressionMatch shown = first_status.match(output);
        QVERIFY(shown.hasMatch());
        QCOMPARE(shown.captured(1), mb(BIG_SIZE - missing, 1));
    }

    // An answer without a length that brings no byte has to leave the earlier download as it was.
    // The case stops the run after that answer and looks at the files before another attempt could
    // change them.
    void whole_body_without_length_empties_the_archive_only_at_its_first_byte() {
        use_package(small_package);
        write_prefix(small_package, CUT);
        const QByteArray record = encode_resume_record(server.url(), SMALL_SIZE, u"\"v1\""_s);
        write_record(record);
        QVERIFY(server.control(u"config"_s, "{\"etag\": \"\\\"v1\\\"\"}"));
        QVERIFY(server.control(u"faults"_s, "[{\"kind\": \"no_length\", \"after\": 0}]"));
        DownloadThread::TransferSettings settings = quick();
        // A minute's wait keeps the run between its first and second attempt until the callback
        // cancels it. With the usual 20 ms the second attempt could complete the archive first and
        // hide what the empty answer did.
        settings.retry_wait_ms = 60000;
        const Run run = run_worker(server.url(), settings, [](DownloadThread& worker, const Run& so_far) {
            if (!so_far.statuses.filter(u"Reconectando"_s).isEmpty())
                worker.is_cancelled = true;
        });
        QCOMPARE(run.message, u"Descarga cancelada por el usuario."_s);
        QVERIFY(run.console_has(
            u"Intento 1/10 falló: Conexión interrumpida: el servidor no envió ningún byte"_s));
        QFile archive(save_path()), source(small_package), meta(meta_path());
        QVERIFY(archive.open(QIODevice::ReadOnly) && source.open(QIODevice::ReadOnly));
        // All CUT bytes are still there: the 200 alone did not empty the archive. The record below
        // is unchanged too, so the next run can resume.
        QCOMPARE(archive.readAll(), source.read(CUT));
        QVERIFY(meta.open(QIODevice::ReadOnly));
        QCOMPARE(meta.readAll(), record);
    }

    void complete_archive_goes_straight_on() {
        use_package(small_package);
        write_prefix(small_package, SMALL_SIZE);
        write_record(encode_resume_record(server.url(), SMALL_SIZE, u"\"v1\""_s));
        const Run run = run_worker(server.url(), quick());
        QVERIFY(run.success);
        // Size and record are enough to know that the archive is whole, so not even a request to
        // confirm it goes out.
        QCOMPARE(server.log().size(), 0);
        QVERIFY(run.console_has(u"[LAUNCHER] El ZIP ya está completo (%1 bytes)."_s.arg(SMALL_SIZE)));
        QCOMPARE(file_sha256(save_path()), file_sha256(small_package));
    }

    void complete_transfer_hands_over_to_the_archive_phase() {
        // A real ZIP from an independent tool, so that the archive phase has something true to check.
        const QString zip = dir.filePath(u"real.zip"_s);
        const QString script = u"import sys, zipfile\n"
                               "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                               "    z.writestr('Orvessa.exe', b'MZ' + bytes(range(256)) * 4000)\n"
                               "    z.writestr('models/readme.txt', 'hola\\n')\n"_s;
        // Needs python3 on the path. The script writes two members, one of them in a subdirectory,
        // so that unpacking also has to create a folder.
        QCOMPARE(QProcess::execute(u"python3"_s, {u"-c"_s, script, zip}), 0);
        use_package(zip);
        DownloadThread::TransferSettings settings = quick();
        // The one case that goes past the transfer, and so the only one that needs a package which
        // really is a ZIP.
        settings.stop_after_transfer = false;
        const Run run = run_worker(server.url(), settings);
        QCOMPARE(run.finished_count, 1);
        // The transfer itself succeeded; what follows is the archive phase's outcome.
        QCOMPARE(run.count_console(u"[LAUNCHER WARN]"_s), 0);
        QVERIFY2(run.success, qPrintable(run.message));
        QCOMPARE(run.message, u"Instalación completada exitosamente."_s);
        QFile extracted(work_dir + u"/_runtime/models/readme.txt"_s);
        QVERIFY(extracted.open(QIODevice::ReadOnly));
        QCOMPARE(extracted.readAll(), QByteArray("hola\n"));
        QVERIFY(QFileInfo(work_dir + u"/_runtime/Orvessa.exe"_s).isFile());
        // A completed installation removes the archive and its record, so a later start does not
        // take them for a download to resume.
        QVERIFY(!QFile::exists(save_path()));
        QVERIFY(!QFile::exists(meta_path()));
    }

    void archive_path_that_is_a_directory_ends_the_run() {
        // A directory takes the archive's place, so the run can neither read nor write there. It
        // has to end with a message of its own and before any request is sent.
        QVERIFY(QDir().mkpath(save_path()));
        const Run run = run_worker(server.url(), quick());
        QCOMPARE(run.finished_count, 1);
        QVERIFY(!run.success);
        QVERIFY(run.message.contains(u"no es un archivo"_s));
        QCOMPARE(server.log().size(), 0);
    }

    void stalls_fail_the_attempt_data() {
        QTest::addColumn<QByteArray>("fault");
        QTest::newRow("head") << QByteArray("[{\"kind\": \"stall_head\", \"seconds\": 120}]");
        QTest::newRow("body") << QByteArray(
            "[{\"kind\": \"stall_body\", \"after\": 300000, \"seconds\": 120}]");
    }
    void stalls_fail_the_attempt() {
        QFETCH(QByteArray, fault);
        use_package(small_package);
        QVERIFY(server.control(u"faults"_s, fault));
        DownloadThread::TransferSettings settings = quick();
        // One second against the server's 120: if the attempt fails soon, it can only be because
        // of the worker's own limit.
        settings.limits.stall_timeout_s = 1;
        const Run run = run_worker(server.url(), settings);
        QVERIFY(run.success);
        QVERIFY(
            run.console.contains(u"[LAUNCHER WARN] Intento 1/10 falló: Conexión interrumpida: el servidor no "
                                 "envió datos durante 1 segundos"_s));
        // Leaves room for the one-second limit, the retry and the transfer, while staying far
        // below the two minutes the server would stay silent.
        QVERIFY2(run.elapsed_ms < 8000, qPrintable(QString::number(run.elapsed_ms)));
        QCOMPARE(file_sha256(save_path()), file_sha256(small_package));
    }

    void cancellation_data() {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QString>("cancel_after_status");
        QTest::newRow("while waiting for the head")
            << QByteArray("[{\"kind\": \"stall_head\", \"seconds\": 120}]")
            << u"Conectando con el servidor de descargas..."_s;
        QTest::newRow("during the retry wait") << QByteArray("[{\"kind\": \"status\", \"code\": 503}]")
                                               << u"Reconectando con el servidor... (Intento 1/10)"_s;
        // "": as soon as the first block is on disk.
        QTest::newRow("mid-body") << QByteArray(
                                         "[{\"kind\": \"stall_body\", \"after\": 600000, \"seconds\": 120}]")
                                  << QString();
    }
    void cancellation() {
        QFETCH(QByteArray, fault);
        QFETCH(QString, cancel_after_status);
        use_package(small_package);
        QVERIFY(server.control(u"faults"_s, fault));
        DownloadThread::TransferSettings settings = quick();
        // Long enough that a cancellation noticed only after the wait would break the 15-second
        // bound below. The row that cancels during the wait depends on it.
        settings.retry_wait_ms = 60000;
        const Run run = run_worker(server.url(), settings, [&](DownloadThread& worker, const Run& so_far) {
            // Runs on each turn of run_worker's loop. The file is looked up anew each time, so the
            // size is the current one, and setting the flag again on later turns changes nothing.
            if (cancel_after_status.isEmpty() ? QFileInfo(save_path()).size() >= BLOCK_SIZE
                                              : so_far.statuses.contains(cancel_after_status))
                worker.is_cancelled = true;
        });
        QCOMPARE(run.finished_count, 1);
        QVERIFY(!run.success);
        QCOMPARE(run.message, u"Descarga cancelada por el usuario."_s);
        QVERIFY2(run.elapsed_ms < 15000, qPrintable(QString::number(run.elapsed_ms)));
        // What arrived stays, for the next run.
        if (cancel_after_status.isEmpty()) {
            QFile archive(save_path()), source(small_package);
            QVERIFY(archive.open(QIODevice::ReadOnly) && source.open(QIODevice::ReadOnly));
            // Shows that the row really stopped in the middle of the body. The comparison below
            // takes the archive's own size, since more blocks may have arrived before the flag was
            // seen.
            QVERIFY(archive.size() >= BLOCK_SIZE);
            QCOMPARE(archive.readAll(), source.read(archive.size()));
        }
    }

    // A per-client connection limit, as download hosts and object stores have: the extra requests
    // are turned away while the first one is still arriving (it pauses for two seconds after CUT bytes).
    void connection_limit_data() {
        QTest::addColumn<QByteArray>("limit");
        QTest::addColumn<int>("allowed");
        // The wait is the server's Retry-After held between one and ten retry waits, here 300 and
        // 3000 ms: none gives 300, one second gives 1000, and 30 seconds are cut to 3000.
        QTest::addColumn<qint64>("wait_ms"); // before the next extra request (retry wait: 300 ms)
        QTest::newRow("two at once, 503")
            << QByteArray("{\"max_connections\": 2, \"code\": 503, \"retry_after\": null}") << 2
            << qint64(300);
        QTest::newRow("two at once, 503 with Retry-After")
            << QByteArray("{\"max_connections\": 2, \"code\": 503, \"retry_after\": \"1\"}") << 2
            << qint64(1000);
        QTest::newRow("one at a time, 429")
            << QByteArray("{\"max_connections\": 1, \"code\": 429, \"retry_after\": null}") << 1
            << qint64(300);
        QTest::newRow("one at a time, 429 with a Retry-After past ten waits")
            << QByteArray("{\"max_connections\": 1, \"code\": 429, \"retry_after\": \"30\"}") << 1
            << qint64(3000);
    }
    void connection_limit() {
        QFETCH(QByteArray, limit);
        QFETCH(int, allowed);
        QFETCH(qint64, wait_ms);
        use_package(big_package);
        // Answers to the previous case's stopped requests may still be ending on the server.
        QTRY_COMPARE(server.active(), 0);
        QVERIFY(server.control(u"config"_s, "{\"limit\": " + limit + "}"));
        // Every answer takes half a second to begin, so that the later ranges' requests meet the
        // first ones still open however fast loopback carries a small range.
        QVERIFY(server.control(u"config"_s, "{\"standing_fault\": {\"head_delay\": 0.5}}"));
        // Keeps the first connection busy for two seconds, so that the limit is met by ranges
        // asked beside it. Without the pause the first range could end before the others had been
        // refused.
        QVERIFY(server.control(
            u"faults"_s,
            json("[{\"kind\": \"stall_body\", \"after\": %1, \"seconds\": 2, \"range_start\": 0}]", {CUT})));
        DownloadThread::TransferSettings settings = quick();
        settings.retry_wait_ms = 300;
        WaitsAsked asked;
        asked.record_from(settings);
        const Run run = run_worker(server.url(), settings);
        QVERIFY(run.success);
        // Guards the loop below, which would pass without checking anything if no wait had been
        // asked for.
        QVERIFY(!asked.waits().isEmpty());
        for (const qint64 wait : asked.waits())
            QCOMPARE(wait, wait_ms);
        QCOMPARE(file_sha256(save_path()), file_sha256(big_package));
        // Not a failed attempt: no attempt line, no retry notice, one warning for the whole run.
        QCOMPARE(run.count_console(u"[LAUNCHER WARN] Intento "_s), 0);
        // The user is not told of a reconnection, as the download never stopped; the limit shows
        // up only in the log.
        QVERIFY(run.statuses.filter(u"Reconectando"_s).isEmpty());
        QCOMPARE(
            run.count_console(u"[LAUNCHER WARN] El servidor limita las conexiones simultáneas; se usarán "
                              "como máximo "_s),
            1);
        int refused = 0;
        for (const QJsonValue& request : server.log())
            refused += request.toObject().value(u"fault"_s).toString() == u"limit"_s ? 1 : 0;
        // With two connections allowed the bound is 3 - 2 + 1 = 2 refusals, with one it is 3. A
        // worker that did not learn the limit and kept trying every range at once would go past
        // it.
        QVERIFY2(refused >= 1 && refused <= 3 - allowed + 1, qPrintable(QString::number(refused)));
    }

    // An outage: one later range hangs without an answer while the other is refused. One failed
    // attempt, and the hanging request is given up once it has been silent for a while instead of
    // waiting for its 30-second limit.
    void run_does_not_wait_behind_a_silent_request() {
        use_package(big_package);
        QVERIFY(
            server.control(u"faults"_s, json("[{\"kind\": \"stall_head\", \"seconds\": 600, \"range_start\": "
                                             "%1}, {\"kind\": \"status\", \"code\": 502, \"range_start\": "
                                             "%2}]",
                                             {SEGMENT, 2 * SEGMENT})));
        // Its own limit is far away: only the run's rule for silent requests can let it go.
        DownloadThread::TransferSettings settings = quick();
        settings.limits.stall_timeout_s = 300;
        const Run run = run_worker(server.url(), settings);
        QVERIFY(run.success);
        QCOMPARE(file_sha256(save_path()), file_sha256(big_package));
        QCOMPARE(run.count_console(u"[LAUNCHER WARN] Intento "_s), 1);
        // The server would hold the silent request for ten minutes and its own limit is five, so
        // only giving it up early can end the run within 25 seconds.
        QVERIFY2(run.elapsed_ms < 25000, qPrintable(QString::number(run.elapsed_ms)));
        QStringList ranges;
        for (const QJsonValue& request : server.log())
            ranges << request_header(request, u"Range"_s);
        // Twice: the request that was given up and the one that replaced it. The same range both
        // times, because no byte of it had come.
        QCOMPARE(ranges.count(byte_range(SEGMENT, 2 * SEGMENT - 1)), 2);
    }

    // A hotel network's login page answers a resumed request: the archive and the record stay.
    void page_instead_of_the_package_data() {
        QTest::addColumn<QByteArray>("page");
        QTest::newRow("text/html") << QByteArray(
            "{\"kind\": \"page\", \"content_type\": \"text/html; charset=utf-8\"}");
        QTest::newRow("a page sent as binary")
            << QByteArray("{\"kind\": \"page\", \"content_type\": \"application/octet-stream\", \"body\": "
                          "\"<html><body>Bienvenido al hotel</body></html>\"}");
    }
    void page_instead_of_the_package() {
        QFETCH(QByteArray, page);
        use_package(small_package);
        write_prefix(small_package, CUT);
        const QByteArray record = encode_resume_record(server.url(), SMALL_SIZE, u"\"v1\""_s);
        write_record(record);
        QVERIFY(server.control(u"config"_s, "{\"etag\": \"\\\"v1\\\"\"}"));
        QByteArray faults = "[";
        // Ten pages, one for each attempt. They are used up when the first run ends, so the second
        // run meets the real package without a reset of the server.
        for (int i = 0; i < 10; ++i)
            faults += (i ? "," : "") + page;
        QVERIFY(server.control(u"faults"_s, faults + "]"));
        Run run = run_worker(server.url(), quick());
        QVERIFY(!run.success);
        QVERIFY2(run.message.startsWith(u"Error durante la descarga: la red respondió con una página ("_s),
                 qPrintable(run.message));
        QVERIFY(run.message.contains(u"inicia sesión en ella desde el navegador"_s));
        QCOMPARE(run.count_console(u"[LAUNCHER WARN] Intento "_s), 10);
        // A page has another size than the recorded package and brings no tag that matches. Taking
        // it for a new version would throw away the user's partial download.
        QVERIFY(!run.console_has(u"El archivo remoto cambió"_s));
        QFile archive(save_path()), source(small_package), meta(meta_path());
        QVERIFY(archive.open(QIODevice::ReadOnly) && source.open(QIODevice::ReadOnly) &&
                meta.open(QIODevice::ReadOnly));
        QCOMPARE(archive.readAll(), source.read(CUT));
        QCOMPARE(meta.readAll(), record);
        // Lets go of the archive before the next run writes to it; `archive` was read to its end
        // and is not needed again.
        archive.close();
        // Once the user has signed in, the next run goes on from there.
        run = run_worker(server.url(), quick());
        QVERIFY(run.success);
        QCOMPARE(file_sha256(save_path()), file_sha256(small_package));
        // Entries 0 to 9 are the ten pages, so entry 10 is the second run's first request. It has
        // to start at CUT, which shows that the earlier bytes were used.
        QCOMPARE(request_header(server.log().at(10), u"Range"_s), segment_from(CUT));
    }

    void weak_tag_is_compared_never_sent() {
        use_package(big_package);
        QVERIFY(server.control(u"config"_s, "{\"etag\": \"W/\\\"w1\\\"\"}"));
        Run run = run_worker(server.url(), quick());
        QVERIFY(run.success);
        QCOMPARE(file_sha256(save_path()), file_sha256(big_package));
        QCOMPARE(server.log().size(), 3); // ranges, never the whole package again
        // HTTP allows only strong tags in If-Range. A server that gets a weak one may answer with
        // the whole package each time, so the worker leaves the condition out and compares the
        // tags itself.
        for (const QJsonValue& request : server.log())
            QCOMPARE(request_header(request, u"If-Range"_s), QString());
        QFile meta(meta_path());
        QVERIFY(meta.open(QIODevice::ReadOnly));
        // The record keeps the weak tag with its W/ prefix, for the comparison in a later run.
        QCOMPARE(meta.readAll(), encode_resume_record(server.url(), BIG_SIZE, u"W/\"w1\""_s));
        meta.close();

        // Stopped at CUT bytes; the server now has another package with another weak tag.
        QVERIFY(QFile(save_path()).resize(CUT));
        QVERIFY(server.control(u"reset"_s, "null"));
        use_package(small_package);
        QVERIFY(server.control(u"config"_s, "{\"etag\": \"W/\\\"w2\\\"\"}"));
        run = run_worker(server.url(), quick());
        QVERIFY(run.success);
        QVERIFY(run.console_has(
            u"[LAUNCHER WARN] El archivo remoto cambió durante la descarga (ETag no coincide). "
            "Reiniciando desde cero con el archivo nuevo."_s));
        QCOMPARE(file_sha256(save_path()), file_sha256(small_package));
        const QJsonArray log = server.log();
        // Without a condition the server answers the first request with a range of the new
        // package. The differing tag shows that those bytes do not belong to the ones held, so
        // they are dropped and everything is asked from 0, now up to the size just learned.
        QCOMPARE(log.size(), 2);
        QCOMPARE(request_header(log.at(0), u"Range"_s), segment_from(CUT));
        QCOMPARE(request_header(log.at(1), u"Range"_s), byte_range(0, SMALL_SIZE - 1));
        QVERIFY(meta.open(QIODevice::ReadOnly));
        QCOMPARE(meta.readAll(), encode_resume_record(server.url(), SMALL_SIZE, u"W/\"w2\""_s));
    }

    void answer_longer_than_asked_data() {
        QTest::addColumn<QString>("package");
        QTest::addColumn<QByteArray>("fault");
        QTest::newRow("range to the package's end")
            << u"big"_s << QByteArray("[{\"kind\": \"range_to_end\", \"range_start\": 0}]");
        QTest::newRow("more bytes than the package has")
            << u"small"_s << QByteArray("[{\"kind\": \"overlong\", \"extra\": 3000000}]");
    }
    void answer_longer_than_asked() {
        QFETCH(QString, package);
        QFETCH(QByteArray, fault);
        const QString& file = package == u"big"_s ? big_package : small_package;
        use_package(file);
        QVERIFY(server.control(u"faults"_s, fault));
        // The largest archive size seen while the run went on. The final hash would not show an
        // archive that grew too long and was cut back afterwards.
        qint64 largest = 0;
        const Run run = run_worker(server.url(), quick(), [&](DownloadThread&, const Run&) {
            largest = std::max(largest, QFileInfo(save_path()).size());
        });
        QVERIFY(run.success);
        QCOMPARE(file_sha256(save_path()), file_sha256(file));
        QVERIFY(largest <= QFileInfo(file).size());
        // More bytes than asked for are not a fault to report: the surplus is left aside and the
        // run goes on without a warning.
        QCOMPARE(run.count_console(u"[LAUNCHER WARN]"_s), 0);
    }

    void server_sending_a_byte_at_a_time() {
        use_package(big_package);
        // A standing fault applies to every request and does not run out like the queued ones, so
        // the run cannot be saved by the server getting better.
        QVERIFY(server.control(u"config"_s,
                               "{\"standing_fault\": {\"kind\": \"close_mid_body\", \"after\": 1}}"));
        const Run run = run_worker(server.url(), quick());
        QVERIFY(!run.success);
        QCOMPARE(run.message,
                 u"Error durante la descarga: el servidor envió solo 1 bytes y cerró la conexión. "
                 "Verifica tu conexión e intenta de nuevo."_s);
        // A single byte is progress, but too little to count as a useful answer. If it set the
        // count of failures back, this server could keep the run busy for about as many requests
        // as the package has bytes.
        QCOMPARE(run.count_console(u"[LAUNCHER WARN] Intento "_s), 10);
        // Bounded: the ten attempts and the requests that were in flight beside the first.
        QVERIFY2(server.log().size() <= 14, qPrintable(QString::number(server.log().size())));
        QVERIFY2(side_files().size() <= 3, qPrintable(side_files().join(u", "_s)));
        QVERIFY(is_prefix_of(save_path(), big_package));
    }

    // Servers nobody wrote the transfer for: the run ends, whatever they keep answering. Small
    // packages in 1 MiB ranges.
    DownloadThread::TransferSettings small_ranges() const {
        DownloadThread::TransferSettings settings = quick();
        // Turns the big package into five ranges and the small one into two, which gives the cases
        // below more requests in parallel and more side files.
        settings.segment_size = MiB;
        return settings;
    }

    // Two origins behind a balancer answer in turn, each with its own package, and ignore If-Range:
    // the package restarts once; every later change is a failed attempt. The run ends with one
    // origin's package whole, or with the error after ten attempts in a row: never without end.
    void origins_that_contradict_each_other_data() {
        QTest::addColumn<bool>("tags");
        QTest::newRow("each with its own tag") << true;
        QTest::newRow("without tags, of other sizes") << false;
    }
    void origins_that_contradict_each_other() {
        QFETCH(bool, tags);
        const QString a = dir.filePath(u"origin-a.bin"_s), b = dir.filePath(u"origin-b.bin"_s);
        QVERIFY(write_package(a, 5 * MiB, 11));
        // A thousand bytes more than the other package. In the row without tags the size is the
        // only thing that tells the two apart.
        QVERIFY(write_package(b, 5 * MiB + 1000, 12));
        // A null tag stands for an origin that sends none; both origins are changed together, so
        // each row is wholly with or wholly without tags.
        const QJsonArray origins{
            QJsonObject{{u"file"_s, a}, {u"etag"_s, tags ? QJsonValue(u"\"a\""_s) : QJsonValue()}},
            QJsonObject{{u"file"_s, b}, {u"etag"_s, tags ? QJsonValue(u"\"b\""_s) : QJsonValue()}}};
        QVERIFY(server.control(u"config"_s, QJsonDocument(QJsonObject{{u"origins"_s, origins}}).toJson()));
        const Run run = run_worker(server.url(), small_ranges());
        QCOMPARE(run.finished_count, 1);
        QVERIFY2(run.count_console(u"[LAUNCHER WARN] El archivo remoto cambió"_s) <= 1,
                 qPrintable(run.console.join(u'\n')));
        const qsizetype requests = server.log().size();
        QVERIFY2(requests <= 60, qPrintable(QString::number(requests)));
        // Which origin answers which request depends on timing, so both endings are allowed. A
        // success has to be one package as a whole: a mixture of the two has neither hash.
        if (run.success) {
            const QByteArray got = file_sha256(save_path());
            QVERIFY(got == file_sha256(a) || got == file_sha256(b));
        } else {
            QCOMPARE(run.count_console(u"[LAUNCHER WARN] Intento "_s) >= 10, true);
            QVERIFY(run.message.startsWith(u"Error durante la descarga: "_s));
        }
        // A second change is a failed attempt saying so.
        QVERIFY2(run.console_has(u"el servidor respondió con otro paquete por segunda vez"_s),
                 qPrintable(run.console.join(u'\n')));
    }

    // A server that ignores Range and drops connections: the whole body of the same package (tag and
    // size) is the package held, so its first bytes are skipped and the rest appended.
    void ranges_ignored_and_connections_dropped_data() {
        QTest::addColumn<bool>("every_answer"); // every answer is cut, not only the first
        QTest::newRow("the first answer cut after 1 MiB: completes") << false;
        QTest::newRow("every answer cut after 1 MiB: ten attempts, then the error") << true;
    }
    void ranges_ignored_and_connections_dropped() {
        QFETCH(bool, every_answer);
        use_package(small_package);
        const QByteArray cut = "{\"kind\": \"ignore_range\", \"close_after\": 1048576}";
        // The queued fault goes to the first request and the standing one to those after it. In
        // the first row only the first answer is cut; in the second row all of them are.
        QVERIFY(server.control(u"config"_s,
                               "{\"standing_fault\": " +
                                   (every_answer ? cut : QByteArray("{\"kind\": \"ignore_range\"}")) + "}"));
        QVERIFY(server.control(u"faults"_s, "[" + cut + "]"));
        const Run run = run_worker(server.url(), small_ranges());
        QCOMPARE(run.finished_count, 1);
        QCOMPARE(run.success, !every_answer);
        QVERIFY(!run.console_has(u"El archivo remoto cambió"_s));
        if (every_answer) {
            QCOMPARE(run.count_console(u"[LAUNCHER WARN] Intento "_s), 10);
            // The first answer brings 1 MiB and is no failure. Each later one starts at byte 0 and
            // ends at 1 MiB again, which is already held, so it adds nothing: ten failed attempts,
            // eleven requests in all.
            QCOMPARE(server.log().size(), 11);
            QVERIFY(is_prefix_of(save_path(), small_package));
            QCOMPARE(QFileInfo(save_path()).size(), MiB);
        } else {
            QCOMPARE(run.count_console(u"[LAUNCHER WARN]"_s), 0);
            // One cut answer and one whole one. The first MiB of the second answer is skipped and
            // the rest is appended.
            QCOMPARE(server.log().size(), 2);
            QCOMPARE(file_sha256(save_path()), file_sha256(small_package));
        }
    }

    // An antivirus or a cleaner removes or cuts a side file while the run goes on: its range is
    // asked again, and no attempt is lost.
    void side_file_vanishing_during_the_run_data() {
        QTest::addColumn<bool>("removed"); // else cut to half
        QTest::newRow("removed") << true;
        QTest::newRow("cut to half") << false;
    }
    void side_file_vanishing_during_the_run() {
        QFETCH(bool, removed);
        // Five ranges of 1 MiB: the first waits while the later ones arrive into side files.
        use_package(big_package);
        // The pause of three seconds in the first range keeps the later ones in their side files,
        // which gives the callback time to find a complete one.
        QVERIFY(server.control(u"faults"_s, "[{\"kind\": \"stall_body\", \"after\": 300000, \"seconds\": "
                                            "3, \"range_start\": 0}]"));
        const QString side = side_file_path(save_path(), MiB);
        bool done = false;
        const Run run = run_worker(server.url(), small_ranges(), [&](DownloadThread&, const Run&) {
            // Acts once, and only when the side file has its full 1 MiB. An unfinished file would
            // still be written to, and the loss of a range counted as complete would not be
            // tested.
            if (done || QFileInfo(side).size() < MiB)
                return;
            done = true;
            if (removed) {
                QVERIFY(QFile::remove(side));
            } else {
                QFile file(side);
                QVERIFY(file.resize(MiB / 2));
            }
        });
        // Without this the case could pass although the callback never found a complete side file
        // to damage.
        QVERIFY(done);
        QVERIFY(run.success);
        QCOMPARE(file_sha256(save_path()), file_sha256(big_package));
        QCOMPARE(run.count_console(u"[LAUNCHER WARN]"_s), 0);
        QStringList ranges;
        for (const QJsonValue& request : server.log())
            ranges << request_header(request, u"Range"_s);
        // The whole range both times, also in the row that cuts the file to half: what is left of
        // a damaged side file is not built upon.
        QCOMPARE(ranges.count(u"bytes=1048576-2097151"_s), 2);
        QVERIFY(side_files().isEmpty());
    }

    // A connection left at a trickle at the end of a package: its range is not waited for. The rest
    // of the last of five 1 MiB ranges comes at 30 KB/s (about 28 s); once the others have ended it
    // is cut and asked by a new request, and the half megabyte it kept is asked again whole.
    void straggler_at_the_end_hands_its_rest_over() {
        use_package(big_package);
        // Start of the last range. This holds because the big package is a whole number of MiB;
        // otherwise the last range would be shorter and begin elsewhere.
        const qint64 last_range = BIG_SIZE - MiB;
        QVERIFY(server.control(u"faults"_s, QStringLiteral("[{\"kind\": \"slow_body\", \"after\": 200000, "
                                                           "\"rate\": 30000, \"range_start\": %1}]")
                                                .arg(last_range)
                                                .toUtf8()));
        const Run run = run_worker(server.url(), small_ranges());
        QVERIFY(run.success);
        QCOMPARE(file_sha256(save_path()), file_sha256(big_package));
        QCOMPARE(run.count_console(u"[LAUNCHER WARN]"_s), 0);
        QStringList within_the_slow_range;
        for (const QJsonValue& request : server.log()) {
            const QString range = request_header(request, u"Range"_s);
            // Strictly greater, so the slow request itself, which starts exactly at last_range, is
            // not counted. What remains are the requests for its cut-off rest and for the part it
            // had kept.
            if (range_bounds(range).first > last_range)
                within_the_slow_range << range;
        }
        QCOMPARE(within_the_slow_range.size(), 2);
        QVERIFY(side_files().isEmpty());
    }

    void links_planted_at_the_transfer_files() {
        use_package(big_package);
        const QString outside = dir.filePath(u"outside"_s);
        QVERIFY(QDir().mkpath(outside));
        const QStringList names{u"archive"_s, u"record"_s, u"side"_s};
        // In the order of `names`: link i leads to the file names[i] outside the work directory.
        // The side file's name is the one for the second range, which an ordinary run of the big
        // package uses.
        const QStringList links{save_path(), meta_path(), side_file_path(save_path(), SEGMENT)};
        for (int i = 0; i < names.size(); ++i) {
            QFile victim(outside + u'/' + names[i]);
            QVERIFY(victim.open(QIODevice::WriteOnly | QIODevice::Truncate));
            victim.write("keep me");
            victim.close();
            QVERIFY(QFile::link(victim.fileName(), links[i]));
        }
        // The record link names this package with a tag: a followed link would resume into it.
        {
            QFile victim(outside + u"/record"_s);
            QVERIFY(victim.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Replaces the "keep me" text written by the loop with a valid record, through the
            // target and not through the link. The check at the end therefore expects this content
            // for "record".
            victim.write(encode_resume_record(server.url(), BIG_SIZE, u"\"x\""_s));
        }
        const Run run = run_worker(server.url(), quick());
        QVERIFY(run.success);
        QCOMPARE(file_sha256(save_path()), file_sha256(big_package));
        // A path that no longer exists passes as well, which covers the side file; for the record
        // the line below also asks for a real file.
        for (const QString& link : links)
            QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo(meta_path()).isFile());
        for (const QString& name : names) {
            QFile victim(outside + u'/' + name);
            QVERIFY(victim.open(QIODevice::ReadOnly));
            if (name != u"record"_s)
                QCOMPARE(victim.readAll(), QByteArray("keep me"));
            else
                QCOMPARE(victim.readAll(), encode_resume_record(server.url(), BIG_SIZE, u"\"x\""_s));
        }
        // Nothing was resumed from what the links pointed at.
        QCOMPARE(request_header(server.log().at(0), u"Range"_s), segment_from(0));
    }

    void trust_store_data() {
        QTest::addColumn<QString>("cert_file"); // relative to the CA dir; "" unset
        QTest::addColumn<QString>("cert_dir");  // "hashed": a rehashed directory holding ca.pem
        QTest::addColumn<QString>("server_cert");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("SSL_CERT_FILE") << u"ca.pem"_s << u""_s << u"server"_s << true;
        QTest::newRow("SSL_CERT_DIR") << u""_s << u"hashed"_s << u"server"_s << true;
        QTest::newRow("unrelated CA") << u"other/ca.pem"_s << u""_s << u"server"_s << false;
        QTest::newRow("certificate for another host") << u"ca.pem"_s << u""_s << u"wronghost"_s << false;
    }
    void trust_store() {
        QFETCH(QString, cert_file);
        QFETCH(QString, cert_dir);
        QFETCH(QString, server_cert);
        QFETCH(bool, trusted);
        const QString other = ca_dir + u"/other"_s;
        // Made once and used again by later rows, as init() empties only the work directory. This
        // second authority has not signed the server's certificate.
        if (!QFile::exists(other + u"/ca.pem"_s))
            QVERIFY(make_test_ca(other));
        const QString hashed = dir.filePath(u"hashed"_s);
        if (!QFile::exists(hashed)) {
            QVERIFY(QDir().mkpath(hashed));
            QVERIFY(QFile::copy(ca_dir + u"/ca.pem"_s, hashed + u"/ca.pem"_s));
            // OpenSSL finds certificates in a directory by names made from a hash of the subject;
            // "rehash" creates them. A copy of ca.pem alone would not be found.
            QCOMPARE(QProcess::execute(u"openssl"_s, {u"rehash"_s, hashed}), 0);
        }
        HttpsTestServer own;
        QVERIFY(own.start(ca_dir, small_package, server_cert));
        // Unset and not set to an empty path, so that in the directory row the certificate can
        // only come from SSL_CERT_DIR.
        if (cert_file.isEmpty())
            qunsetenv("SSL_CERT_FILE");
        else
            qputenv("SSL_CERT_FILE", QFile::encodeName(ca_dir + u'/' + cert_file));
        if (cert_dir == u"hashed"_s)
            qputenv("SSL_CERT_DIR", QFile::encodeName(hashed));
        const Run run = run_worker(own.url(), quick());
        // Restored before the checks: a QCOMPARE that fails leaves the function at once, and the
        // cases after it would run with the wrong trust store.
        qputenv("SSL_CERT_FILE", QFile::encodeName(ca_dir + u"/ca.pem"_s));
        qunsetenv("SSL_CERT_DIR");
        QCOMPARE(run.success, trusted);
        if (!trusted) {
            // A certificate that is not accepted is treated like any other connection failure, so
            // all ten attempts are made. Each ends in the handshake, before a request or a byte of
            // the package is sent.
            QCOMPARE(run.count_console(u"[LAUNCHER WARN] Intento "_s), 10);
            QCOMPARE(own.log().size(), 0); // no request ever reached the server
            QVERIFY(!QFile::exists(save_path()));
        }
    }

    // A tag that holds a bare CR: the test server writes it into the head as it is, and libcurl
    // hands the whole line over. Sent back in If-Range, it would end that line and add a header of
    // the server's choosing to every later request.
    void tag_with_a_line_break_never_reaches_a_request() {
        use_package(big_package);
        // Built with QJsonDocument, which escapes the CR on its way to the test server, so the tag
        // arrives there unchanged.
        QVERIFY(server.control(
            u"config"_s, QJsonDocument(QJsonObject{{u"etag"_s, u"\"x\"\rX-Injected: yes"_s}}).toJson()));
        const Run run = run_worker(server.url(), quick());
        QVERIFY(run.success);
        QCOMPARE(file_sha256(save_path()), file_sha256(big_package));
        const QJsonArray log = server.log();
        for (const QJsonValue& request : log) {
            QVERIFY2(!header_names(request).contains(u"x-injected"_s),
                     QJsonDocument(request.toObject()).toJson().constData());
            // The tag is dropped as a whole and not cut at the line break, so no request has a
            // condition at all.
            QCOMPARE(request_header(request, u"If-Range"_s), QString());
        }
        QCOMPARE(log.size(), 3); // ranges, never the whole package again
        QFile meta(meta_path());
        QVERIFY(meta.open(QIODevice::ReadOnly));
        // The record is written without a tag. A later run therefore has nothing to resume with,
        // but the line break cannot come back through the file either.
        QCOMPARE(meta.readAll(), encode_resume_record(server.url(), BIG_SIZE, std::nullopt));
    }

    // "102 Processing" every half second, a minute long, and never a final head: interim heads are
    // no part of the answer, so the stall limit runs out as if the server were silent.
    void interim_heads_do_not_hold_off_the_stall_limit() {
        use_package(small_package);
        QVERIFY(
            server.control(u"faults"_s, "[{\"kind\": \"interim_heads\", \"every\": 0.5, \"seconds\": 60}]"));
        DownloadThread::TransferSettings settings = quick();
        // At two interim heads a second, about six arrive within these three seconds. If each one
        // started the limit again, the attempt would last the full minute.
        settings.limits.stall_timeout_s = 3;
        const Run run = run_worker(server.url(), settings);
        QVERIFY(run.success);
        QVERIFY2(
            run.console.contains(u"[LAUNCHER WARN] Intento 1/10 falló: Conexión interrumpida: el servidor no "
                                 "envió datos durante 3 segundos"_s),
            qPrintable(run.console.join(u'\n')));
        QCOMPARE(run.count_console(u"[LAUNCHER WARN] Intento "_s), 1);
        QCOMPARE(file_sha256(save_path()), file_sha256(small_package));
        // The interim heads reached the request while its limit ran out.
        const QJsonArray log = server.log();
        QVERIFY(!log.isEmpty());
        const int interim = log.at(0).toObject().value(u"interim"_s).toInt();
        // Proves that the interim heads were really sent. Without this a server that was simply
        // silent would pass the case too.
        QVERIFY2(interim >= 2, qPrintable(QString::number(interim)));
    }

    // A hard link at a transfer file's name: another name for a file elsewhere (precious.bin),
    // which a run must never write, nor resume from. Each row plants one where a followed name
    // would change the file: a resumable archive, the record a fresh run writes, a side file a
    // resumed run adopts and grows.
    void hard_links_at_the_transfer_files_data() {
        QTest::addColumn<QString>("planted");
        QTest::newRow("archive") << u"archive"_s;
        QTest::newRow("resume record") << u"record"_s;
        QTest::newRow("side file") << u"side"_s;
    }
    void hard_links_at_the_transfer_files() {
        QFETCH(QString, planted);
        use_package(big_package);
        QVERIFY(server.control(u"config"_s, "{\"etag\": \"\\\"v1\\\"\"}"));
        const QString precious = dir.filePath(u"precious.bin"_s);
        {
            QFile file(precious);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write("keep me"), qint64(7));
        }
        const QByteArray record = encode_resume_record(server.url(), BIG_SIZE, u"\"v1\""_s);
        QString name;
        // The record is valid for the package, so the 7 bytes behind the archive's name look like
        // a download to continue from byte 7. Only noticing the second name of the file can
        // prevent it.
        if (planted == u"archive"_s) {
            write_record(record);
            name = save_path();
        } else if (planted == u"record"_s) {
            name = meta_path();
        } else {
            // A true prefix and a matching record make the run a resumed one, the kind that adopts
            // side files. On a fresh run the planted file might be dropped without ever being
            // considered.
            write_prefix(big_package, CUT);
            write_record(record);
            name = side_file_path(save_path(), SEGMENT);
        }
        // Uses the ln program because QFile::link makes a symbolic link, which
        // links_planted_at_the_transfer_files already covers. A hard link cannot be told by its
        // file type, only by the number of names the file has.
        QCOMPARE(QProcess::execute(u"ln"_s, {precious, name}), 0);

        const Run run = run_worker(server.url(), quick());
        QVERIFY(run.success);
        QCOMPARE(file_sha256(save_path()), file_sha256(big_package));
        QFile file(precious);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
        QFile meta(meta_path());
        QVERIFY(meta.open(QIODevice::ReadOnly));
        // The same bytes in all three rows, since address, size and tag are the same whether the
        // record was planted or written by the run.
        QCOMPARE(meta.readAll(), record);
        // Nothing was resumed from the planted archive.
        if (planted == u"archive"_s)
            QCOMPARE(request_header(server.log().at(0), u"Range"_s), segment_from(0));
    }
};

// Creates a QCoreApplication without a display. The event loop in run_worker needs one to deliver
// the worker's queued signals.
QTEST_GUILESS_MAIN(TestTransferServer)
#include "tst_transfer_server.moc"
