// The Windows launcher.exe end to end, from a non-ASCII installation directory and user profile:
// first start, GPU probe, the package from the build's real download location (reached through the
// environment's proxy, a relay to the loopback HTTPS server run by wine_peers.py), verification,
// extraction into _runtime, and the fake Orvessa.exe from the package started at the end.
#include "windows_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace orvessa::test;

namespace {

QString peer(const char* name) {
    return qEnvironmentVariable(name);
}

QByteArray file_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestWindowsLauncher : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(!peer("ORVESSA_PEER_RELAY_PORT").isEmpty(), "run through wine_peers.py");
        QVERIFY2(QFileInfo::exists(built_launcher()), qPrintable(built_launcher()));
    }

    void first_installation_end_to_end() {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString app_dir = QDir::toNativeSeparators(root.filePath(non_ascii_name()));
        const QString profile =
            QDir::toNativeSeparators(root.filePath(QStringLiteral("Usuarios/José Müller ’s 山田")));
        const QString tools = QDir::toNativeSeparators(root.filePath(QStringLiteral("herramientas")));
        QVERIFY(QDir().mkpath(app_dir));
        QVERIFY(QFile::copy(built_launcher(), app_dir + QStringLiteral("\\launcher.exe")));
        QVERIFY(QFile::copy(QFileInfo(built_launcher()).absolutePath() + QStringLiteral("/icon.ico"),
                            app_dir + QStringLiteral("\\icon.ico")));
        // A shortcut already on the desktop: no question after the installation.
        QVERIFY(QDir().mkpath(profile + QStringLiteral("\\Desktop")));
        QFile shortcut(profile + QStringLiteral("\\Desktop\\Orvessa.lnk"));
        QVERIFY(shortcut.open(QIODevice::WriteOnly));
        shortcut.close();
        // No NVIDIA driver: nvidia-smi answers with status 1.
        QVERIFY(plant_fake(tools + QStringLiteral("\\nvidia-smi.exe")));

        const QString record = QDir::toNativeSeparators(root.filePath(QStringLiteral("record.txt")));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), tools + u';' + environment.value(QStringLiteral("PATH")));
        environment.insert(QStringLiteral("USERPROFILE"), profile);
        environment.insert(QStringLiteral("https_proxy"),
                           QStringLiteral("http://127.0.0.1:") + peer("ORVESSA_PEER_RELAY_PORT"));
        environment.insert(QStringLiteral("ORVESSA_FAKE_RECORD"), record);
        environment.insert(QStringLiteral("ORVESSA_FAKE_EXIT"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        QProcess launcher;
        launcher.setProcessEnvironment(environment);
        launcher.setWorkingDirectory(root.path());
        launcher.start(app_dir + QStringLiteral("\\launcher.exe"), {});
        const bool ended = launcher.waitForFinished(60000);
        if (!ended)
            launcher.kill();
        const QString log = QString::fromUtf8(launcher.readAllStandardOutput());
        const QString errors = QString::fromUtf8(launcher.readAllStandardError());
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
        QVERIFY2(ended, qPrintable(QStringLiteral("the launcher did not end; its log:\n") + log));
        QVERIFY2(launcher.exitStatus() == QProcess::NormalExit && launcher.exitCode() == 0, qPrintable(log));

        const QString main_exe = app_dir + QStringLiteral("\\_runtime\\Orvessa.exe");
        for (const QString& line :
             {QStringLiteral("⚠️ [LAUNCHER] Abriendo asistente GUI de descarga/actualización..."),
              QStringLiteral("[LAUNCHER] GPU NVIDIA no detectada, descargando paquete CPU."),
              QStringLiteral("[LAUNCHER SUCCESS] Instalación completada exitosamente."),
              QStringLiteral("[LAUNCHER] Ejecutando app principal: ") + main_exe})
            QVERIFY2(log.contains(line + u'\n'), qPrintable(line + QStringLiteral("\n--- log:\n") + log));

        // The build's processor-only location, through the environment's proxy.
        QVERIFY(file_bytes(peer("ORVESSA_PEER_RELAY_LOG")).contains("descargas.orvessa.app:443"));
        QVERIFY(file_bytes(peer("ORVESSA_PEER_SERVER_LOG")).contains("\"/download-internal-cpu\""));

        // The package's own Orvessa.exe runs from _runtime, with no arguments.
        QTRY_VERIFY_WITH_TIMEOUT(same_path(read_record(record).value(QStringLiteral("module")), main_exe),
                                 30000);
        const auto started = read_record(record);
        QVERIFY(same_path(started.value(QStringLiteral("cwd")), app_dir + QStringLiteral("\\_runtime")));
        QCOMPARE(parse_command_line(started.value(QStringLiteral("cmdline"))).size(), 1);
        QVERIFY(QFileInfo::exists(app_dir + QStringLiteral("\\_runtime\\modelos\\voz 音声\\peso ñ.bin")));
        QVERIFY(!QFileInfo::exists(app_dir + QStringLiteral("\\Tamrel_Internal.zip")));
        QVERIFY(!QFileInfo::exists(app_dir + QStringLiteral("\\Tamrel_Internal.zip.meta.json")));
    }
};

QTEST_GUILESS_MAIN(TestWindowsLauncher)
#include "tst_windows_launcher.moc"
