// The windowed Windows launcher.exe end to end, installed as a release ships (its installer DLL
// beside it), from a non-ASCII installation directory and user profile, with a Desktop redirected
// away from the profile: first start, GPU probe, the package from the build's real download
// location (reached through the environment's proxy, a relay to the loopback HTTPS server run by
// wine_peers.py), verification, extraction into _runtime, the shortcut question in the shell's
// Desktop folder, and the fake Orvessa.exe from the package started at the end. The window runs on
// Wine's own display driver (Xvfb from scripts/test-windows). And the same installation from a folder
// where DLLs were planted.
#include "test_files.h"
#include "windows_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace orvessa::test;

namespace {

const QString QUESTION_TITLE = QStringLiteral("\U0001F5A5\uFE0F Acceso Directo en el Escritorio");
const QString WINDOW_TITLE = QStringLiteral("\u2B50 Orvessa - Descarga de Componentes de IA");

QString peer(const char* name) {
    return qEnvironmentVariable(name);
}

HWND find_window(const QString& title) {
    return FindWindowW(nullptr, reinterpret_cast<const wchar_t*>(title.utf16()));
}

// The part of the screen that `windows` cover, as Wine's display driver shows it.
QImage grab_windows(std::initializer_list<HWND> windows) {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    QImage image(width, height, QImage::Format_RGB32);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down rows, as QImage holds them
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    GetDIBits(memory, bitmap, 0, height, image.bits(), &info, DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    QRect area;
    for (HWND window : windows) {
        RECT rect = {};
        if (window != nullptr && GetWindowRect(window, &rect))
            area |= QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1));
    }
    return area.isEmpty() ? image : image.copy(area.intersected(image.rect()));
}

// One launcher.exe in a fresh installation directory, with the fakes it starts and its peers.
struct LauncherRun {
    QTemporaryDir root;
    QString app_dir, profile, desktop, tools, records;
    QProcess launcher;
    QString log;
    QString planted_records; // where planted DLLs record their loads; empty: none watched

    bool prepare() {
        if (!root.isValid())
            return false;
        app_dir = QDir::toNativeSeparators(root.filePath(non_ascii_name()));
        profile = QDir::toNativeSeparators(root.filePath(QStringLiteral("Usuarios/José Müller ’s 山田")));
        // The visible desktop lives elsewhere than the profile's own "Desktop" folder.
        desktop = QDir::toNativeSeparators(root.filePath(QStringLiteral("OneDrive - Empresa/Escritorio ñ")));
        tools = QDir::toNativeSeparators(root.filePath(QStringLiteral("herramientas")));
        records = QDir::toNativeSeparators(root.filePath(QStringLiteral("records")));
        return install_shipped(app_dir) && QDir().mkpath(profile + QStringLiteral("\\Desktop")) &&
               QDir().mkpath(desktop) && QDir().mkpath(records) &&
               // No NVIDIA driver: nvidia-smi answers with status 1 (and so does powershell).
               plant_fake(tools + QStringLiteral("\\nvidia-smi.exe")) &&
               plant_fake(tools + QStringLiteral("\\powershell.exe"));
    }

    void start() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), tools + u';' + environment.value(QStringLiteral("PATH")));
        environment.insert(QStringLiteral("USERPROFILE"), profile);
        environment.insert(QStringLiteral("https_proxy"),
                           QStringLiteral("http://127.0.0.1:") + peer("ORVESSA_PEER_RELAY_PORT"));
        environment.insert(QStringLiteral("ORVESSA_FAKE_RECORD"), records + QStringLiteral("\\*"));
        environment.insert(QStringLiteral("ORVESSA_FAKE_EXIT"), QStringLiteral("1"));
        // The real window: Wine's display driver, not the tests' offscreen platform.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (!planted_records.isEmpty())
            watch_planted_dlls(environment, planted_records);
        launcher.setProcessEnvironment(environment);
        launcher.setWorkingDirectory(root.path());
        launcher.start(app_dir + QStringLiteral("\\launcher.exe"), {});
    }

    // Waits for the end; the launcher's console log is in `log` afterwards.
    bool finish() {
        const bool ended = launcher.waitForFinished(90000);
        if (!ended)
            launcher.kill();
        log = QString::fromUtf8(launcher.readAllStandardOutput());
        return ended;
    }

    QString main_exe() const { return app_dir + QStringLiteral("\\_runtime\\Orvessa.exe"); }
    QHash<QString, QString> record_of(const QString& program) const {
        return read_record(records + u'\\' + program);
    }
};

} // namespace

class TestWindowsLauncher : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(!peer("ORVESSA_PEER_RELAY_PORT").isEmpty(), "run through wine_peers.py");
        QVERIFY2(QFileInfo::exists(built_launcher()), qPrintable(built_launcher()));
    }

    // A shortcut already on the (redirected) desktop: no question, the main application starts.
    void first_installation_end_to_end() {
        LauncherRun run;
        QVERIFY(run.prepare());
        ScopedDesktopFolder redirect(run.desktop);
        QVERIFY(redirect.ok);
        QFile shortcut(run.desktop + QStringLiteral("\\Orvessa.lnk"));
        QVERIFY(shortcut.open(QIODevice::WriteOnly));
        shortcut.close();

        run.start();
        const bool ended = run.finish();
        const QString errors = QString::fromUtf8(run.launcher.readAllStandardError());
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
        QVERIFY2(ended, qPrintable(QStringLiteral("the launcher did not end; its log:\n") + run.log));
        QVERIFY2(run.launcher.exitStatus() == QProcess::NormalExit && run.launcher.exitCode() == 0,
                 qPrintable(run.log));

        for (const QString& line :
             {QStringLiteral("⚠️ [LAUNCHER] Abriendo asistente GUI de descarga/actualización..."),
              QStringLiteral("[LAUNCHER] GPU NVIDIA no detectada, descargando paquete CPU."),
              QStringLiteral("[LAUNCHER SUCCESS] Instalación completada exitosamente."),
              QStringLiteral("[LAUNCHER] Ejecutando app principal: ") + run.main_exe()})
            QVERIFY2(run.log.contains(line + u'\n'),
                     qPrintable(line + QStringLiteral("\n--- log:\n") + run.log));

        // The build's processor-only location, through the environment's proxy.
        QVERIFY(read_file(peer("ORVESSA_PEER_RELAY_LOG")).contains("descargas.orvessa.app:443"));
        QVERIFY(read_file(peer("ORVESSA_PEER_SERVER_LOG")).contains("\"/download-internal-cpu\""));

        // The package's own Orvessa.exe runs from _runtime, with no arguments; no shortcut was made.
        QTRY_VERIFY_WITH_TIMEOUT(
            same_path(run.record_of(QStringLiteral("Orvessa.exe")).value(QStringLiteral("module")),
                      run.main_exe()),
            30000);
        const auto started = run.record_of(QStringLiteral("Orvessa.exe"));
        QVERIFY(same_path(started.value(QStringLiteral("cwd")), run.app_dir + QStringLiteral("\\_runtime")));
        QCOMPARE(parse_command_line(started.value(QStringLiteral("cmdline"))).size(), 1);
        QVERIFY(run.record_of(QStringLiteral("powershell.exe")).isEmpty());
        QVERIFY(QFileInfo::exists(run.app_dir + QStringLiteral("\\_runtime\\modelos\\voz 音声\\peso ñ.bin")));
        QVERIFY(!QFileInfo::exists(run.app_dir + QStringLiteral("\\Tamrel_Internal.zip")));
        QVERIFY(!QFileInfo::exists(run.app_dir + QStringLiteral("\\Tamrel_Internal.zip.meta.json")));
    }

    // A Downloads folder where a web page left DLLs: version.dll and userenv.dll (which Qt Core
    // imports) and dwmapi.dll (which the window imports) beside launcher.exe, with Wine taking them
    // from there before its own as Windows would, and an installer module in the working directory
    // and on PATH. The installation loads none of them, and completes with the real module.
    void planted_dlls_in_an_installation() {
        if (!shipped_files().contains(QStringLiteral("orvessa_installer.dll")))
            QSKIP("the installer is linked into this launcher, with the window's DLLs as load-time imports");
        LauncherRun run;
        QVERIFY(run.prepare());
        const QStringList system_dlls{QStringLiteral("version"), QStringLiteral("userenv"),
                                      QStringLiteral("dwmapi")};
        for (const QString& name : system_dlls)
            QVERIFY2(plant_dll(name + QStringLiteral(".dll"), run.app_dir), qPrintable(name));
        ScopedNativeFirst native_first(QStringLiteral("launcher.exe"), system_dlls);
        QVERIFY(native_first.ok);
        QVERIFY(plant_dll(QStringLiteral("orvessa_installer.dll"), run.root.path())); // the working directory
        QVERIFY(plant_dll(QStringLiteral("orvessa_installer.dll"), run.tools));       // on PATH
        run.planted_records = QDir::toNativeSeparators(run.root.filePath(QStringLiteral("planted")));
        QVERIFY(QDir().mkpath(run.planted_records));
        ScopedDesktopFolder redirect(run.desktop);
        QVERIFY(redirect.ok);
        QFile shortcut(run.desktop + QStringLiteral("\\Orvessa.lnk"));
        QVERIFY(shortcut.open(QIODevice::WriteOnly));
        shortcut.close();

        run.start();
        const bool ended = run.finish();
        const QString loaded = planted_dll_loads(run.planted_records);
        QVERIFY2(loaded.isEmpty(), qPrintable(loaded));
        QVERIFY2(ended, qPrintable(QStringLiteral("the launcher did not end; its log:\n") + run.log));
        QVERIFY2(run.launcher.exitStatus() == QProcess::NormalExit && run.launcher.exitCode() == 0,
                 qPrintable(run.log));
        QVERIFY2(
            run.log.contains(QStringLiteral("[LAUNCHER SUCCESS] Instalación completada exitosamente.\n")),
            qPrintable(run.log));
        QTRY_VERIFY_WITH_TIMEOUT(
            same_path(run.record_of(QStringLiteral("Orvessa.exe")).value(QStringLiteral("module")),
                      run.main_exe()),
            30000);
    }

    // No shortcut on the shell's desktop (one in the profile's own "Desktop" folder does not count):
    // the question is asked, answered "Sí" with the keyboard, and the shortcut is made in the shell's
    // folder. The screen is saved as windows-success.png beside the tests while the question is open.
    void shortcut_question_answered() {
        LauncherRun run;
        QVERIFY(run.prepare());
        ScopedDesktopFolder redirect(run.desktop);
        QVERIFY(redirect.ok);
        QFile stale(run.profile + QStringLiteral("\\Desktop\\Orvessa.lnk"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();

        run.start();
        HWND question = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((question = find_window(QUESTION_TITLE)) != nullptr, 90000);
        // Let the window and the question finish painting for the picture.
        QTest::qWait(1500);
        const QString picture = QDir(QCoreApplication::applicationDirPath())
                                    .absoluteFilePath(QStringLiteral("../windows-success.png"));
        QVERIFY(grab_windows({find_window(WINDOW_TITLE), question}).save(picture));
        QVERIFY(run.record_of(QStringLiteral("powershell.exe")).isEmpty());
        // Return presses the default button, "Sí".
        SetForegroundWindow(question);
        PostMessageW(question, WM_KEYDOWN, VK_RETURN, 0x001C0001);
        PostMessageW(question, WM_KEYUP, VK_RETURN, 0xC01C0001);

        QVERIFY2(run.finish(), qPrintable(run.log));
        QVERIFY2(run.launcher.exitStatus() == QProcess::NormalExit && run.launcher.exitCode() == 0,
                 qPrintable(run.log));
        const QStringList powershell = parse_command_line(
            run.record_of(QStringLiteral("powershell.exe")).value(QStringLiteral("cmdline")));
        QVERIFY2(!powershell.isEmpty(), qPrintable(run.log));
        const QString wanted = run.desktop + QStringLiteral("\\Orvessa.lnk");
        QVERIFY2(powershell.last().contains(wanted), qPrintable(powershell.last()));
        QTRY_VERIFY_WITH_TIMEOUT(
            same_path(run.record_of(QStringLiteral("Orvessa.exe")).value(QStringLiteral("module")),
                      run.main_exe()),
            30000);
    }
};

QTEST_GUILESS_MAIN(TestWindowsLauncher)
#include "tst_windows_launcher.moc"
