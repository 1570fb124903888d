// Start-up's pure rules: the update flags and the installation layout.
#include "base/layout.h"
#include "startup/runtime_wipe.h"
#include "startup/update_flags.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orvessa;

// Slots ending in _data fill a table, and Qt Test calls the slot of the same name without that
// suffix once per row. layout_paths has no table and runs once.
class TestStartupRules : public QObject {
    Q_OBJECT

private slots:
    void update_flags_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("expected");
        QTest::newRow("none") << QStringList{} << false;
        QTest::newRow("--update") << QStringList{QStringLiteral("--update")} << true;
        QTest::newRow("--force-download") << QStringList{QStringLiteral("--force-download")} << true;
        QTest::newRow("both") << QStringList{QStringLiteral("--force-download"), QStringLiteral("--update")}
                              << true;
        // The flag counts wherever it stands, here third, behind a file name and another option.
        QTest::newRow("after others")
            << QStringList{QStringLiteral("x.txt"), QStringLiteral("-v"), QStringLiteral("--update")} << true;
        // From here on only a whole, case-exact argument may match: --UPDATE, --update=1 and
        // -update all resemble the flag and must give false.
        QTest::newRow("upper case") << QStringList{QStringLiteral("--UPDATE")} << false;
        QTest::newRow("prefix only") << QStringList{QStringLiteral("--update=1")} << false;
        QTest::newRow("single dash") << QStringList{QStringLiteral("-update")} << false;
        QTest::newRow("unrelated") << QStringList{QStringLiteral("report.pdf")} << false;
    }
    void update_flags() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, expected);
        QCOMPARE(is_update_requested(arguments), expected);
    }

    void layout_paths() {
        // The root holds an accented letter, a space and Japanese characters, so a layout that
        // lost any of them in a conversion would fail the comparisons below.
        const QString root = QDir::toNativeSeparators(QStringLiteral("/opt/Tamrél 音声"));
        // The argument ends in a separator but the expected APP_DIR does not, so layout_for has to
        // drop it.
        const InstallLayout layout = layout_for(root + QDir::separator());
        const auto native = [](const char* path) {
            return QDir::toNativeSeparators(QString::fromUtf8(path));
        };
        QCOMPARE(layout.APP_DIR, root);
        QCOMPARE(layout.INTERNAL_DIR, native("/opt/Tamrél 音声/_runtime"));
        QCOMPARE(layout.ZIP_TEMP_PATH, native("/opt/Tamrél 音声/Tamrel_Internal.zip"));
        QCOMPARE(layout.ZIP_META_PATH, native("/opt/Tamrél 音声/Tamrel_Internal.zip.meta.json"));
        QCOMPARE(layout.SHORTCUT_ICON, native("/opt/Tamrél 音声/icon.ico"));
    }

    // The layout follows the executable's own directory; without one it is invalid, never the
    // working directory.
    void layout_from_executable_data() {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("app_dir");      // "" : invalid layout
        QTest::addColumn<QString>("internal_dir"); // "" : no path at all
#ifdef Q_OS_WIN
        // On Windows a path is absolute only with a drive; elsewhere the empty prefix leaves the
        // rows unchanged.
        const QString drive = QStringLiteral("C:");
#else
        const QString drive;
#endif
        QTest::newRow("unknown executable") << QString() << QString() << QString();
        QTest::newRow("in a folder") << drive + QStringLiteral("/opt/Orvessa/launcher")
                                     << drive + QStringLiteral("/opt/Orvessa")
                                     << drive + QStringLiteral("/opt/Orvessa/_runtime");
        // The root keeps its slash as a directory, and joining must not double it: /launcher gives
        // / and then /_runtime.
        QTest::newRow("at the root") << drive + QStringLiteral("/launcher") << drive + QStringLiteral("/")
                                     << drive + QStringLiteral("/_runtime");
    }
    void layout_from_executable() {
        QFETCH(QString, executable);
        QFETCH(QString, app_dir);
        QFETCH(QString, internal_dir);
        const InstallLayout layout = layout_for_executable(QDir::toNativeSeparators(executable));
        // An empty app_dir is also the expected verdict: the layout must be invalid for that row
        // and valid for the others.
        QCOMPARE(layout.is_valid(), !app_dir.isEmpty());
        QCOMPARE(layout.APP_DIR, QDir::toNativeSeparators(app_dir));
        QCOMPARE(layout.INTERNAL_DIR, QDir::toNativeSeparators(internal_dir));
        QCOMPARE(layout.ZIP_META_PATH.isEmpty(), app_dir.isEmpty());
    }

    // Only a failed listing is retried: three attempts, a one-second pause after each failure.
    void wipe_attempts_data() {
        QTest::addColumn<bool>("listable");
        QTest::addColumn<QList<int>>("pauses");
        QTest::newRow("listing succeeds") << true << QList<int>{};
        // The wait follows the last failure too, so three attempts ask for three pauses, 3000 ms
        // in total.
        QTest::newRow("listing fails") << false << QList<int>{1000, 1000, 1000};
    }
    void wipe_attempts() {
        QFETCH(bool, listable);
        QFETCH(QList<int>, pauses);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString dir = root.filePath(QStringLiteral("_runtime"));
        if (listable) {
            // The nested directory gives the wipe something to remove; otherwise the closing
            // isEmpty() check would pass without any work done.
            QVERIFY(QDir().mkpath(dir + QStringLiteral("/sub")));
        } else {
            QFile file(dir); // a file where the directory should be: never listable
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QList<int> waited;
        // The pause is a callback that only records its argument, so no real time is spent
        // waiting. ok() is expected in both rows: a listing that keeps failing is not reported as
        // an error.
        QVERIFY(empty_runtime_directory(dir, [&](int ms) { waited << ms; }).ok());
        QCOMPARE(waited, pauses);
        // The wipe empties the directory but must leave the directory itself in place.
        QCOMPARE(QFileInfo(dir).isDir(), listable);
        if (listable)
            QVERIFY(QDir(dir).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestStartupRules)
#include "tst_startup_rules.moc"
