// The whole worker over a complete archive and its record (the run goes straight to verification),
// through the headless driver: console lines, status lines, the outcome, and what is left on disk.
#include "startup/layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace orvessa;

namespace {

const QString ZIPGEN = QStringLiteral(ORVESSA_TEST_DATA_DIR "/zipgen.py");
const QString DRIVER = QStringLiteral(ORVESSA_BINARY_DIR "/bin/orvessa-install-driver");
const QString URL = QStringLiteral("https://127.0.0.1:9/download-internal");

bool run(const QString& program, const QStringList& arguments, const QString& work_dir = {}) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(work_dir);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(u' ') << "failed:" << process.readAll();
        return false;
    }
    return true;
}

struct DriverRun {
    int exit_code = -1;
    QStringList signals_seen; // "status ..." and "finished ..." lines, in order
    QStringList console;      // the worker's "[LAUNCHER..." lines, in order
};

// Places the record of a complete download beside `save`, then runs the worker on it.
DriverRun run_worker(const QString& save, const QString& extract_dir) {
    QFile record(save + QStringLiteral(".meta.json"));
    if (record.open(QIODevice::WriteOnly)) {
        record.write("{\"url\": \"" + URL.toUtf8() + "\", \"total_bytes\": " +
                     QByteArray::number(QFileInfo(save).size()) + ", \"etag\": \"\\\"v1\\\"\"}");
        record.close();
    }
    DriverRun result;
    QProcess driver;
    driver.start(DRIVER, {URL, save, extract_dir});
    if (!driver.waitForFinished(120000))
        return result;
    result.exit_code = driver.exitCode();
    for (const QByteArray& raw : driver.readAllStandardOutput().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(u"status ") || line.startsWith(u"finished "))
            result.signals_seen << line;
        else if (line.startsWith(u"[LAUNCHER"))
            result.console << line;
    }
    return result;
}

// True when `expected` appears in `lines` in this order, other lines allowed between.
bool in_order(const QStringList& lines, const QStringList& expected) {
    qsizetype at = 0;
    for (const QString& line : lines) {
        if (at < expected.size() && line == expected[at])
            ++at;
    }
    if (at != expected.size())
        qWarning().noquote() << "missing" << expected.mid(at) << "in" << lines;
    return at == expected.size();
}

} // namespace

class TestArchiveWorker : public QObject {
    Q_OBJECT

private slots:
    // The archives come from python3 and zip, which the Windows build's run under Wine lacks.
    void init() {
        if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty())
            QSKIP("needs python3 and zip on PATH");
    }

    void success() {
        QTemporaryDir app;
        QVERIFY(app.isValid());
        const InstallLayout layout = layout_for(app.path());
        QVERIFY(run(QStringLiteral("python3"),
                    {ZIPGEN, QStringLiteral("count"), QStringLiteral("120"), layout.ZIP_TEMP_PATH}));
        const DriverRun result = run_worker(layout.ZIP_TEMP_PATH, layout.INTERNAL_DIR);
        QCOMPARE(result.exit_code, 0);
        QCOMPARE(result.signals_seen,
                 (QStringList{QStringLiteral("status Verificando integridad del archivo descargado..."),
                              QStringLiteral("status Descomprimiendo archivos en _runtime..."),
                              QStringLiteral("status Descomprimiendo componentes... (0%)"),
                              QStringLiteral("status Descomprimiendo componentes... (41%)"),
                              QStringLiteral("status Descomprimiendo componentes... (83%)"),
                              QStringLiteral("status Descomprimiendo componentes... (99%)"),
                              QStringLiteral("finished true Instalación completada exitosamente.")}));
        QVERIFY(in_order(
            result.console,
            {QStringLiteral("[LAUNCHER] Descarga completada. Verificando integridad del ZIP..."),
             QStringLiteral(
                 "[LAUNCHER] Integridad verificada. Iniciando extracción de archivos en _runtime..."),
             QStringLiteral("[LAUNCHER SUCCESS] Instalación completada exitosamente.")}));
        QCOMPARE(QDir(layout.INTERNAL_DIR).entryList(QDir::Files).size(), 120);
        QVERIFY(!QFileInfo::exists(layout.ZIP_TEMP_PATH));
        QVERIFY(!QFileInfo::exists(layout.ZIP_META_PATH));
    }

    // A failure during extraction: the members before it stay, the archive and record go.
    void extraction_failure() {
        QTemporaryDir app;
        QVERIFY(app.isValid());
        const InstallLayout layout = layout_for(app.path());
        QVERIFY(run(QStringLiteral("python3"),
                    {ZIPGEN, QStringLiteral("symlink"), QStringLiteral("/etc"), layout.ZIP_TEMP_PATH}));
        const DriverRun result = run_worker(layout.ZIP_TEMP_PATH, layout.INTERNAL_DIR);
        QCOMPARE(result.exit_code, 1);
        QCOMPARE(result.signals_seen.size(), 4);
        QCOMPARE(result.signals_seen[2], QStringLiteral("status Descomprimiendo componentes... (0%)"));
        QVERIFY2(result.signals_seen[3].startsWith(
                     QStringLiteral("finished false Error inesperado al instalar los componentes: no se pudo "
                                    "crear la carpeta")),
                 qPrintable(result.signals_seen[3]));
        QVERIFY(result.console.last().startsWith(QStringLiteral("[LAUNCHER ERROR] Error inesperado")));
        QVERIFY(!QFileInfo::exists(layout.ZIP_TEMP_PATH));
        QVERIFY(!QFileInfo::exists(layout.ZIP_META_PATH));
        QVERIFY(QFileInfo(layout.INTERNAL_DIR + QStringLiteral("/link")).isFile());
    }

    void failures_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message"); // exact, or a prefix ending in "..."
        const QString bad =
            QStringLiteral("El archivo descargado quedó corrupto y no se pudo extraer (%1). Se "
                           "eliminó para reintentar desde cero.");
        const QString other =
            QStringLiteral("Error inesperado al instalar los componentes: %1. Intenta de nuevo.");
        QTest::newRow("flipped data byte")
            << QStringLiteral("crc")
            << bad.arg(QStringLiteral("Miembro corrupto dentro del ZIP: data/broken.bin"));
        QTest::newRow("local header names another file")
            << QStringLiteral("localname")
            << bad.arg(QStringLiteral("Miembro corrupto dentro del ZIP: aaaa.txt"));
        QTest::newRow("truncated") << QStringLiteral("truncated")
                                   << QStringLiteral(
                                          "El archivo descargado quedó corrupto y no se pudo extraer (...");
        QTest::newRow("unsupported method")
            << QStringLiteral("method")
            << other.arg(QStringLiteral("método de compresión 6 no soportado en «imploded.bin»"));
        QTest::newRow("invalid UTF-8 name")
            << QStringLiteral("badutf8")
            << QStringLiteral("Error inesperado al instalar los componentes: ...");
        QTest::newRow("encrypted") << QStringLiteral("encrypted")
                                   << other.arg(QStringLiteral("el miembro «secret.txt» está cifrado"));
    }
    void failures() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QTemporaryDir app;
        QVERIFY(app.isValid());
        const InstallLayout layout = layout_for(app.path());
        if (kind == u"encrypted") {
            QFile secret(app.filePath(QStringLiteral("secret.txt")));
            QVERIFY(secret.open(QIODevice::WriteOnly) && secret.write("secret\n") == 7);
            secret.close();
            QVERIFY(run(QStringLiteral("zip"),
                        {QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("pw"),
                         layout.ZIP_TEMP_PATH, QStringLiteral("secret.txt")},
                        app.path()));
            QVERIFY(secret.remove());
        } else {
            QVERIFY(
                run(QStringLiteral("python3"), {ZIPGEN, QStringLiteral("bad"), kind, layout.ZIP_TEMP_PATH}));
        }
        const DriverRun result = run_worker(layout.ZIP_TEMP_PATH, layout.INTERNAL_DIR);
        QCOMPARE(result.exit_code, 1);
        QCOMPARE(result.signals_seen.size(), 2);
        QCOMPARE(result.signals_seen[0],
                 QStringLiteral("status Verificando integridad del archivo descargado..."));
        const QString finished = result.signals_seen[1];
        const QString err_msg = finished.mid(QStringLiteral("finished false ").size());
        QVERIFY2(finished.startsWith(u"finished false "), qPrintable(finished));
        if (message.endsWith(u"..."))
            QVERIFY2(err_msg.startsWith(message.chopped(3)), qPrintable(err_msg));
        else
            QCOMPARE(err_msg, message);
        QVERIFY(in_order(result.console,
                         {QStringLiteral("[LAUNCHER] Descarga completada. Verificando integridad del ZIP..."),
                          QStringLiteral("[LAUNCHER ERROR] ") + err_msg}));
        // The archive and its record are gone; nothing was written into the runtime directory.
        QVERIFY(!QFileInfo::exists(layout.ZIP_TEMP_PATH));
        QVERIFY(!QFileInfo::exists(layout.ZIP_META_PATH));
        QVERIFY(!QFileInfo::exists(layout.INTERNAL_DIR));
    }
};

QTEST_GUILESS_MAIN(TestArchiveWorker)
#include "tst_archive_worker.moc"
