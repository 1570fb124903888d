// The host services' child processes on Windows: the PowerShell argument vector through
// CreateProcess quoting, the shortcut from non-ASCII installation and profile directories, and the
// GPU probe's hidden console, time limit and search path. The children are fake_child.exe copies
// that record the command line they were given.
#include "host/child_process.h"
#include "host/desktop_shortcut.h"
#include "host/gpu_probe.h"
#include "host/shortcut_text.h"
#include "windows_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

using namespace orvessa;
using namespace orvessa::test;
using namespace std::chrono_literals;

namespace {

// PATH holding only `dir`, the fake's record file and its behaviour, for the life of one test.
class FakeEnvironment {
public:
    FakeEnvironment(const QString& path_dir, const QString& record) : saved_path(qgetenv("PATH")) {
        qputenv("PATH", QDir::toNativeSeparators(path_dir).toUtf8());
        qputenv("ORVESSA_FAKE_RECORD", QDir::toNativeSeparators(record).toUtf8());
    }
    ~FakeEnvironment() {
        qputenv("PATH", saved_path);
        qunsetenv("ORVESSA_FAKE_RECORD");
        qunsetenv("ORVESSA_FAKE_EXIT");
        qunsetenv("ORVESSA_FAKE_HANG");
    }

private:
    QByteArray saved_path;
};

// A console of the test's own, so that a child started without CREATE_NO_WINDOW shares it and one
// started with the flag has none (Wine starts console programs from a pipe without one).
class OwnConsole {
public:
    OwnConsole() {
        FreeConsole();
        ok = AllocConsole();
    }
    ~OwnConsole() { FreeConsole(); }
    bool ok = false;
};

bool process_has_ended(const QString& pid) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid.toULong());
    if (process == nullptr)
        return true; // gone altogether
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

} // namespace

class TestWindowsHost : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(QFileInfo::exists(built_fake_child()), qPrintable(built_fake_child())); }

    // Whatever the paths hold, powershell.exe splits its command line back into exactly the vector
    // the shortcut code meant: CreateProcess gets one string, and nothing may be lost or split.
    void powershell_argument_vector_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("blanks") << QStringLiteral("Mis  Programas x");
        QTest::newRow("double quotes") << QStringLiteral("say \"hi\" there");
        QTest::newRow("backslash before a quote") << QStringLiteral("a\\\"b\\\\\" c");
        QTest::newRow("dollar") << QStringLiteral("$env:TEMP $(calc) ${x}");
        QTest::newRow("backtick") << QStringLiteral("a`nb ``");
        QTest::newRow("parentheses") << QStringLiteral("Program Files (x86)");
        QTest::newRow("percent") << QStringLiteral("%USERPROFILE% 100%");
        QTest::newRow("caret and ampersand") << QStringLiteral("a^b & c && d | e");
        QTest::newRow("apostrophe") << QStringLiteral("O'Brien's");
        QTest::newRow("typographic quotes") << QStringLiteral("‘a’ ‚b‛ “c” „d”");
        QTest::newRow("non-ASCII") << QStringLiteral("Ñandú 音声 Пуск 😀");
        QTest::newRow("everything") << QStringLiteral("x \"$`(%^&')’ 音 \\\" \\");
    }
    void powershell_argument_vector() {
        QFETCH(QString, name);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString record = dir.filePath(QStringLiteral("record.txt"));
        QVERIFY(plant_fake(dir.filePath(QStringLiteral("bin/powershell.exe"))));
        FakeEnvironment fake(dir.filePath(QStringLiteral("bin")), record);

        const QString base = QStringLiteral("C:\\Users\\") + name;
        const QStringList meant = shortcut_arguments(shortcut_command(
            base + QStringLiteral("\\Desktop\\Orvessa.lnk"), base + QStringLiteral("\\App\\launcher.exe"),
            base + QStringLiteral("\\App"), base + QStringLiteral("\\App\\icon.ico")));
        const ChildRun run = run_child(QStringLiteral("powershell"), meant, 15s, ChildConsole::Shown);
        QVERIFY2(run.exited_zero(), qPrintable(run.description));

        const QStringList received = parse_command_line(read_record(record).value(QStringLiteral("cmdline")));
        QVERIFY(!received.isEmpty());
        QCOMPARE(received.mid(1), meant);
    }

    // The whole shortcut request from an installation directory and a user profile outside ASCII:
    // the desktop is found through the wide environment and every path reaches the command intact.
    void shortcut_from_non_ascii_directories_data() {
        QTest::addColumn<QString>("app_name");
        QTest::addColumn<QString>("profile_name");
        QTest::addColumn<bool>("with_icon");
        QTest::newRow("non-ASCII both") << non_ascii_name() << QStringLiteral("José Müller 山田") << true;
        QTest::newRow("shell characters")
            << QStringLiteral("Apps $(x) `y` %P% ^&") << QStringLiteral("O'Brien ’s (1)") << true;
        QTest::newRow("no icon: the launcher's own")
            << QStringLiteral("Orvessa ñ") << QStringLiteral("Zoë") << false;
    }
    void shortcut_from_non_ascii_directories() {
        QFETCH(QString, app_name);
        QFETCH(QString, profile_name);
        QFETCH(bool, with_icon);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString record = dir.filePath(QStringLiteral("record.txt"));
        QVERIFY(plant_fake(dir.filePath(QStringLiteral("bin/powershell.exe"))));
        FakeEnvironment fake(dir.filePath(QStringLiteral("bin")), record);

        const QString app_dir = QDir::toNativeSeparators(dir.filePath(app_name));
        const QString profile = QDir::toNativeSeparators(dir.filePath(profile_name));
        QVERIFY(QDir().mkpath(app_dir));
        QVERIFY(QDir().mkpath(profile + QStringLiteral("\\Desktop")));
        const QString target = app_dir + QStringLiteral("\\launcher.exe");
        QVERIFY(plant_fake(target));
        const QString icon = with_icon ? app_dir + QStringLiteral("\\icon.ico") : target;
        if (with_icon) {
            QFile file(icon);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        ShortcutRequest request;
        request.environment = QProcessEnvironment::systemEnvironment();
        request.environment.insert(QStringLiteral("USERPROFILE"), profile);
        request.target = target;
        request.app_dir = app_dir;
        request.kind = ShortcutKind::WindowsLink;
        const ShortcutAnswer answer = create_desktop_shortcut(request);
        QCOMPARE(answer_text(answer), QStringLiteral("Acceso directo creado en el escritorio."));
        QVERIFY(answer.ok());

        const QString shortcut = profile + QStringLiteral("\\Desktop\\Orvessa.lnk");
        const QStringList received = parse_command_line(read_record(record).value(QStringLiteral("cmdline")));
        QCOMPARE(received.mid(1), shortcut_arguments(shortcut_command(shortcut, target, app_dir, icon)));
        for (const QString& path : {shortcut, target, app_dir, icon})
            QVERIFY2(received.last().contains(powershell_literal(path)), qPrintable(path));
    }

    // The shell's Desktop known folder, redirected away from the profile (a OneDrive folder backup):
    // the shortcut's place and the window's question both follow it; when the redirected folder is
    // missing they fall back to the profile's own "Desktop" folder.
    void shortcut_in_the_shells_desktop() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString profile = QDir::toNativeSeparators(dir.filePath(QStringLiteral("Usuarios/Zoe")));
        const QString redirected =
            QDir::toNativeSeparators(dir.filePath(QStringLiteral("OneDrive - Zoë/Escritorio")));
        QVERIFY(QDir().mkpath(profile + QStringLiteral("\\Desktop")));
        QVERIFY(QDir().mkpath(redirected));
        const QString record = dir.filePath(QStringLiteral("record.txt"));
        QVERIFY(plant_fake(dir.filePath(QStringLiteral("bin/powershell.exe"))));
        FakeEnvironment fake(dir.filePath(QStringLiteral("bin")), record);
        const QByteArray saved_profile = qgetenv("USERPROFILE");
        qputenv("USERPROFILE", profile.toUtf8());
        const auto restore = qScopeGuard([&saved_profile] { qputenv("USERPROFILE", saved_profile); });

        const QString shortcut = redirected + QStringLiteral("\\Orvessa.lnk");
        {
            ScopedDesktopFolder redirect(redirected);
            QVERIFY(redirect.ok);
            QVERIFY(same_path(shell_desktop_folder().value_or(QString()), redirected));
            QVERIFY(same_path(desktop_shortcut_path().value_or(QString()), shortcut));
            const QString app_dir = QDir::toNativeSeparators(dir.filePath(QStringLiteral("app")));
            QVERIFY(plant_fake(app_dir + QStringLiteral("\\launcher.exe")));
            ShortcutRequest request;
            request.environment = QProcessEnvironment::systemEnvironment();
            request.shell_desktop = shell_desktop_folder();
            request.target = app_dir + QStringLiteral("\\launcher.exe");
            request.app_dir = app_dir;
            request.kind = ShortcutKind::WindowsLink;
            QCOMPARE(answer_text(create_desktop_shortcut(request)),
                     QStringLiteral("Acceso directo creado en el escritorio."));
            const QStringList received =
                parse_command_line(read_record(record).value(QStringLiteral("cmdline")));
            QVERIFY(!received.isEmpty());
            QVERIFY2(received.last().contains(powershell_literal(shortcut)), qPrintable(received.last()));

            // The entry itself answers "already there", whatever it holds.
            QFile entry(shortcut);
            QVERIFY(entry.open(QIODevice::WriteOnly));
            entry.close();
            QVERIFY(shortcut_entry_exists(desktop_shortcut_path()));
            QCOMPARE(answer_text(create_desktop_shortcut(request)),
                     QStringLiteral("El acceso directo ya existe en el escritorio."));
        }
        {
            ScopedDesktopFolder redirect(redirected + QStringLiteral("\\ausente"));
            QVERIFY(redirect.ok);
            QVERIFY(!shell_desktop_folder());
            QVERIFY(same_path(desktop_shortcut_path().value_or(QString()),
                              profile + QStringLiteral("\\Desktop\\Orvessa.lnk")));
        }
    }

    // The probe's child gets no console window (CREATE_NO_WINDOW); the shortcut's child, started
    // the ordinary way, shares the launcher's console: the difference shows the flag at work.
    void gpu_probe_starts_without_console() {
        OwnConsole console;
        QVERIFY(console.ok);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(plant_fake(dir.filePath(QStringLiteral("bin/nvidia-smi.exe"))));
        QVERIFY(plant_fake(dir.filePath(QStringLiteral("bin/powershell.exe"))));
        const QString probe_record = dir.filePath(QStringLiteral("probe.txt"));
        {
            FakeEnvironment fake(dir.filePath(QStringLiteral("bin")), probe_record);
            QVERIFY(has_nvidia_gpu());
        }
        const QString shown_record = dir.filePath(QStringLiteral("shown.txt"));
        {
            FakeEnvironment fake(dir.filePath(QStringLiteral("bin")), shown_record);
            QVERIFY(run_child(QStringLiteral("powershell"), {}, 15s, ChildConsole::Shown).exited_zero());
        }
        QCOMPARE(read_record(probe_record).value(QStringLiteral("console")), QStringLiteral("0"));
        QCOMPARE(read_record(shown_record).value(QStringLiteral("console")), QStringLiteral("1"));
        // No arguments: the program name alone.
        QCOMPARE(parse_command_line(read_record(probe_record).value(QStringLiteral("cmdline"))).size(), 1);
    }

    void gpu_probe_answer_data() {
        QTest::addColumn<QByteArray>("exit_code");
        QTest::addColumn<bool>("expected");
        QTest::newRow("exit 0: GPU") << QByteArray("0") << true;
        QTest::newRow("exit 9: no GPU") << QByteArray("9") << false;
        QTest::newRow("exit -1: no GPU") << QByteArray("-1") << false;
    }
    void gpu_probe_answer() {
        QFETCH(QByteArray, exit_code);
        QFETCH(bool, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(plant_fake(dir.filePath(QStringLiteral("bin/nvidia-smi.exe"))));
        FakeEnvironment fake(dir.filePath(QStringLiteral("bin")), dir.filePath(QStringLiteral("record.txt")));
        qputenv("ORVESSA_FAKE_EXIT", exit_code);
        QCOMPARE(has_nvidia_gpu(), expected);
    }

    // A hanging nvidia-smi is killed at the limit: the answer is "no GPU" and the child is gone.
    // The child hangs for far longer than a slow machine takes to reach the limit and end it, then
    // answers "GPU": a probe that waits for it instead fails on the answer, the time and the child.
    void gpu_probe_kills_a_hanging_child() {
        constexpr qint64 HANG_MS = 120000;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(plant_fake(dir.filePath(QStringLiteral("bin/nvidia-smi.exe"))));
        const QString record = dir.filePath(QStringLiteral("record.txt"));
        FakeEnvironment fake(dir.filePath(QStringLiteral("bin")), record);
        qputenv("ORVESSA_FAKE_HANG", QByteArray::number(HANG_MS));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!has_nvidia_gpu());
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed >= GPU_PROBE_LIMIT.count() - 100, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < HANG_MS / 2, qPrintable(QString::number(elapsed)));
        const QString pid = read_record(record).value(QStringLiteral("pid"));
        QVERIFY(!pid.isEmpty());
        QVERIFY(process_has_ended(pid));
    }

    // CreateProcess would take a bare "nvidia-smi" from the working directory (or the launcher's
    // own) before PATH; a planted one is never started, with or without a real one on PATH.
    void gpu_probe_ignores_the_working_directory() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString planted = QDir::toNativeSeparators(dir.filePath(QStringLiteral("cwd/nvidia-smi.exe")));
        const QString genuine = QDir::toNativeSeparators(dir.filePath(QStringLiteral("bin/nvidia-smi.exe")));
        QVERIFY(plant_fake(planted));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("empty"))));
        const QString record = dir.filePath(QStringLiteral("record.txt"));
        const QString saved_cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.filePath(QStringLiteral("cwd"))));
        {
            // Nothing on PATH: no child at all, although one sits in the working directory.
            FakeEnvironment fake(dir.filePath(QStringLiteral("empty")), record);
            const bool answer = has_nvidia_gpu();
            QDir::setCurrent(saved_cwd);
            QVERIFY(!answer);
            QVERIFY(!QFileInfo::exists(record));
        }
        QVERIFY(plant_fake(genuine));
        QVERIFY(QDir::setCurrent(dir.filePath(QStringLiteral("cwd"))));
        {
            FakeEnvironment fake(dir.filePath(QStringLiteral("bin")), record);
            const bool answer = has_nvidia_gpu();
            QDir::setCurrent(saved_cwd);
            QVERIFY(answer);
            QVERIFY(same_path(read_record(record).value(QStringLiteral("module")), genuine));
        }
    }
};

QTEST_GUILESS_MAIN(TestWindowsHost)
#include "tst_windows_host.moc"
