// The host services against fake "nvidia-smi" and "powershell" programs on PATH, and the desktop
// entry against desktop-file-validate.
#include "host/child_process.h"
#include "host/desktop_shortcut.h"
#include "host/gpu_probe.h"
#include "host/shortcut_text.h"
#include "stdout_capture.h"
#include "test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <unistd.h>

using namespace orvessa;
using orvessa::test::StdoutCapture;
using orvessa::test::write_file;
using namespace std::chrono_literals;

namespace {

// Runs the GPU probe, the package choice and the shortcut creation for real, with shell scripts in
// place of the external programs, and judges them by their answers and by what the scripts wrote
// to disk. Before a test a fresh temporary tree is made and PATH is pointed at its script folder;
// afterwards PATH and the working directory are put back and the tree is deleted. A test plants a
// script, calls the host function and then reads the script's record: a pid file shows that the
// program was started, its absence that it was not. PATH and the working directory belong to the
// whole process, so tests must run one at a time.
bool is_single_quote(QChar c) {
    return c == u'\'' || c == u'\u2018' || c == u'\u2019' || c == u'\u201A' || c == u'\u201B';
}

// Reads PowerShell source the way its tokenizer reads single-quoted strings: a quote character
// opens a literal, a quote character followed by another adds that second one, a lone one closes
// it. Returns the text outside literals with each literal replaced by '#', and the literals.
struct ParsedCommand {
    // For the source `f('x','y')` this holds `f(#,#)`, while `literals` holds x and y in the same
    // order.
    QString skeleton;
    QStringList literals;
    // Turns false for good once a literal reaches the end of the text without a closing quote.
    // Text without literals counts as complete.
    bool complete = true;
};
// One pass from left to right: the outer loop walks text outside literals, the inner loop walks
// one literal. Any of the five quote characters can open, double or close, and they need not
// match. For `'O''Brien'` the inner loop takes O, turns the pair into one quote, takes Brien and
// closes, which leaves the skeleton `#` and the literal O'Brien.
ParsedCommand parse_single_quoted(const QString& source) {
    ParsedCommand parsed;
    qsizetype i = 0;
    while (i < source.size()) {
        if (!is_single_quote(source.at(i))) {
            parsed.skeleton += source.at(i++);
            continue;
        }
        ++i;
        QString literal;
        bool closed = false;
        while (i < source.size()) {
            const QChar c = source.at(i);
            if (is_single_quote(c)) {
                // Tested before closing, or a doubled quote would end the literal and open
                // another. The bounds check makes a quote at the very end of the text a closing
                // one.
                if (i + 1 < source.size() && is_single_quote(source.at(i + 1))) {
                    literal += source.at(i + 1);
                    i += 2;
                    continue;
                }
                ++i;
                closed = true;
                break;
            }
            literal += c;
            ++i;
        }
        // An unclosed literal is still recorded below with the text gathered so far, so a failed
        // comparison shows where the quoting broke.
        parsed.complete = parsed.complete && closed;
        parsed.skeleton += u'#';
        parsed.literals.append(literal);
    }
    return parsed;
}

// A file that cannot be opened reads as empty text, just like an empty file. Callers therefore
// compare with text that is not empty, or reject what does not parse, as process_gone does.
QString read_text(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The arguments a fake recorded: their count, then each, all followed by a NUL.
QStringList read_recorded_arguments(const QString& path) {
    QFile file(path);
    // Both error results are lists with one element, so neither can pass for a run without
    // arguments, which is expected as an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("(nothing recorded)")};
    QStringList arguments;
    const QByteArray bytes = file.readAll();
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Splitting at NUL bytes keeps blanks, newlines and empty arguments intact. The bytes `2
        // NUL -a NUL b c NUL` give three fields: 2, -a and `b c`. Bytes after the last NUL are
        // dropped.
        if (bytes.at(i) == '\0') {
            arguments.append(QString::fromUtf8(bytes.mid(start, i - start)));
            start = i + 1;
        }
    }
    if (arguments.isEmpty() || arguments.takeFirst().toLongLong() != arguments.size())
        return {QStringLiteral("(broken record)")};
    return arguments;
}

// mkpath creates missing parents and also succeeds when the folder exists, so a test can ask for a
// home and its Desktop in one step.
bool make_dir(const QString& path) {
    return QDir().mkpath(path);
}

// A shell script named `name` in `dir` that records its program path, its arguments and its process
// id under `record_dir` (as <name>.program, <name>.argv, <name>.pid) and then runs `behaviour`.
bool write_fake(const QString& dir, const QString& name, const QString& record_dir,
                const QByteArray& behaviour) {
    // The raw string leaves `\0` as two characters for the shell's printf to turn into a NUL byte;
    // printf repeats its format for each argument, with the count first. The three records are
    // written before the behaviour runs, so they exist even when the script then hangs or kills
    // itself.
    QByteArray script = R"(#!/bin/sh
printf '%s' "$0" > 'RECORD.program'
printf '%s\0' "$#" "$@" > 'RECORD.argv'
echo $$ > 'RECORD.pid'
)";
    // The path lands inside single quotes in the script, so `record_dir` must hold no apostrophe.
    // The tests with odd folder names use them for the home and application folders, not for this
    // one.
    script.replace("RECORD", QFile::encodeName(record_dir + u'/' + name));
    script += behaviour + '\n';
    const QString path = dir + u'/' + name;
    // Permissions are set only once the file is written. Without the execute bit the script could
    // not be started, and the test would see a missing program instead of the chosen behaviour.
    return write_file(path, script) &&
           QFile::setPermissions(path,
                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The pid comes from the script's own `$$`, with the newline of echo trimmed off. A missing or
// malformed file gives false, so a program that never started does not count as gone.
bool process_gone(const QString& pid_file) {
    bool ok = false;
    const pid_t pid = read_text(pid_file).trimmed().toInt(&ok);
    // kill treats 0 and negative numbers as process groups, not as one process, so they are
    // refused before the call below.
    if (!ok || pid <= 0)
        return false;
    // A zombie still answers kill(0): gone means killed and reaped.
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

// What the planted program does. Missing means that no script is written, so the name cannot be
// found on PATH at all.
enum class Fake { Missing, ExitZero, ExitOne, Hang };

QByteArray behaviour_of(Fake fake) {
    switch (fake) {
    case Fake::ExitZero:
        return "exit 0";
    case Fake::ExitOne:
        return "exit 1";
    // exec replaces the shell by sleep under the same pid, so the recorded pid is that of the
    // process that hangs; without it, killing the shell would leave sleep running. The path is
    // absolute because PATH holds only the fakes' folder.
    case Fake::Hang:
        return "exec /bin/sleep 60";
    // No script belongs to this value, so it yields empty text; shortcut_answers skips write_fake
    // for it.
    case Fake::Missing:
        break;
    }
    return {};
}

// NotSet leaves the home variable out of the request. The other three set it and differ on disk: a
// home without Desktop, one with an empty Desktop, and one whose Desktop already holds the
// shortcut.
enum class Home { NotSet, WithoutDesktop, WithDesktop, WithShortcut };

// Prefix of a failure message. The powershell rows check the exact reason after it; the
// write-failure test only requires that some reason follows.
const QString SHORTCUT_FAILED = QStringLiteral("No se pudo crear el acceso directo: ");

} // namespace

// QtTest keeps data columns as QVariant values, so these enums must be known to the meta-type
// system before addColumn and QFETCH can use them. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Fake)
Q_DECLARE_METATYPE(Home)
Q_DECLARE_METATYPE(ShortcutKind)

class TestHost : public QObject {
    Q_OBJECT

    QByteArray saved_path;
    // Needed because a test can move into the temporary tree, which is deleted after it.
    QString saved_cwd;
    // Optional because the test object lives for the whole run while the tree lasts for one test:
    // emplace makes a new tree and reset deletes it.
    std::optional<QTemporaryDir> work;
    QString fake_bin;   // first on PATH, holds the fakes
    QString record_dir; // where the fakes record

    // PATH with only the fakes' directory: a fake found anywhere else would be a fault.
    void use_fake_path_only() { qputenv("PATH", QFile::encodeName(fake_bin)); }

private slots:
    // QtTest calls this before each test function and again for each data row, and does not run
    // the test if a check here fails. A row therefore starts with empty script and record folders,
    // and no record can stem from an earlier row. PATH is saved before it is replaced.
    void init() {
        saved_path = qgetenv("PATH");
        saved_cwd = QDir::currentPath();
        work.emplace();
        QVERIFY(work->isValid());
        fake_bin = work->filePath(QStringLiteral("bin"));
        record_dir = work->filePath(QStringLiteral("record"));
        QVERIFY(make_dir(fake_bin));
        QVERIFY(make_dir(record_dir));
        use_fake_path_only();
    }
    // Called after each row, also after a failed one. The working directory is restored before the
    // tree is removed, so the process is not left standing in a deleted folder.
    void cleanup() {
        qputenv("PATH", saved_path);
        QDir::setCurrent(saved_cwd);
        work.reset();
    }

    // ---- GPU probe ----

    void gpu_probe_data() {
        QTest::addColumn<QByteArray>("behaviour");
        QTest::addColumn<bool>("expected");
        QTest::newRow("exit 0") << QByteArray("exit 0") << true;
        QTest::newRow("exit 1") << QByteArray("exit 1") << false;
        QTest::newRow("exit 9") << QByteArray("exit 9") << false;
        // The script kills its own shell, so there is no normal exit to read a code from; this
        // must count as no GPU.
        QTest::newRow("killed by a signal") << QByteArray("kill -9 $$") << false;
        // Far more output than a pipe holds: a probe that kept pipes unread would stall here.
        QTest::newRow("floods its output")
            << QByteArray(
                   "/usr/bin/head -c 4000000 /dev/zero; /usr/bin/head -c 4000000 /dev/zero >&2; exit 0")
            << true;
        // cat returns only when its input ends. If the probe left an open input with nothing in
        // it, the script would wait until the limit and the answer would be false.
        QTest::newRow("waits for input") << QByteArray("/bin/cat; exit 0") << true;
    }
    void gpu_probe() {
        QFETCH(QByteArray, behaviour);
        QFETCH(bool, expected);
        QVERIFY(write_fake(fake_bin, QStringLiteral("nvidia-smi"), record_dir, behaviour));
        QCOMPARE(has_nvidia_gpu(), expected);
        // In a script started through its `#!` line, `$0` is the path it was started with, so this
        // checks that the program came from the fakes' folder by its full path.
        QCOMPARE(read_text(record_dir + QStringLiteral("/nvidia-smi.program")),
                 fake_bin + QStringLiteral("/nvidia-smi"));
        QCOMPARE(read_recorded_arguments(record_dir + QStringLiteral("/nvidia-smi.argv")), QStringList{});
    }

    // First the only PATH folder lacks the program, then PATH is set but empty. Both must give a
    // plain false.
    void gpu_probe_missing_program() {
        QCOMPARE(has_nvidia_gpu(), false);
        qputenv("PATH", "");
        QCOMPARE(has_nvidia_gpu(), false);
    }

    void gpu_probe_hanging_program_is_killed() {
        QVERIFY(write_fake(fake_bin, QStringLiteral("nvidia-smi"), record_dir, behaviour_of(Fake::Hang)));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(has_nvidia_gpu(), false);
        // A quick false would mean that the probe gave up for another reason, such as a script
        // that never started. The 50 ms leave room for small timer differences.
        QVERIFY2(timer.elapsed() >= GPU_PROBE_LIMIT.count() - 50, "answered before its limit");
        // Looked at as soon as the probe returns, so the child must be killed and reaped before
        // the answer is given, not some time later.
        QVERIFY(process_gone(record_dir + QStringLiteral("/nvidia-smi.pid")));
    }

    // A program in the working directory is never the one started, whatever PATH says about it.
    void gpu_probe_ignores_working_directory_data() {
        QTest::addColumn<QByteArray>("path_prefix");
        QTest::newRow("not on PATH") << QByteArray();
        QTest::newRow("dot entry") << QByteArray(".:");
        // By Unix convention an empty PATH entry stands for the working directory, so this means
        // the same as the dot entry.
        QTest::newRow("empty entry") << QByteArray(":");
        // Together with the fakes' folder this becomes `./:here:<bin>`. Seen from the working
        // directory `here`, the second entry leads to `here/here`, which is why a second copy of
        // the script is planted there.
        QTest::newRow("relative entry") << QByteArray("./:here:");
    }
    void gpu_probe_ignores_working_directory() {
        QFETCH(QByteArray, path_prefix);
        const QString cwd = work->filePath(QStringLiteral("here"));
        QVERIFY(make_dir(cwd));
        QVERIFY(make_dir(cwd + QStringLiteral("/here")));
        QVERIFY(write_fake(cwd, QStringLiteral("nvidia-smi"), record_dir, "exit 0"));
        QVERIFY(
            write_fake(cwd + QStringLiteral("/here"), QStringLiteral("nvidia-smi"), record_dir, "exit 0"));
        QVERIFY(QDir::setCurrent(cwd));
        // The fakes' folder holds no nvidia-smi in this test, so a true answer could only come
        // from one of the two planted copies.
        qputenv("PATH", path_prefix + QFile::encodeName(fake_bin));
        QCOMPARE(has_nvidia_gpu(), false);
        // Both copies record under the same name, so this one missing file shows that neither ran,
        // whatever the probe answered.
        QVERIFY(!QFile::exists(record_dir + QStringLiteral("/nvidia-smi.pid")));
    }

    void package_choice_data() {
        QTest::addColumn<QByteArray>("behaviour");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("line");
        QTest::newRow("driver present")
            << QByteArray("exit 0") << QStringLiteral("https://h.test/download-internal")
            << QStringLiteral("[LAUNCHER] GPU NVIDIA detectada, descargando paquete GPU.");
        QTest::newRow("driver failing")
            << QByteArray("exit 1") << QStringLiteral("https://h.test/download-internal-cpu")
            << QStringLiteral("[LAUNCHER] GPU NVIDIA no detectada, descargando paquete CPU.");
        // Empty behaviour means that no script is planted, so the probe finds no program.
        QTest::newRow("no driver") << QByteArray() << QStringLiteral("https://h.test/download-internal-cpu")
                                   << QStringLiteral(
                                          "[LAUNCHER] GPU NVIDIA no detectada, descargando paquete CPU.");
    }
    void package_choice() {
        QFETCH(QByteArray, behaviour);
        QFETCH(QString, url);
        QFETCH(QString, line);
        if (!behaviour.isEmpty())
            QVERIFY(write_fake(fake_bin, QStringLiteral("nvidia-smi"), record_dir, behaviour));
        StdoutCapture capture;
        const QString chosen = choose_package_url(QStringLiteral("https://h.test/download-internal"),
                                                  QStringLiteral("https://h.test/download-internal-cpu"));
        // Taken before the comparisons, because a failed one reports on standard output by default
        // and the text should hold the launcher's line alone.
        const QString log = capture.take_text();
        QCOMPARE(chosen, url);
        // Compared whole, with exactly one newline, so any further output from the choice would
        // fail the row.
        QCOMPARE(log, line + u'\n');
    }

    // ---- PowerShell command text ----

    void powershell_literal_text_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("literal");
        QTest::newRow("plain") << QStringLiteral("C:\\Orvessa") << QStringLiteral("'C:\\Orvessa'");
        QTest::newRow("empty") << QString() << QStringLiteral("''");
        QTest::newRow("apostrophe") << QStringLiteral("O'Brien") << QStringLiteral("'O''Brien'");
        QTest::newRow("U+2018") << QStringLiteral("a\u2018b") << QStringLiteral("'a\u2018\u2018b'");
        QTest::newRow("U+2019") << QStringLiteral("Jo\u2019s") << QStringLiteral("'Jo\u2019\u2019s'");
        QTest::newRow("U+201A") << QStringLiteral("\u201A") << QStringLiteral("'\u201A\u201A'");
        QTest::newRow("U+201B at the end") << QStringLiteral("x\u201B") << QStringLiteral("'x\u201B\u201B'");
        QTest::newRow("mixed run") << QStringLiteral("'\u2019") << QStringLiteral("'''\u2019\u2019'");
        // PowerShell expands nothing inside single quotes, so these characters must pass through
        // unchanged; escaping them would add characters to the path.
        QTest::newRow("expansions stay text")
            << QStringLiteral("$env:X $(calc) `n \"q\" @a") << QStringLiteral("'$env:X $(calc) `n \"q\" @a'");
        // Typographic double quotes do not end a single-quoted string, so doubling them would
        // change the text.
        QTest::newRow("double-quote look-alikes")
            << QStringLiteral("\u201C\u201D\u201E") << QStringLiteral("'\u201C\u201D\u201E'");
    }
    void powershell_literal_text() {
        QFETCH(QString, text);
        QFETCH(QString, literal);
        QCOMPARE(powershell_literal(text), literal);
        // Reading the literal back must give the input as one literal with nothing outside it. For
        // empty text, `''` opens and closes at once, because no third quote follows to form a
        // pair.
        const ParsedCommand parsed = parse_single_quoted(literal);
        QVERIFY(parsed.complete);
        QCOMPARE(parsed.skeleton, QStringLiteral("#"));
        QCOMPARE(parsed.literals, QStringList{text});
    }

    // ---- desktop shortcut: home directory rule ----

    void home_directory_rule_data() {
        QTest::addColumn<ShortcutKind>("kind");
        QTest::addColumn<QStringList>("variables");
        // Empty means that no path is expected: home_directory_rule turns a missing result into
        // empty text before comparing.
        QTest::addColumn<QString>("shortcut");
        const auto lnk = ShortcutKind::WindowsLink;
        const auto entry = ShortcutKind::DesktopEntry;
        QTest::newRow("USERPROFILE") << lnk << QStringList{QStringLiteral("USERPROFILE=/u/ana")}
                                     << QStringLiteral("/u/ana/Desktop/Orvessa.lnk");
        QTest::newRow("USERPROFILE before HOMEDRIVE")
            << lnk
            << QStringList{QStringLiteral("USERPROFILE=/u/ana"), QStringLiteral("HOMEDRIVE=/d"),
                           QStringLiteral("HOMEPATH=/x")}
            << QStringLiteral("/u/ana/Desktop/Orvessa.lnk");
        // The two values are joined as they stand: `/d` and `/Users/ana` give `/d/Users/ana`.
        QTest::newRow("HOMEDRIVE then HOMEPATH")
            << lnk << QStringList{QStringLiteral("HOMEDRIVE=/d"), QStringLiteral("HOMEPATH=/Users/ana")}
            << QStringLiteral("/d/Users/ana/Desktop/Orvessa.lnk");
        // A variable that is set but empty counts as unset, so the rule moves on to the next pair.
        QTest::newRow("empty USERPROFILE")
            << lnk
            << QStringList{QStringLiteral("USERPROFILE="), QStringLiteral("HOMEDRIVE=/d"),
                           QStringLiteral("HOMEPATH=/ana")}
            << QStringLiteral("/d/ana/Desktop/Orvessa.lnk");
        // The separator at the end must not be doubled in front of Desktop.
        QTest::newRow("trailing separator") << lnk << QStringList{QStringLiteral("USERPROFILE=/u/ana/")}
                                            << QStringLiteral("/u/ana/Desktop/Orvessa.lnk");
        QTest::newRow("HOME is not a Windows rule")
            << lnk << QStringList{QStringLiteral("HOME=/home/ana")} << QString();
        QTest::newRow("nothing set") << lnk << QStringList{} << QString();
        // The blank and the typographic apostrophe come through unchanged: the path is plain text
        // at this stage, and quoting happens later.
        QTest::newRow("HOME") << entry << QStringList{QStringLiteral("HOME=/home/ana \u2019s")}
                              << QStringLiteral("/home/ana \u2019s/Desktop/Orvessa.desktop");
        QTest::newRow("USERPROFILE is not a Linux rule")
            << entry << QStringList{QStringLiteral("USERPROFILE=/u/ana")} << QString();
        QTest::newRow("empty HOME") << entry << QStringList{QStringLiteral("HOME=")} << QString();
    }
    void home_directory_rule() {
        QFETCH(ShortcutKind, kind);
        QFETCH(QStringList, variables);
        QFETCH(QString, shortcut);
        // Starts without any variable of the test process, so the rule sees nothing but the row's
        // list.
        QProcessEnvironment environment;
        // Split at the first `=` only: `HOMEDRIVE=/d` gives the name HOMEDRIVE and the value /d,
        // while `HOME=` gives a variable that is set but empty.
        for (const QString& variable : variables)
            environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        const std::optional<QString> path = desktop_shortcut_path(environment, kind);
        QCOMPARE(path.value_or(QString()), shortcut);
    }

    // The shell's Desktop folder (a redirected desktop) comes before the home directory's own
    // "Desktop" folder for a Windows link, and is no rule for a desktop entry.
    void shell_desktop_rule_data() {
        QTest::addColumn<ShortcutKind>("kind");
        QTest::addColumn<QString>("shell");
        QTest::addColumn<QString>("shortcut");
        const auto lnk = ShortcutKind::WindowsLink;
        QTest::newRow("shell's folder first") << lnk << QStringLiteral("/s/OneDrive - Ana/Escritorio")
                                              << QStringLiteral("/s/OneDrive - Ana/Escritorio/Orvessa.lnk");
        QTest::newRow("no shell folder: the home's Desktop")
            << lnk << QString() << QStringLiteral("/u/ana/Desktop/Orvessa.lnk");
        QTest::newRow("desktop entry: HOME alone")
            << ShortcutKind::DesktopEntry << QStringLiteral("/s/Escritorio")
            << QStringLiteral("/home/ana/Desktop/Orvessa.desktop");
    }
    void shell_desktop_rule() {
        QFETCH(ShortcutKind, kind);
        QFETCH(QString, shell);
        QFETCH(QString, shortcut);
        QProcessEnvironment environment;
        // Both homes are set in every row, so the kind alone decides which one counts; a mix-up
        // would show as /home/ana in a link's path or /u/ana in an entry's.
        environment.insert(QStringLiteral("USERPROFILE"), QStringLiteral("/u/ana"));
        environment.insert(QStringLiteral("HOME"), QStringLiteral("/home/ana"));
        // The empty column stands for a shell that names no folder and is passed as nullopt, not
        // as an empty path.
        const std::optional<QString> shell_desktop =
            shell.isEmpty() ? std::nullopt : std::optional<QString>(shell);
        QCOMPARE(desktop_shortcut_path(environment, kind, shell_desktop).value_or(QString()), shortcut);
    }

    // ---- desktop shortcut: every answer ----

    void shortcut_answers_data() {
        QTest::addColumn<ShortcutKind>("kind");
        QTest::addColumn<bool>("dev_build");
        QTest::addColumn<Home>("home");
        QTest::addColumn<Fake>("fake");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        // Whether powershell must have run. shortcut_answers judges this by the script's pid file.
        QTest::addColumn<bool>("started");

        const QString dev = QStringLiteral("Solo disponible en la version compilada.");
        const QString present = QStringLiteral("El acceso directo ya existe en el escritorio.");
        const QString no_desktop = QStringLiteral("No se encontro la carpeta de Escritorio.");
        const QString created = QStringLiteral("Acceso directo creado en el escritorio.");
        for (const ShortcutKind kind : {ShortcutKind::WindowsLink, ShortcutKind::DesktopEntry}) {
            const bool lnk = kind == ShortcutKind::WindowsLink;
            // Opens a row and fills the kind column, so the values that follow begin with
            // dev_build. The prefix keeps row names distinct between the two kinds. The reference
            // return type is needed, since a deduced one would try to copy the QTestData.
            const auto row = [&](const char* name) -> QTestData& {
                return QTest::newRow(qPrintable(QString::fromLatin1(lnk ? "lnk: " : "desktop entry: ") +
                                                QString::fromLatin1(name)))
                       << kind;
            };
            row("development build") << true << Home::WithDesktop << Fake::ExitZero << false << dev << false;
            // Shows the order of the checks: a development build is refused before an existing
            // shortcut is noticed.
            row("development build, shortcut present")
                << true << Home::WithShortcut << Fake::ExitZero << false << dev << false;
            row("no home directory") << false << Home::NotSet << Fake::ExitZero << false << no_desktop
                                     << false;
            row("no Desktop folder") << false << Home::WithoutDesktop << Fake::ExitZero << false << no_desktop
                                     << false;
            row("already present") << false << Home::WithShortcut << Fake::ExitZero << true << present
                                   << false;
            // The last value is `lnk` because a link is made through powershell, while a desktop
            // entry is written without starting it.
            row("created") << false << Home::WithDesktop << Fake::ExitZero << true << created << lnk;
            // The remaining rows vary how powershell ends, which has no meaning for a desktop
            // entry.
            if (!lnk)
                continue;
            row("powershell fails") << false << Home::WithDesktop << Fake::ExitOne << false
                                    << SHORTCUT_FAILED + QStringLiteral("powershell termino con el codigo 1")
                                    << true;
            // The 2 s in the text come from the 2000 ms that shortcut_answers sets for a hanging
            // script; change the two together.
            row("powershell hangs") << false << Home::WithDesktop << Fake::Hang << false
                                    << SHORTCUT_FAILED + QStringLiteral("powershell no termino en 2 s")
                                    << true;
            row("powershell missing")
                << false << Home::WithDesktop << Fake::Missing << false
                << SHORTCUT_FAILED + QStringLiteral("no se encontro el programa powershell") << false;
        }
    }
    void shortcut_answers() {
        QFETCH(ShortcutKind, kind);
        QFETCH(bool, dev_build);
        QFETCH(Home, home);
        QFETCH(Fake, fake);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        QFETCH(bool, started);

        const bool lnk = kind == ShortcutKind::WindowsLink;
        const QString home_dir = work->filePath(QStringLiteral("home"));
        const QString shortcut = home_dir + (lnk ? QStringLiteral("/Desktop/Orvessa.lnk")
                                                 : QStringLiteral("/Desktop/Orvessa.desktop"));
        QVERIFY(make_dir(home_dir));
        if (home == Home::WithDesktop || home == Home::WithShortcut)
            QVERIFY(make_dir(home_dir + QStringLiteral("/Desktop")));
        // The content is a marker: read back after the call, it shows whether an existing shortcut
        // was overwritten.
        if (home == Home::WithShortcut)
            QVERIFY(write_file(shortcut, "left alone"));
        if (fake != Fake::Missing)
            QVERIFY(write_fake(fake_bin, QStringLiteral("powershell"), record_dir, behaviour_of(fake)));

        ShortcutRequest request;
        request.dev_build = dev_build;
        request.kind = kind;
        // The variable follows the kind, so each rule gets the one it reads. NotSet leaves the
        // request's environment empty.
        if (home != Home::NotSet)
            request.environment.insert(lnk ? QStringLiteral("USERPROFILE") : QStringLiteral("HOME"),
                                       home_dir);
        // Neither the folder nor the program is created here, so the rows expecting success also
        // show that the target need not exist.
        request.target = work->filePath(QStringLiteral("app/launcher"));
        request.app_dir = work->filePath(QStringLiteral("app"));
        // Long enough for a loaded machine to start the fake, short for the one that hangs.
        request.limit = fake == Fake::Hang ? 2000ms : SHORTCUT_LIMIT;

        const ShortcutAnswer answer = create_desktop_shortcut(request);
        QCOMPARE(answer_text(answer), message);
        QCOMPARE(answer.ok(), ok);
        const QString pid_file = record_dir + QStringLiteral("/powershell.pid");
        QCOMPARE(QFile::exists(pid_file), started);
        if (fake == Fake::Hang)
            QVERIFY(process_gone(pid_file));
        if (home == Home::WithShortcut)
            QCOMPARE(read_text(shortcut), QStringLiteral("left alone"));
        // Checked for desktop entries alone: a link would be made by the real powershell, and the
        // script in its place creates no file.
        if (!lnk && answer.ok() && home == Home::WithDesktop)
            QVERIFY(QFile::exists(shortcut));
        // A refused or failed request must not leave a shortcut behind. Rows that had one from the
        // start are left out, as theirs must stay.
        if (!answer.ok() && home != Home::WithShortcut)
            QVERIFY(!QFile::exists(shortcut));
    }

    // The exact vector handed to powershell, and the four paths read back out of its command, for
    // names that would change the command if any of them were expanded or ended a literal early.
    void powershell_vector_data() {
        QTest::addColumn<QString>("home_name");
        QTest::addColumn<QString>("app_name");
        QTest::addColumn<bool>("with_icon");
        QTest::newRow("plain, with icon") << QStringLiteral("ana") << QStringLiteral("Orvessa") << true;
        QTest::newRow("plain, no icon") << QStringLiteral("ana") << QStringLiteral("Orvessa") << false;
        QTest::newRow("typographic apostrophe in home")
            << QStringLiteral("Jos\u00E9 O\u2019Neil") << QStringLiteral("Orvessa") << true;
        QTest::newRow("every quote and expansion")
            << QStringLiteral("a'b \u2018c\u2019 \u201Ad\u201B $HOME (x) \u97F3")
            << QStringLiteral("App $(calc) $env:TEMP ' \u2019 \u2018 \u201B \u201A `n % ^ & \u00F1") << true;
        // A name ending in a quote puts three in a row at the end of its literal. For the folder
        // ending in `$x'` the first two are read as a pair and the third, followed by a semicolon,
        // closes.
        QTest::newRow("quotes at the ends, no icon")
            << QStringLiteral("'\u2019") << QStringLiteral("\u201B$x'") << false;
    }
    void powershell_vector() {
        QFETCH(QString, home_name);
        QFETCH(QString, app_name);
        QFETCH(bool, with_icon);
        const QString home_dir = work->filePath(home_name);
        const QString app_dir = work->filePath(app_name);
        const QString target = app_dir + QStringLiteral("/launcher");
        QVERIFY(make_dir(home_dir + QStringLiteral("/Desktop")));
        QVERIFY(make_dir(app_dir));
        if (with_icon)
            QVERIFY(write_file(app_dir + QStringLiteral("/icon.ico"), "ico"));
        QVERIFY(write_fake(fake_bin, QStringLiteral("powershell"), record_dir, "exit 0"));

        ShortcutRequest request;
        request.kind = ShortcutKind::WindowsLink;
        request.environment.insert(QStringLiteral("USERPROFILE"), home_dir);
        request.target = target;
        request.app_dir = app_dir;
        const ShortcutAnswer answer = create_desktop_shortcut(request);
        QCOMPARE(answer_text(answer), QStringLiteral("Acceso directo creado en el escritorio."));
        QVERIFY(answer.ok());

        QCOMPARE(read_text(record_dir + QStringLiteral("/powershell.program")),
                 fake_bin + QStringLiteral("/powershell"));
        const QStringList vector = read_recorded_arguments(record_dir + QStringLiteral("/powershell.argv"));
        // A mismatch leaves the test here, so `vector.at(4)` below is reached only with all five
        // arguments present. The command must arrive as one argument, blanks included.
        QCOMPARE(vector.size(), 5);
        QCOMPARE(vector.mid(0, 4),
                 (QStringList{QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"),
                              QStringLiteral("Bypass"), QStringLiteral("-Command")}));
        const ParsedCommand parsed = parse_single_quoted(vector.at(4));
        QVERIFY(parsed.complete);
        // Equality here means that no character of a folder name escaped its literal. The four `#`
        // stand, in order, for the link, the target, the working folder and the icon.
        QCOMPARE(parsed.skeleton, QStringLiteral("$s=(New-Object -ComObject WScript.Shell).CreateShortcut(#);"
                                                 "$s.TargetPath=#;$s.WorkingDirectory=#;$s.IconLocation=#;"
                                                 "$s.Save()"));
        // Without an icon.ico in the application folder the link takes its icon from the program
        // itself.
        const QString icon = with_icon ? app_dir + QStringLiteral("/icon.ico") : target;
        QCOMPARE(parsed.literals,
                 (QStringList{home_dir + QStringLiteral("/Desktop/Orvessa.lnk"), target, app_dir, icon}));
    }

    // ---- desktop entry ----

    void desktop_entry_contents_data() {
        QTest::addColumn<QString>("app_name");
        // `@` stands for the temporary folder, whose path is known only at run time. The test
        // replaces every `@`, so an application name in these rows must not contain one.
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QString>("path");
        QTest::newRow("blanks and non-ASCII")
            << QStringLiteral("Mis Programas/Orvessa \u00F1 \u97F3")
            << QStringLiteral("\"@/Mis Programas/Orvessa \u00F1 \u97F3/launcher\"")
            << QStringLiteral("@/Mis Programas/Orvessa \u00F1 \u97F3");
        // Exec is escaped twice: `$HOME` becomes `\$HOME` by the quoting of arguments and then
        // `\\$HOME` by the escaping of string values. Double quotes and backquotes go the same
        // way, apostrophes stay. Path has no argument quoting, so it keeps these characters as
        // they are.
        QTest::newRow("dollar, quotes and backquote")
            << QStringLiteral("App $HOME \"q\" 'x' `id` \u2019")
            << QStringLiteral(R"("@/App \\$HOME \\"q\\" 'x' \\`id\\` ’/launcher")")
            << QStringLiteral("@/App $HOME \"q\" 'x' `id` \u2019");
        // One backslash becomes two by argument quoting and four by string escaping in Exec, but
        // only two in Path. A percent sign is doubled in Exec, where it would otherwise start a
        // field code such as `%f`, and stays single in Path.
        QTest::newRow("backslash and percent")
            << QStringLiteral("a\\b %f 100%") << QStringLiteral(R"("@/a\\\\b %%f 100%%/launcher")")
            << QStringLiteral(R"(@/a\\b %f 100%)");
    }
    void desktop_entry_contents() {
        QFETCH(QString, app_name);
        QFETCH(QString, exec);
        QFETCH(QString, path);
        const QString home_dir = work->filePath(QStringLiteral("home"));
        const QString app_dir = work->filePath(app_name);
        QVERIFY(make_dir(home_dir + QStringLiteral("/Desktop")));
        QVERIFY(make_dir(app_dir));
        QVERIFY(write_file(app_dir + QStringLiteral("/icon.ico"), "ico"));

        ShortcutRequest request;
        request.kind = ShortcutKind::DesktopEntry;
        request.environment.insert(QStringLiteral("HOME"), home_dir);
        request.target = app_dir + QStringLiteral("/launcher");
        request.app_dir = app_dir;
        const ShortcutAnswer answer = create_desktop_shortcut(request);
        QCOMPARE(answer_text(answer), QStringLiteral("Acceso directo creado en el escritorio."));
        QVERIFY(answer.ok());

        const QString entry = home_dir + QStringLiteral("/Desktop/Orvessa.desktop");
        const QString root = work->path();
        // The whole file is compared, so the order of the keys and the final newline count too.
        // Icon is built from the path column, as the icon lies in the application folder. The
        // columns are copied first because replace changes a string in place.
        QCOMPARE(read_text(entry), QStringLiteral("[Desktop Entry]\nType=Application\nName=Orvessa\nExec=") +
                                       QString(exec).replace(u'@', root) + QStringLiteral("\nPath=") +
                                       QString(path).replace(u'@', root) + QStringLiteral("\nIcon=") +
                                       QString(path).replace(u'@', root) +
                                       QStringLiteral("/icon.ico\nTerminal=false\n"));
        QVERIFY(QFileInfo(entry).isExecutable());
        // Hidden files are listed as well, so a temporary file left over from the write would show
        // up here.
        QCOMPARE(QDir(home_dir + QStringLiteral("/Desktop")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("Orvessa.desktop")});

        // The folder is named outright because PATH holds only the fakes' folder during a test.
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"),
                                                                 {QStringLiteral("/usr/bin")});
        QVERIFY2(!validator.isEmpty(), "desktop-file-validate (desktop-file-utils) is not installed");
        QProcess validate;
        // Puts both output channels into one report, so a message is seen whichever one the
        // validator uses.
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(validator, {entry});
        QVERIFY(validate.waitForFinished(30000));
        const QString report = QString::fromUtf8(validate.readAll());
        QVERIFY2(validate.exitStatus() == QProcess::NormalExit && validate.exitCode() == 0,
                 qPrintable(report));
        // Exit code 0 is not enough: the validator can print warnings or hints and still succeed,
        // so its output must be empty too.
        QVERIFY2(report.isEmpty(), qPrintable(report));
    }

    // A desktop entry that cannot be written: the failure's own words, and no temporary file left.
    // Permission bits bind only an unprivileged user; root is stopped by an immutable folder.
    void desktop_entry_write_failure_data() {
        QTest::addColumn<bool>("immutable");
        QTest::newRow("read-only Desktop folder") << false;
        QTest::newRow("immutable Desktop folder") << true;
    }
    void desktop_entry_write_failure() {
        QFETCH(bool, immutable);
        // The effective user is the one permission checks go by. Each row suits only one sort of
        // user, so a run skips at least one of the two.
        const bool root = ::geteuid() == 0;
        if (!immutable && root)
            QSKIP("root writes into a read-only folder");
        if (immutable && !root)
            QSKIP("chattr +i needs root");
        const QString home_dir = work->filePath(QStringLiteral("home"));
        const QString desktop = home_dir + QStringLiteral("/Desktop");
        QVERIFY(make_dir(desktop));
        const auto chattr = [&desktop](const char* flag) {
            return QProcess::execute(QStringLiteral("chattr"), {QString::fromLatin1(flag), desktop}) == 0;
        };
        if (immutable && !chattr("+i"))
            QSKIP("the file system takes no immutable flag here");
        // Read and execute without write: the folder can still be entered and listed, but no file
        // can be created in it.
        if (!immutable)
            QVERIFY(QFile::setPermissions(desktop, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        ShortcutRequest request;
        request.kind = ShortcutKind::DesktopEntry;
        request.environment.insert(QStringLiteral("HOME"), home_dir);
        request.target = work->filePath(QStringLiteral("launcher"));
        request.app_dir = work->path();
        const ShortcutAnswer answer = create_desktop_shortcut(request);
        if (immutable)
            chattr("-i");
        // Write access is given back before the checks, because a failed check leaves the function
        // at once and cleanup still has to delete the tree.
        QFile::setPermissions(desktop,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(!answer.ok());
        // The reason's wording depends on the system, so only its presence after the prefix is
        // required.
        QVERIFY2(answer_text(answer).startsWith(SHORTCUT_FAILED) &&
                     answer_text(answer).size() > SHORTCUT_FAILED.size(),
                 qPrintable(answer_text(answer)));
        // Hidden and system entries are included, so neither a dot-file nor a broken link could be
        // overlooked.
        QCOMPARE(
            QDir(desktop).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{});
    }

    // The entry itself is looked at, as the window's question does: a link named like the shortcut
    // counts as the shortcut, even when it leads nowhere, and is left alone.
    void dangling_link_counts_as_there() {
        const QString home_dir = work->filePath(QStringLiteral("home"));
        const QString entry = home_dir + QStringLiteral("/Desktop/Orvessa.desktop");
        QVERIFY(make_dir(home_dir + QStringLiteral("/Desktop")));
        // The first argument is where the link leads, the second is the link itself. The folder
        // `gone` is not created, so the link dangles.
        QVERIFY(QFile::link(work->filePath(QStringLiteral("gone/Orvessa.desktop")), entry));
        ShortcutRequest request;
        request.kind = ShortcutKind::DesktopEntry;
        request.environment.insert(QStringLiteral("HOME"), home_dir);
        request.target = work->filePath(QStringLiteral("launcher"));
        request.app_dir = work->path();
        // A check that follows links, as QFile::exists does, would report this entry as missing;
        // the link itself has to be examined.
        QVERIFY(shortcut_entry_exists(entry));
        const ShortcutAnswer answer = create_desktop_shortcut(request);
        // A shortcut that is already there counts as success, not as failure.
        QVERIFY(answer.ok());
        QCOMPARE(answer_text(answer), QStringLiteral("El acceso directo ya existe en el escritorio."));
        QVERIFY(QFileInfo(entry).isSymLink());
        // Nothing may be created at the place the link leads to, not even the folder.
        QVERIFY(!QFileInfo::exists(work->filePath(QStringLiteral("gone"))));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestHost)
#include "tst_host.moc"
