// The built launcher run as a child process from a copy in a temporary APP_DIR: its exit status, its
// console output and what it started (a fake main application that records how it was started).
#include "test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

using namespace orvessa::test;

namespace {

const QString RULE(60, u'=');
const QString UPDATE_LINE =
    QStringLiteral("🔄 [LAUNCHER] Modo de actualización detectado. Preparando componentes...");
const QString INSTALLER_LINE =
    QStringLiteral("⚠️ [LAUNCHER] Abriendo asistente GUI de descarga/actualización...");
const QString BUSY_LINE = QStringLiteral(
    "⚠️ [LAUNCHER] Ya hay una instalación de Orvessa en curso en esta carpeta. Saliendo.");
const QString ERROR_TAG = QStringLiteral("[LAUNCHER ERROR] ");
const QString MODULE_ERROR = QStringLiteral("[LAUNCHER ERROR] No se pudo cargar el instalador: ");

QString header_line(bool is_update) {
    return QStringLiteral("⭐ [LAUNCHER] Iniciando Orvessa Launcher (Modo Actualización: %1)...")
        .arg(is_update ? QStringLiteral("True") : QStringLiteral("False"));
}

QString started_line(const QString& main_exe) {
    return QStringLiteral("✅ [LAUNCHER] Motor _runtime detectado (%1). Iniciando app...").arg(main_exe);
}

// The fake main application: records its name, working directory, arguments and the signals it
// inherited as ignored, then renames the record into place so that a reader never sees half of it.
const char FAKE_APP[] = R"sh(#!/bin/sh
{
  echo "name=${0##*/}"
  echo "cwd=$(pwd -P)"
  echo "argc=$#"
  for a in "$@"; do echo "arg=$a"; done
  sed -n 's/^SigIgn:[[:space:]]*/sigign=/p' /proc/$$/status
} > "$ORVESSA_TEST_RECORD.tmp" && mv "$ORVESSA_TEST_RECORD.tmp" "$ORVESSA_TEST_RECORD"
)sh";

const QFile::Permissions EXECUTABLE = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                      QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

// What the fake main application wrote about its start.
struct AppRecord {
    QString name;
    QString cwd;
    QStringList arguments;
    int argc = -1;
    quint64 ignored_signals = 0;
};

AppRecord parse_record(const QByteArray& bytes) {
    AppRecord record;
    for (const QString& line : QString::fromUtf8(bytes).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(u'=');
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        if (key == QLatin1String("name"))
            record.name = value;
        else if (key == QLatin1String("cwd"))
            record.cwd = value;
        else if (key == QLatin1String("argc"))
            record.argc = value.toInt();
        else if (key == QLatin1String("arg"))
            record.arguments << value;
        else if (key == QLatin1String("sigign"))
            record.ignored_signals = value.toULongLong(nullptr, 16);
    }
    return record;
}

// One launcher copy in a fresh APP_DIR (the installer module is found in the build directory).
struct AppDir {
    QTemporaryDir root;
    QString path;     // APP_DIR, canonical, as the launcher computes it
    QString internal; // INTERNAL_DIR
    QString launcher;
    QString record; // where the fake main application writes

    explicit AppDir(const QString& name = QStringLiteral("app")) {
        if (!root.isValid() || !QDir(root.path()).mkpath(name))
            return;
        path = QFileInfo(QDir(root.path()).filePath(name)).canonicalFilePath();
        internal = path + QStringLiteral("/_runtime");
        launcher = path + QStringLiteral("/launcher");
        record = root.filePath(QStringLiteral("record.txt"));
        // The installer module is loaded only from beside the launcher.
        if (!QFile::copy(QStringLiteral(ORVESSA_BINARY_DIR "/bin/launcher"), launcher) ||
            !QFile::copy(QStringLiteral(ORVESSA_BINARY_DIR "/bin/orvessa_installer.so"),
                         path + QStringLiteral("/orvessa_installer.so")))
            launcher.clear();
    }
    bool valid() const { return !path.isEmpty() && !launcher.isEmpty(); }
    QString lock_path() const { return path + QStringLiteral("/Tamrel_Internal.zip.lock"); }

    bool add_main_app(const QString& name) {
        return QDir().mkpath(internal) && write_file(internal + u'/' + name, FAKE_APP, EXECUTABLE);
    }
    bool app_ran() const { return QFileInfo::exists(record); }
    AppRecord app_record() const { return parse_record(read_file(record)); }
};

// Sets or clears the immutable attribute (root only; not on every file system).
bool set_immutable(const QString& path, bool on) {
    return QProcess::execute(QStringLiteral("chattr"),
                             {on ? QStringLiteral("+i") : QStringLiteral("-i"), path}) == 0;
}

struct Launch {
    QStringList arguments;
    QString working_dir;            // the test's own when empty
    QString program;                // the AppDir's launcher when empty
    std::function<void()> in_child; // runs in the child before exec (async-signal-safe calls only)
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

Launch with_arguments(QStringList arguments) {
    Launch launch;
    launch.arguments = std::move(arguments);
    return launch;
}

struct Run {
    bool started = false;
    qint64 pid = 0;
    bool killed = false; // still running after its start-up lines: the installer window was up
    QProcess::ExitStatus exit_status = QProcess::CrashExit;
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
    QStringList lines() const { return QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts); }
};

// The launcher as a child process. The environment keeps a future installer window from reaching
// the network (requests follow the proxy settings: a closed loopback port) and tells the fake main
// application where to write its record.
class LauncherProcess {
public:
    LauncherProcess(const AppDir& app, Launch launch) {
        QProcessEnvironment env = launch.environment;
        env.insert(QStringLiteral("ORVESSA_TEST_RECORD"), app.record);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const char* name :
             {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            env.insert(QString::fromLatin1(name), QStringLiteral("http://127.0.0.1:9"));
        env.remove(QStringLiteral("no_proxy"));
        env.remove(QStringLiteral("NO_PROXY"));
        process.setProcessEnvironment(env);
        process.setProgram(launch.program.isEmpty() ? app.launcher : launch.program);
        process.setArguments(launch.arguments);
        if (!launch.working_dir.isEmpty())
            process.setWorkingDirectory(launch.working_dir);
        if (launch.in_child)
            process.setChildProcessModifier(launch.in_child);
        process.start();
        run.started = process.waitForStarted(30000);
        run.pid = process.processId();
    }
    ~LauncherProcess() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(30000);
        }
    }

    qint64 pid() const { return run.pid; }

    // Waits until stdout holds `line` or the process has ended.
    bool wait_for_line(const QString& line) {
        const QByteArray wanted = line.toUtf8() + '\n';
        QDeadlineTimer deadline(60000);
        while (!run.out.contains(wanted) && process.state() != QProcess::NotRunning &&
               !deadline.hasExpired()) {
            process.waitForReadyRead(static_cast<int>(qMin<qint64>(deadline.remainingTime(), 1000)));
            collect();
        }
        collect();
        return run.out.contains(wanted);
    }

    Run finish() {
        process.waitForFinished(60000);
        return result();
    }

    // Ends a launcher that stays in its installer window once its start-up lines are out.
    Run finish_after(const QString& line) {
        wait_for_line(line);
        if (process.state() != QProcess::NotRunning) {
            run.killed = true;
            process.kill();
        }
        return finish();
    }

private:
    void collect() {
        run.out += process.readAllStandardOutput();
        run.err += process.readAllStandardError();
    }
    Run result() {
        collect();
        run.exit_status = process.exitStatus();
        run.exit_code = process.exitCode();
        return run;
    }

    QProcess process;
    Run run;
};

Run run_launcher(const AppDir& app, Launch launch = {}) {
    return LauncherProcess(app, std::move(launch)).finish();
}

// Runs until the installer opens (or the launcher ends first) and ends it there.
Run run_to_installer(const AppDir& app, Launch launch = {}) {
    return LauncherProcess(app, std::move(launch)).finish_after(INSTALLER_LINE);
}

constexpr quint64 SIGPIPE_BIT = quint64(1) << (SIGPIPE - 1);

// The stand-in installer module (stand_in_installer.cpp), which records where it was loaded from.
const QString STAND_IN_MODULE = QStringLiteral(ORVESSA_BINARY_DIR "/tests/stand_in/orvessa_installer.so");

// Every shared object the dynamic loader mapped into process `pid`, at its start or later through
// dlopen, from the LD_DEBUG=files log written at `log_prefix`.
QStringList loaded_objects(const QString& log_prefix, qint64 pid) {
    static const QRegularExpression loaded(
        QStringLiteral(R"(file=(\S+) \[\d+\];\s+(needed by|dynamically loaded by) )"));
    QStringList objects;
    const QString log = QString::fromUtf8(read_file(log_prefix + u'.' + QString::number(pid)));
    for (const QString& line : log.split(u'\n')) {
        const QRegularExpressionMatch match = loaded.match(line);
        if (match.hasMatch() && !objects.contains(match.captured(1)))
            objects << match.captured(1);
    }
    return objects;
}

} // namespace

class TestLauncherStartup : public QObject {
    Q_OBJECT

private slots:
    // Which of the three things the launcher does, from what is installed and the command line.
    void mode_selection_data() {
        QTest::addColumn<QStringList>("installed"); // files in _runtime; no _runtime when empty
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("started"); // the main executable started, or none
        QTest::addColumn<bool>("is_update");

        const QStringList orvessa{QStringLiteral("Orvessa")};
        const QStringList none;
        QTest::newRow("installed, no arguments") << orvessa << none << "Orvessa" << false;
        QTest::newRow("both executables: Orvessa first")
            << QStringList{QStringLiteral("Tamrel"), QStringLiteral("Orvessa")} << none << "Orvessa" << false;
        QTest::newRow("only Tamrel") << QStringList{QStringLiteral("Tamrel")} << none << "Tamrel" << false;
        QTest::newRow("unrelated arguments go nowhere")
            << orvessa << QStringList{QStringLiteral("report.pdf"),   QStringLiteral("-v"),
                                      QStringLiteral("--UPDATE"),     QStringLiteral("--update=1"),
                                      QStringLiteral("-update"),      QStringLiteral("--force"),
                                      QStringLiteral("año 音声.txt"), QString()}
            << "Orvessa" << false;
        QTest::newRow("nothing installed") << none << none << "" << false;
        QTest::newRow("runtime without a main executable")
            << QStringList{QStringLiteral("partial.bin")} << none << "" << false;
        QTest::newRow("--update") << orvessa << QStringList{QStringLiteral("--update")} << "" << true;
        QTest::newRow("--force-download before others")
            << orvessa << QStringList{QStringLiteral("--force-download"), QStringLiteral("notes.txt")} << ""
            << true;
        QTest::newRow("--update between others")
            << orvessa << QStringList{QStringLiteral("a"), QStringLiteral("--update"), QStringLiteral("b")}
            << "" << true;
        QTest::newRow("both flags: one wipe")
            << orvessa << QStringList{QStringLiteral("--update"), QStringLiteral("--force-download")} << ""
            << true;
        QTest::newRow("update with nothing installed")
            << none << QStringList{QStringLiteral("--update")} << "" << true;
    }
    void mode_selection() {
        QFETCH(QStringList, installed);
        QFETCH(QStringList, arguments);
        QFETCH(QString, started);
        QFETCH(bool, is_update);

        AppDir app;
        QVERIFY(app.valid());
        for (const QString& name : installed)
            QVERIFY(app.add_main_app(name));
        const QString archive = app.path + QStringLiteral("/Tamrel_Internal.zip");
        QVERIFY(write_file(archive, "partial archive"));
        QVERIFY(write_file(archive + QStringLiteral(".meta.json"), R"({"etag": "x"})"));

        if (!started.isEmpty()) {
            const Run run = run_launcher(app, with_arguments(arguments));
            QCOMPARE(run.exit_status, QProcess::NormalExit);
            QCOMPARE(run.exit_code, 0);
            QCOMPARE(run.lines(),
                     (QStringList{RULE, header_line(false), started_line(app.internal + u'/' + started)}));
            QCOMPARE(run.err, QByteArray());
            QTRY_VERIFY_WITH_TIMEOUT(app.app_ran(), 30000);
            const AppRecord record = app.app_record();
            QCOMPARE(record.name, started);
            QCOMPARE(record.cwd, app.internal);
            QCOMPARE(record.argc, 0);
            QCOMPARE(record.arguments, QStringList());
            // The launcher ignores SIGPIPE for its own log; the main application must not inherit that.
            QCOMPARE(record.ignored_signals & SIGPIPE_BIT, quint64(0));
        } else {
            const Run run = run_to_installer(app, with_arguments(arguments));
            QStringList expected{RULE, header_line(is_update)};
            if (is_update)
                expected << UPDATE_LINE;
            expected << INSTALLER_LINE;
            QCOMPARE(run.lines().mid(0, expected.size()), expected);
            QCOMPARE(run.lines().count(UPDATE_LINE), is_update ? 1 : 0);
            if (!run.killed) {
                QCOMPARE(run.exit_status, QProcess::NormalExit);
                QCOMPARE(run.exit_code, 0);
            }
            QCOMPARE(run.err, QByteArray());
            QVERIFY(!app.app_ran());
            if (installed.isEmpty())
                QVERIFY(!QFileInfo::exists(app.internal));
            else if (is_update)
                QCOMPARE(entries_of(app.internal), QStringList());
            else
                QCOMPARE(entries_of(app.internal), installed); // extracted over later, never wiped
        }
        // The archive and its record in APP_DIR are never touched by start-up.
        QCOMPARE(read_file(archive), QByteArray("partial archive"));
        QCOMPARE(read_file(archive + QStringLiteral(".meta.json")), QByteArray(R"({"etag": "x"})"));
    }

    // The everyday start maps Qt Core and its own dependencies, nothing of the installer: every
    // object the dynamic loader maps into the launcher until it exits, at its start or through
    // dlopen, as the loader itself logs them (LD_DEBUG=files).
    void everyday_start_maps_qt_core_only_data() {
        QTest::addColumn<QString>("pattern");
        QTest::newRow("Qt Gui") << QStringLiteral(R"(libQt6Gui\.so)");
        QTest::newRow("Qt Widgets") << QStringLiteral(R"(libQt6Widgets\.so)");
        QTest::newRow("libcurl") << QStringLiteral("libcurl");
        QTest::newRow("libbz2") << QStringLiteral(R"(libbz2\.so)");
        QTest::newRow("liblzma") << QStringLiteral(R"(liblzma\.so)");
        QTest::newRow("the installer module") << QStringLiteral("orvessa_installer");
        QTest::newRow("a Qt platform plugin")
            << QStringLiteral("/platforms/|libq(xcb|offscreen|minimal|wayland|eglfs|vnc)");
    }
    void everyday_start_maps_qt_core_only() {
        QFETCH(QString, pattern);
        AppDir app;
        QVERIFY(app.valid());
        QVERIFY(app.add_main_app(QStringLiteral("Orvessa")));
        const QString log_prefix = app.root.filePath(QStringLiteral("ld"));
        Launch launch;
        launch.environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
        launch.environment.insert(QStringLiteral("LD_DEBUG_OUTPUT"), log_prefix);
        const Run run = run_launcher(app, launch);
        QCOMPARE(run.exit_code, 0);
        QTRY_VERIFY_WITH_TIMEOUT(app.app_ran(), 30000);
        const QStringList objects = loaded_objects(log_prefix, run.pid);
        // The log is there and complete enough to name Qt Core.
        QVERIFY2(!objects.filter(QRegularExpression(QStringLiteral(R"(libQt6Core\.so)"))).isEmpty(),
                 qPrintable(objects.join(u' ')));
        QCOMPARE(objects.filter(QRegularExpression(pattern)), QStringList());
    }

    // Update mode empties INTERNAL_DIR without following a link anywhere.
    void update_wipe() {
        AppDir app;
        QVERIFY(app.valid());
        const QString rt = app.internal;
        const QString outside = app.root.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside + QStringLiteral("/linked_dir/sub")));
        QVERIFY(write_file(outside + QStringLiteral("/linked_dir/sub/precious.txt"), "keep me"));
        QVERIFY(QDir().mkpath(outside + QStringLiteral("/deep_target")));
        QVERIFY(write_file(outside + QStringLiteral("/deep_target/inner.txt"), "keep me too"));
        QVERIFY(write_file(outside + QStringLiteral("/file.txt"), "target file"));

        QVERIFY(app.add_main_app(QStringLiteral("Orvessa")));
        QVERIFY(QDir().mkpath(rt + QStringLiteral("/models/large/v2")));
        QVERIFY(write_file(rt + QStringLiteral("/models/large/v2/weights.bin"), QByteArray(70000, 'w')));
        QVERIFY(write_file(rt + QStringLiteral("/.hidden"), "h"));
        QVERIFY(write_file(rt + QStringLiteral("/readonly.txt"), "r", QFile::ReadOwner | QFile::ReadGroup));
        QVERIFY(QDir().mkpath(rt + QStringLiteral("/readonly_dir/inner")));
        QVERIFY(write_file(rt + QStringLiteral("/readonly_dir/inner/x.txt"), "x"));
        QVERIFY(QFile::setPermissions(rt + QStringLiteral("/readonly_dir/inner"),
                                      QFile::ReadOwner | QFile::ExeOwner));
        QVERIFY(
            QFile::setPermissions(rt + QStringLiteral("/readonly_dir"), QFile::ReadOwner | QFile::ExeOwner));
        // Links: to a directory directly inside (stays), deeper inside (removed as a link), to a
        // file (deleted like a file), dangling (deleted).
        QVERIFY(QFile::link(outside + QStringLiteral("/linked_dir"), rt + QStringLiteral("/linked_dir")));
        QVERIFY(
            QFile::link(outside + QStringLiteral("/deep_target"), rt + QStringLiteral("/models/deep_link")));
        QVERIFY(QFile::link(outside + QStringLiteral("/file.txt"), rt + QStringLiteral("/file_link")));
        QVERIFY(QFile::link(rt + QStringLiteral("/gone"), rt + QStringLiteral("/dangling")));
        const QString archive = app.path + QStringLiteral("/Tamrel_Internal.zip");
        QVERIFY(write_file(archive, "partial archive"));
        QVERIFY(write_file(archive + QStringLiteral(".meta.json"), "{}"));

        // Permissions only bind an unprivileged process: as root, hand the whole tree to "nobody"
        // and run the launcher as that user.
        Launch launch = with_arguments({QStringLiteral("--update")});
        if (::geteuid() == 0) {
            QVERIFY(QFile::setPermissions(app.root.path(), EXECUTABLE));
            QDirIterator it(app.root.path(),
                            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            QVERIFY(::lchown(QFile::encodeName(app.root.path()).constData(), 65534, 65534) == 0);
            while (it.hasNext())
                QVERIFY(::lchown(QFile::encodeName(it.next()).constData(), 65534, 65534) == 0);
            launch.in_child = [] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(121);
            };
        }

        const Run run = run_to_installer(app, launch);
        QCOMPARE(run.lines().mid(0, 4), (QStringList{RULE, header_line(true), UPDATE_LINE, INSTALLER_LINE}));
        QCOMPARE(run.err, QByteArray());
        QVERIFY(!app.app_ran());

        QVERIFY(QFileInfo(rt).isDir());
        QCOMPARE(entries_of(rt), QStringList{QStringLiteral("linked_dir")});
        QVERIFY(QFileInfo(rt + QStringLiteral("/linked_dir")).isSymLink());
        QCOMPARE(read_file(outside + QStringLiteral("/linked_dir/sub/precious.txt")), QByteArray("keep me"));
        QCOMPARE(read_file(outside + QStringLiteral("/deep_target/inner.txt")), QByteArray("keep me too"));
        QCOMPARE(read_file(outside + QStringLiteral("/file.txt")), QByteArray("target file"));
        QCOMPARE(read_file(archive), QByteArray("partial archive"));
        QCOMPARE(read_file(archive + QStringLiteral(".meta.json")), QByteArray("{}"));
    }

    // An update while the app holds its main executable (here: an immutable file, which even root
    // cannot delete) touches nothing: the installation still starts, and the user is told to close
    // the app. A main executable that can go goes first, before any other entry.
    void update_of_a_running_app_data() {
        QTest::addColumn<QString>("immutable");
        QTest::addColumn<bool>("refused");
        QTest::newRow("main executable held") << QStringLiteral("Orvessa") << true;
        QTest::newRow("second main name held") << QStringLiteral("Tamrel") << true;
        QTest::newRow("another file held") << QStringLiteral("models/weights.bin") << false;
    }
    void update_of_a_running_app() {
        QFETCH(QString, immutable);
        QFETCH(bool, refused);
        AppDir app;
        QVERIFY(app.valid());
        QVERIFY(app.add_main_app(QStringLiteral("Orvessa")));
        QVERIFY(app.add_main_app(QStringLiteral("Tamrel")));
        QVERIFY(QDir().mkpath(app.internal + QStringLiteral("/models")));
        QVERIFY(write_file(app.internal + QStringLiteral("/models/weights.bin"), "w"));
        QVERIFY(write_file(app.internal + QStringLiteral("/a.dll"), "d"));
        const QStringList before = tree_of(app.internal);
        const QString held = app.internal + u'/' + immutable;
        if (!set_immutable(held, true))
            QSKIP("chattr +i is not available here (needs root and a file system with attributes)");
        const auto release = qScopeGuard([&] { set_immutable(held, false); });

        LauncherProcess launcher(app, with_arguments({QStringLiteral("--update")}));
        const Run run = refused ? launcher.finish() : launcher.finish_after(INSTALLER_LINE);
        QCOMPARE(run.err, QByteArray());
        if (refused) {
            QCOMPARE(run.exit_status, QProcess::NormalExit);
            QCOMPARE(run.exit_code, 1);
            const QString expected =
                QStringLiteral("[LAUNCHER ERROR] No se pudo eliminar %1: Orvessa parece estar abierto. "
                               "Ciérralo y vuelve a intentar la actualización.")
                    .arg(held);
            QCOMPARE(run.lines(), (QStringList{RULE, header_line(true), UPDATE_LINE, expected}));
            // Only the main executable that could go is gone: everything else stays.
            QStringList expected_tree = before;
            expected_tree.removeOne(immutable == QStringLiteral("Orvessa") ? QStringLiteral("Tamrel")
                                                                           : QStringLiteral("Orvessa"));
            QCOMPARE(tree_of(app.internal), expected_tree);
            // The installation still starts as it is.
            set_immutable(held, false);
            const Run everyday = run_launcher(app);
            QCOMPARE(everyday.exit_code, 0);
            QTRY_VERIFY(app.app_ran());
        } else {
            QVERIFY(run.killed);
            QVERIFY(run.lines().contains(INSTALLER_LINE));
            QCOMPARE(tree_of(app.internal), (QStringList{QStringLiteral("models"), immutable}));
        }
    }

    // A launcher folder its user cannot write (a standard user under Program Files): one error line
    // naming the folder, at once, without a single download attempt; start-up's lock is simply not
    // taken. Run as "nobody" through setpriv, which may read and run the copied build.
    void read_only_app_dir_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("first installation") << QStringList{};
        QTest::newRow("update") << QStringList{QStringLiteral("--update")};
    }
    void read_only_app_dir() {
        QFETCH(QStringList, arguments);
        if (::geteuid() != 0)
            QSKIP("needs root to run the launcher as another user (setpriv)");
        AppDir app;
        QVERIFY(app.valid());
        const QFile::Permissions read_and_run = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(app.root.path(), read_and_run));
        QVERIFY(QFile::setPermissions(app.path, read_and_run));
        const QStringList before = entries_of(app.path);

        Launch launch;
        launch.program = QStringLiteral("setpriv");
        launch.arguments = QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                       QStringLiteral("--clear-groups"), app.launcher} +
                           arguments;
        const QString error =
            QStringLiteral("[LAUNCHER ERROR] No se puede escribir en la carpeta del launcher: ") + app.path +
            QStringLiteral(". Mueve Orvessa a una carpeta donde tengas permiso de escritura e "
                           "intenta de nuevo.");
        const Run run = LauncherProcess(app, launch).finish_after(error);
        QVERIFY2(run.lines().contains(error), run.out.constData());
        QVERIFY2(run.killed, run.out.constData()); // the window stayed open with the message
        QVERIFY2(!run.out.contains("[LAUNCHER WARN]"), run.out.constData());
        QVERIFY2(!run.out.contains("Conectando a"), run.out.constData());
        QCOMPARE(run.lines().count(error), 1);
        QCOMPARE(entries_of(app.path), before);
    }

    // Non-ASCII installation directory, written as UTF-8 whatever the locale.
    void non_ascii_app_dir() {
        AppDir app(QStringLiteral("Tamrél 音声"));
        QVERIFY(app.valid());
        QVERIFY(app.add_main_app(QStringLiteral("Orvessa")));
        Launch launch;
        launch.environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        launch.environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
        const Run run = run_launcher(app, launch);
        QCOMPARE(run.exit_code, 0);
        const QString expected =
            QStringList{RULE, header_line(false), started_line(app.internal + QStringLiteral("/Orvessa"))}
                .join(u'\n') +
            u'\n';
        QCOMPARE(run.out, expected.toUtf8());
        QVERIFY(run.out.contains("\xe2\xad\x90 [LAUNCHER]"));                // ⭐
        QVERIFY(run.out.contains("Tamr\xc3\xa9l \xe9\x9f\xb3\xe5\xa3\xb0")); // the directory, UTF-8
        QCOMPARE(run.err, QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(app.app_ran(), 30000);
        QCOMPARE(app.app_record().cwd, app.internal);
    }

    // Every path comes from the executable's directory, never from the working directory.
    void other_working_directory_data() {
        QTest::addColumn<bool>("through_symlink");
        QTest::newRow("launcher run from elsewhere") << false;
        QTest::newRow("symlink to the launcher elsewhere") << true;
    }
    void other_working_directory() {
        QFETCH(bool, through_symlink);
        AppDir app;
        QVERIFY(app.valid());
        QVERIFY(app.add_main_app(QStringLiteral("Tamrel")));
        // A decoy installation in the working directory.
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        QVERIFY(QDir(elsewhere.path()).mkpath(QStringLiteral("_runtime")));
        QVERIFY(write_file(elsewhere.filePath(QStringLiteral("_runtime/Orvessa")),
                           "#!/bin/sh\necho name=decoy > \"$ORVESSA_TEST_RECORD\"\n", EXECUTABLE));
        Launch launch;
        launch.working_dir = elsewhere.path();
        if (through_symlink) {
            launch.program = elsewhere.filePath(QStringLiteral("Orvessa Launcher"));
            QVERIFY(QFile::link(app.launcher, launch.program));
        }
        const Run run = run_launcher(app, launch);
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.lines().value(2), started_line(app.internal + QStringLiteral("/Tamrel")));
        QTRY_VERIFY_WITH_TIMEOUT(app.app_ran(), 30000);
        const AppRecord record = app.app_record();
        QCOMPARE(record.name, QStringLiteral("Tamrel"));
        QCOMPARE(record.cwd, app.internal);
    }

    // An existing main executable that the system refuses to start: an error line, no crash.
    void main_app_not_startable_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("executable");
        QTest::newRow("no exec permission") << QByteArray(FAKE_APP) << false;
        QTest::newRow("garbage") << QByteArray("\x01\x02garbage\x00\xff not a program", 26) << true;
        QTest::newRow("truncated ELF") << QByteArray("\x7f"
                                                     "ELF\x02\x01\x01\x00",
                                                     8)
                                       << true;
        QTest::newRow("empty file") << QByteArray() << true;
    }
    void main_app_not_startable() {
        QFETCH(QByteArray, content);
        QFETCH(bool, executable);
        AppDir app;
        QVERIFY(app.valid());
        QVERIFY(QDir().mkpath(app.internal));
        const QString main_exe = app.internal + QStringLiteral("/Orvessa");
        QVERIFY(
            write_file(main_exe, content,
                       executable ? EXECUTABLE : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        const Run run = run_launcher(app);
        QCOMPARE(run.exit_status, QProcess::NormalExit);
        QVERIFY(run.exit_code != 0);
        const QStringList lines = run.lines();
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.mid(0, 3), (QStringList{RULE, header_line(false), started_line(main_exe)}));
        QVERIFY2(lines.at(3).startsWith(ERROR_TAG) && lines.at(3).contains(main_exe),
                 qPrintable(lines.at(3)));
        QVERIFY(!lines.contains(INSTALLER_LINE));
        QCOMPARE(run.err, QByteArray());
        QVERIFY(!app.app_ran());
    }

    // An installer module that is missing or cannot be loaded: an error line and a non-zero exit,
    // no crash. Only the copy beside the launcher counts.
    void installer_module_unloadable_data() {
        QTest::addColumn<bool>("present");
        QTest::newRow("damaged") << true;
        QTest::newRow("missing") << false;
    }
    void installer_module_unloadable() {
        QFETCH(bool, present);
        AppDir app;
        QVERIFY(app.valid());
        const QString module = app.path + QStringLiteral("/orvessa_installer.so");
        QVERIFY(present ? write_file(module, "not a library") : QFile::remove(module));
        const Run run = run_launcher(app);
        QCOMPARE(run.exit_status, QProcess::NormalExit);
        QCOMPARE(run.exit_code, 1);
        const QStringList lines = run.lines();
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.mid(0, 3), (QStringList{RULE, header_line(false), INSTALLER_LINE}));
        QVERIFY2(lines.at(3).startsWith(MODULE_ERROR), qPrintable(lines.at(3)));
        QCOMPARE(run.err, QByteArray());
    }

    // The installer module is loaded only from beside the launcher: one planted under its name in
    // the working directory, on PATH or on LD_LIBRARY_PATH is never loaded, not even when the one
    // beside is missing or damaged.
    void installer_module_only_beside_data() {
        QTest::addColumn<QString>("beside"); // "stand-in", "damaged" or "missing"
        QTest::addColumn<QStringList>("planted");
        const QString cwd = QStringLiteral("working directory");
        const QString path = QStringLiteral("PATH");
        const QString ld_path = QStringLiteral("LD_LIBRARY_PATH");
        const QStringList everywhere{cwd, path, ld_path};
        QTest::newRow("beside, planted everywhere too") << "stand-in" << everywhere;
        QTest::newRow("missing, planted in the working directory") << "missing" << QStringList{cwd};
        QTest::newRow("missing, planted on PATH") << "missing" << QStringList{path};
        QTest::newRow("missing, planted on LD_LIBRARY_PATH") << "missing" << QStringList{ld_path};
        QTest::newRow("missing, planted everywhere") << "missing" << everywhere;
        QTest::newRow("damaged, planted everywhere") << "damaged" << everywhere;
    }
    void installer_module_only_beside() {
        QFETCH(QString, beside);
        QFETCH(QStringList, planted);
        QVERIFY(QFileInfo::exists(STAND_IN_MODULE));
        AppDir app;
        QVERIFY(app.valid());
        const QString module = app.path + QStringLiteral("/orvessa_installer.so");
        QVERIFY(QFile::remove(module));
        if (beside == QLatin1String("stand-in"))
            QVERIFY(QFile::copy(STAND_IN_MODULE, module));
        else if (beside == QLatin1String("damaged"))
            QVERIFY(write_file(module, "not a library"));

        QTemporaryDir places;
        QVERIFY(places.isValid());
        const QString record = places.filePath(QStringLiteral("loads.txt"));
        Launch launch;
        launch.environment.insert(QStringLiteral("ORVESSA_TEST_MODULE_RECORD"), record);
        launch.working_dir = places.filePath(QStringLiteral("cwd"));
        QVERIFY(QDir().mkpath(launch.working_dir));
        for (const QString& place : planted) {
            QString dir = launch.working_dir;
            if (place == QLatin1String("PATH")) {
                dir = places.filePath(QStringLiteral("bin"));
                launch.environment.insert(place, dir + u':' + launch.environment.value(place));
            } else if (place == QLatin1String("LD_LIBRARY_PATH")) {
                dir = places.filePath(QStringLiteral("lib"));
                launch.environment.insert(place, dir);
            }
            QVERIFY(QDir().mkpath(dir));
            QVERIFY(QFile::copy(STAND_IN_MODULE, dir + QStringLiteral("/orvessa_installer.so")));
        }

        const Run run = run_launcher(app, launch);
        const QStringList loads =
            QString::fromUtf8(QFileInfo::exists(record) ? read_file(record) : QByteArray())
                .split(u'\n', Qt::SkipEmptyParts);
        if (beside == QLatin1String("stand-in"))
            QCOMPARE(loads,
                     (QStringList{QStringLiteral("loaded ") + module, QStringLiteral("entry ") + module}));
        else
            QCOMPARE(loads, QStringList());
        QCOMPARE(run.exit_status, QProcess::NormalExit);
        QCOMPARE(run.err, QByteArray());
        const QStringList lines = run.lines();
        QCOMPARE(lines.mid(0, 3), (QStringList{RULE, header_line(false), INSTALLER_LINE}));
        if (beside == QLatin1String("stand-in")) {
            QCOMPARE(run.exit_code, 0);
            QCOMPARE(lines.size(), 3);
        } else {
            QCOMPARE(run.exit_code, 1);
            QCOMPARE(lines.size(), 4);
            QVERIFY2(lines.at(3).startsWith(MODULE_ERROR) && lines.at(3).contains(module),
                     qPrintable(lines.at(3)));
        }
    }

    // A second launcher in the same APP_DIR while an installer holds the lock.
    void second_instance_data() {
        QTest::addColumn<bool>("held_by_launcher"); // else by this test process
        QTest::newRow("lock held by another process") << false;
        QTest::newRow("lock held by a launcher") << true;
    }
    void second_instance() {
        QFETCH(bool, held_by_launcher);
        AppDir app;
        QVERIFY(app.valid());
        QVERIFY(app.add_main_app(QStringLiteral("Orvessa")));
        QVERIFY(write_file(app.internal + QStringLiteral("/model.bin"), "model"));

        QLockFile test_lock(app.lock_path());
        std::unique_ptr<LauncherProcess> first;
        if (held_by_launcher) {
            // Stopped while it waits before its wipe, so that it holds the lock for as long as needed.
            first = std::make_unique<LauncherProcess>(app, with_arguments({QStringLiteral("--update")}));
            QVERIFY(first->wait_for_line(UPDATE_LINE));
            QCOMPARE(::kill(static_cast<pid_t>(first->pid()), SIGSTOP), 0);
        } else {
            QVERIFY(test_lock.tryLock(0));
        }

        const Run run = run_launcher(app, with_arguments({QStringLiteral("--force-download")}));
        QCOMPARE(run.exit_status, QProcess::NormalExit);
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.lines(), (QStringList{RULE, header_line(true), BUSY_LINE}));
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(entries_of(app.internal),
                 (QStringList{QStringLiteral("Orvessa"), QStringLiteral("model.bin")}));

        // The everyday start takes no lock.
        const Run everyday = run_launcher(app);
        QCOMPARE(everyday.exit_code, 0);
        QTRY_VERIFY_WITH_TIMEOUT(app.app_ran(), 30000);

        if (first)
            ::kill(static_cast<pid_t>(first->pid()), SIGCONT);
    }

    // A lock left by a launcher that died is taken over.
    void stale_lock_taken_over() {
        AppDir app;
        QVERIFY(app.valid());
        QVERIFY(app.add_main_app(QStringLiteral("Orvessa")));
        {
            LauncherProcess crashed(app, with_arguments({QStringLiteral("--update")}));
            QVERIFY(crashed.wait_for_line(UPDATE_LINE));
            QCOMPARE(::kill(static_cast<pid_t>(crashed.pid()), SIGKILL), 0);
            QCOMPARE(crashed.finish().exit_status, QProcess::CrashExit);
        }
        QVERIFY(QFileInfo::exists(app.lock_path()));
        QCOMPARE(entries_of(app.internal), QStringList{QStringLiteral("Orvessa")});

        const Run run = run_to_installer(app, with_arguments({QStringLiteral("--update")}));
        QCOMPARE(run.lines().mid(0, 4), (QStringList{RULE, header_line(true), UPDATE_LINE, INSTALLER_LINE}));
        QCOMPARE(entries_of(app.internal), QStringList());
    }

    // No standard output, or a pipe nobody reads: the launcher neither dies nor fails.
    void unwritable_stdout_data() {
        QTest::addColumn<bool>("closed_pipe"); // else standard output closed
        QTest::newRow("stdout closed") << false;
        QTest::newRow("reader gone (EPIPE)") << true;
    }
    void unwritable_stdout() {
        QFETCH(bool, closed_pipe);
        AppDir app;
        QVERIFY(app.valid());
        QVERIFY(app.add_main_app(QStringLiteral("Orvessa")));
        int pipe_fds[2] = {-1, -1};
        QCOMPARE(::pipe2(pipe_fds, O_CLOEXEC), 0);
        ::close(pipe_fds[0]);
        const int writer = pipe_fds[1];
        Launch launch;
        if (closed_pipe)
            launch.in_child = [writer] { ::dup2(writer, STDOUT_FILENO); };
        else
            launch.in_child = [] { ::close(STDOUT_FILENO); };
        const Run run = run_launcher(app, launch);
        ::close(writer);
        QCOMPARE(run.exit_status, QProcess::NormalExit);
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.err, QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(app.app_ran(), 30000);
    }

    // With standard output closed, no file the launcher opens may take its place (log lines
    // would be written into it): the lock file here.
    void closed_stdout_never_reused() {
        AppDir app;
        QVERIFY(app.valid());
        Launch launch = with_arguments({QStringLiteral("--update")});
        launch.in_child = [] { ::close(STDOUT_FILENO); };
        LauncherProcess launcher(app, launch);
        // The lock is taken just before the 1.5 s wait of update mode.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(app.lock_path()), 30000);
        const pid_t pid = static_cast<pid_t>(launcher.pid());
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        const QString stdout_target = QFileInfo(QStringLiteral("/proc/%1/fd/1").arg(pid)).symLinkTarget();
        ::kill(pid, SIGCONT);
        QCOMPARE(stdout_target, QStringLiteral("/dev/null"));
    }
};

QTEST_GUILESS_MAIN(TestLauncherStartup)
#include "tst_launcher_startup.moc"
