// Start-up's pure rules: the update flags and the installation layout.
#include "startup/layout.h"
#include "startup/runtime_wipe.h"
#include "startup/update_flags.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orvessa;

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
        QTest::newRow("after others")
            << QStringList{QStringLiteral("x.txt"), QStringLiteral("-v"), QStringLiteral("--update")} << true;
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
        const QString root = QDir::toNativeSeparators(QStringLiteral("/opt/Tamrél 音声"));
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

    // Only a failed listing is retried: three attempts, a one-second pause after each failure.
    void wipe_attempts_data() {
        QTest::addColumn<bool>("listable");
        QTest::addColumn<QList<int>>("pauses");
        QTest::newRow("listing succeeds") << true << QList<int>{};
        QTest::newRow("listing fails") << false << QList<int>{1000, 1000, 1000};
    }
    void wipe_attempts() {
        QFETCH(bool, listable);
        QFETCH(QList<int>, pauses);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString dir = root.filePath(QStringLiteral("_runtime"));
        if (listable) {
            QVERIFY(QDir().mkpath(dir + QStringLiteral("/sub")));
        } else {
            QFile file(dir); // a file where the directory should be: never listable
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QList<int> waited;
        empty_runtime_directory(dir, [&](int ms) { waited << ms; });
        QCOMPARE(waited, pauses);
        QCOMPARE(QFileInfo(dir).isDir(), listable);
        if (listable)
            QVERIFY(QDir(dir).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestStartupRules)
#include "tst_startup_rules.moc"
