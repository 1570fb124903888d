// The worker on Windows against real peers on loopback (started by wine_peers.py): the proxy from
// the user's Internet Settings through tinyproxy, its bypass list, the environment's precedence,
// and a whole installation (transfer, resume record, verification, extraction) in a non-ASCII
// directory. Schannel under Wine accepts any certificate, so no trust set-up is needed here.
#include "installer/download_thread.h"
#include "installer/transfer/https_get.h"
#include "installer/transfer/proxy_rules.h"
#include "installer/transfer/transfer_files.h"
#include "windows_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

#include <atomic>
#include <thread>

// Thread-local destructors registered by threads other than the main one. With MinGW's emulated
// TLS, such a destructor runs after the thread's TLS storage has been freed: it reads freed memory,
// and when that faults during the thread's exit the fault is swallowed with a lock of the
// thread-key table still held, so the process hangs in exit(). The worker and its request threads
// must therefore register none (a QRegularExpression match registers one). The link wraps
// libstdc++'s registration (-Wl,--wrap) to count them.
namespace {
const DWORD MAIN_THREAD_ID = GetCurrentThreadId(); // static initialisation runs on the main thread
std::atomic_int off_main_thread_local_destructors{0};
} // namespace

extern "C" int __real___cxa_thread_atexit(void (*destructor)(void*), void* object, void* dso_handle);
extern "C" int __wrap___cxa_thread_atexit(void (*destructor)(void*), void* object, void* dso_handle) {
    if (GetCurrentThreadId() != MAIN_THREAD_ID)
        ++off_main_thread_local_destructors;
    return __real___cxa_thread_atexit(destructor, object, dso_handle);
}

using namespace orvessa;
using namespace orvessa::test;

namespace {

const QString INTERNET_SETTINGS =
    QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");

QString peer(const char* name) {
    return qEnvironmentVariable(name);
}

// `reg add`, as a user or an administrator would set the Internet options.
bool reg_add(const QString& value, const QString& type, const QString& data) {
    QProcess reg;
    reg.start(QStringLiteral("reg"),
              {QStringLiteral("add"), INTERNET_SETTINGS, QStringLiteral("/v"), value, QStringLiteral("/t"),
               type, QStringLiteral("/d"), data, QStringLiteral("/f")});
    return reg.waitForFinished(30000) && reg.exitStatus() == QProcess::NormalExit && reg.exitCode() == 0;
}

void reg_delete(const QString& value) {
    QProcess reg;
    reg.start(QStringLiteral("reg"), {QStringLiteral("delete"), INTERNET_SETTINGS, QStringLiteral("/v"),
                                      value, QStringLiteral("/f")});
    reg.waitForFinished(30000);
}

int count_lines_containing(const QString& path, const QByteArray& needle) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return static_cast<int>(file.readAll().count(needle));
}

// The first bytes of the package over HTTPS; the failure's text when it does not complete.
QString fetch(const QString& url) {
    GetHandlers handlers;
    handlers.on_head = [](const ResponseHead&) { return Status(); };
    handlers.on_block = [](const char*, qint64) { return Status(); };
    handlers.is_cancelled = [] { return false; };
    const GetResult result =
        https_get(url, {QByteArrayLiteral("Range: bytes=0-99")}, ConnectionLimits{}, handlers);
    return result.kind == GetResult::Kind::completed ? QString() : result.error;
}

struct Finished {
    bool success = false;
    QString message;
};

// Both waits are bounded, so that a stuck worker fails the test with a message instead of holding
// ctest until its time-out.
Finished run_worker(DownloadThread& worker) {
    QSignalSpy finished(&worker, &DownloadThread::finished_signal);
    worker.start();
    if (!finished.wait(120000) && finished.isEmpty())
        return {false, QStringLiteral("no finished_signal within 120 s")};
    if (!worker.wait(QDeadlineTimer(30000)))
        return {false, QStringLiteral("the worker thread did not end within 30 s of finished_signal")};
    return {finished.first().at(0).toBool(), finished.first().at(1).toString()};
}

} // namespace

class TestWindowsTransfer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(!peer("ORVESSA_PEER_HTTPS_PORT").isEmpty(), "run through wine_peers.py");
        for (const char* name :
             {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
    }

    void cleanup() {
        for (const QString& value :
             {QStringLiteral("ProxyEnable"), QStringLiteral("ProxyServer"), QStringLiteral("ProxyOverride")})
            reg_delete(value);
        qunsetenv("https_proxy");
    }

    // With no proxy in the environment, the manual proxy of Internet Settings carries the request
    // through a CONNECT tunnel unless its bypass list names the host.
    void internet_settings_proxy_data() {
        QTest::addColumn<QString>("server"); // ProxyServer; {proxy}: tinyproxy's address
        QTest::addColumn<QString>("bypass"); // ProxyOverride
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("tunnelled");
        const QString proxy = QStringLiteral("127.0.0.1:{proxy}");
        QTest::newRow("every host") << proxy << QStringLiteral("<-loopback>") << QStringLiteral("127.0.0.1")
                                    << true;
        QTest::newRow("per-scheme list")
            << QStringLiteral("http=127.0.0.1:9;https=127.0.0.1:{proxy};ftp=x:1")
            << QStringLiteral("<-loopback>") << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("wildcard bypass") << proxy << QStringLiteral("*.example.org;<-loopback>;127.0.*")
                                         << QStringLiteral("127.0.0.1") << false;
        QTest::newRow("<local> bypass for a plain name")
            << proxy << QStringLiteral("<-loopback>;<local>") << QStringLiteral("localhost") << false;
        QTest::newRow("<local> leaves dotted addresses")
            << proxy << QStringLiteral("<-loopback>;<local>") << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("loopback bypassed by default")
            << proxy << QString() << QStringLiteral("127.0.0.1") << false;
    }
    void internet_settings_proxy() {
        QFETCH(QString, server);
        QFETCH(QString, bypass);
        QFETCH(QString, host);
        QFETCH(bool, tunnelled);
        QVERIFY(reg_add(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"), QStringLiteral("1")));
        QVERIFY(reg_add(QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"),
                        QString(server).replace(QStringLiteral("{proxy}"), peer("ORVESSA_PEER_PROXY_PORT"))));
        if (!bypass.isEmpty())
            QVERIFY(reg_add(QStringLiteral("ProxyOverride"), QStringLiteral("REG_SZ"), bypass));

        const QString proxy_log = peer("ORVESSA_PEER_PROXY_LOG");
        const int before = count_lines_containing(proxy_log, "): CONNECT ");
        const QString error = fetch(
            QStringLiteral("https://%1:%2/download-internal").arg(host, peer("ORVESSA_PEER_HTTPS_PORT")));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // tinyproxy logs one "Request (file descriptor N): CONNECT host:port" line per tunnel.
        QCOMPARE(count_lines_containing(proxy_log, "): CONNECT ") - before, tunnelled ? 1 : 0);
    }

    // A proxy named by the environment wins over Internet Settings.
    void environment_proxy_wins() {
        QVERIFY(reg_add(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"), QStringLiteral("1")));
        QVERIFY(reg_add(QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"),
                        QStringLiteral("127.0.0.1:") + peer("ORVESSA_PEER_PROXY_PORT")));
        QVERIFY(reg_add(QStringLiteral("ProxyOverride"), QStringLiteral("REG_SZ"),
                        QStringLiteral("<-loopback>")));
        qputenv("https_proxy", QByteArray("http://127.0.0.1:") + peer("ORVESSA_PEER_RELAY_PORT").toUtf8());
        const int proxied_before = count_lines_containing(peer("ORVESSA_PEER_PROXY_LOG"), "): CONNECT ");
        const int relayed_before = count_lines_containing(peer("ORVESSA_PEER_RELAY_LOG"), ":");
        const QString error = fetch(QStringLiteral("https://descargas.orvessa.app/download-internal"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(count_lines_containing(peer("ORVESSA_PEER_RELAY_LOG"), ":") - relayed_before, 1);
        QCOMPARE(count_lines_containing(peer("ORVESSA_PEER_PROXY_LOG"), "): CONNECT ") - proxied_before, 0);
    }

    // The archive, its resume record and the extraction in a directory outside any code page, with
    // member names outside ASCII in deflate, bzip2 and LZMA.
    void installation_in_non_ascii_directory() {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString app_dir = QDir::toNativeSeparators(root.filePath(non_ascii_name()));
        QVERIFY(QDir().mkpath(app_dir));
        const QString save_path = app_dir + QStringLiteral("\\Tamrel_Internal.zip");
        const QString extract_dir = app_dir + QStringLiteral("\\_runtime");
        const QString url =
            QStringLiteral("https://127.0.0.1:%1/download-internal-cpu").arg(peer("ORVESSA_PEER_HTTPS_PORT"));
        const qint64 package_size = QFileInfo(peer("ORVESSA_PEER_PACKAGE")).size();
        QVERIFY(package_size > 0);

        {
            // Transfer only: the archive and the record stay for a later run.
            DownloadThread worker(url, save_path, extract_dir);
            DownloadThread::TransferSettings settings;
            settings.stop_after_transfer = true;
            worker.set_transfer_settings(settings);
            const Finished finished = run_worker(worker);
            QVERIFY2(finished.success, qPrintable(finished.message));
        }
        QCOMPARE(QFileInfo(save_path).size(), package_size);
        QFile record_file(save_path + QStringLiteral(".meta.json"));
        QVERIFY(record_file.open(QIODevice::ReadOnly));
        const QJsonObject record = QJsonDocument::fromJson(record_file.readAll()).object();
        record_file.close();
        QCOMPARE(record.value(QStringLiteral("url")).toString(), url);
        QCOMPARE(record.value(QStringLiteral("total_bytes")).toInteger(), package_size);

        // The next run finds the archive complete, verifies and extracts it.
        DownloadThread worker(url, save_path, extract_dir);
        const Finished finished = run_worker(worker);
        QVERIFY2(finished.success, qPrintable(finished.message));
        QCOMPARE(finished.message, QStringLiteral("Instalación completada exitosamente."));
        const QDir runtime(extract_dir);
        QCOMPARE(QFileInfo(runtime.filePath(QStringLiteral("Orvessa.exe"))).size(),
                 QFileInfo(built_fake_child()).size());
        QCOMPARE(QFileInfo(runtime.filePath(QStringLiteral("modelos/voz 音声/peso ñ.bin"))).size(), 256 * 64);
        QCOMPARE(QFileInfo(runtime.filePath(QStringLiteral("léame ’1’ 😀.txt"))).size(),
                 qint64(QStringLiteral("Orvessa — componentes de IA\n").toUtf8().size()) * 100);
        QCOMPARE(QFileInfo(runtime.filePath(QStringLiteral("datos/Пуск.dat"))).size(), 15000);
        QVERIFY(!QFileInfo::exists(save_path));
        QVERIFY(!QFileInfo::exists(save_path + QStringLiteral(".meta.json")));
    }

    // The worker's threads (the worker itself, each request's) leave no thread-local destructor
    // behind: see off_main_thread_local_destructors. The whole installation above ran on them;
    // the proxy rules, which run on the request threads, are run here on a thread of their own
    // with a bypass list that exercises each kind of entry.
    void worker_threads_register_no_thread_local_destructors() {
        std::thread rules([] {
            (void)https_proxy_from_server_list(QStringLiteral("http=h:80; https=s:8443"));
            (void)bypasses_proxy(QStringLiteral("127.0.0.1"), 443, QString());
            (void)bypasses_proxy(QStringLiteral("a.b.example"), 8443,
                                 QStringLiteral("<local>;*.b.example:8443;https://c.example;10.*"));
            remove_side_files(QDir::temp().filePath(QStringLiteral("orvessa-no-such-archive.zip")));
        });
        rules.join();
        QVERIFY2(off_main_thread_local_destructors.load() == 0,
                 qPrintable(QStringLiteral("%1 thread-local destructor(s) registered off the main thread")
                                .arg(off_main_thread_local_destructors.load())));
    }
};

QTEST_GUILESS_MAIN(TestWindowsTransfer)
#include "tst_windows_transfer.moc"
