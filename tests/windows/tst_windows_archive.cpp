// The archive phase against files another process holds open without sharing them, as virus
// scanners and sync clients do with fresh .exe and .dll files: a brief hold is waited out, a
// lasting one fails on the runtime side with no main executable placed.
#include "base/layout.h"
#include "installer/archive/archive_phase.h"
#include "status_checks.h"
#include "stored_zip.h"
#include "test_files.h"
#include "windows_support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace orvessa;
using namespace orvessa::test;

namespace {

// True while nobody else may delete or replace `path` (opening it for deletion is refused).
bool is_held(const QString& path) {
    // Asks for DELETE access while sharing everything itself, so a sharing violation can only come
    // from how another handle was opened. The file is neither changed nor deleted.
    const HANDLE handle = CreateFileW(
        reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), DELETE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    // Other failures, such as a missing file, count as not held.
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(handle);
    return false;
}

} // namespace

class TestWindowsArchive : public QObject {
    Q_OBJECT

private slots:
    // The first hold ends by itself after 1000 ms; the second, at 60000 ms, has to outlast the
    // archive phase's retries and is cut short by the test.
    void held_target_data() {
        QTest::addColumn<int>("hold_ms");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("held for a second") << 1000 << true;
        QTest::newRow("held for good") << 60000 << false;
    }
    void held_target() {
        QFETCH(int, hold_ms);
        QFETCH(bool, succeeds);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString target = work.filePath(QStringLiteral("_runtime"));
        const QString held = target + QStringLiteral("/lib/held.dll");
        const QString main = main_executable_names().at(0);
        // The old file must exist before the child starts: the child opens it with OPEN_EXISTING
        // and exits with 3 if that fails.
        QVERIFY(write_file(held, "old"));
        const QString zip = work.filePath(QStringLiteral("package.zip"));
        QVERIFY(write_file(zip, stored_archive({{main.toUtf8(), "main"}, {"lib/held.dll", "new"}})));

        QProcess holder;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString record = work.filePath(QStringLiteral("holder.txt"));
        environment.insert(QStringLiteral("ORVESSA_FAKE_HOLD"), QDir::toNativeSeparators(held));
        environment.insert(QStringLiteral("ORVESSA_FAKE_HOLD_MS"), QString::number(hold_ms));
        environment.insert(QStringLiteral("ORVESSA_FAKE_RECORD"), QDir::toNativeSeparators(record));
        holder.setProcessEnvironment(environment);
        holder.start(built_fake_child(), {});
        QVERIFY(holder.waitForStarted());
        // The child writes its record only after it has the file open, so a non-empty record means
        // the hold has begun.
        QTRY_VERIFY_WITH_TIMEOUT(!read_record(record).isEmpty(), 20000);
        QVERIFY(is_held(held));

        const Status outcome = run_archive_phase(zip, target, {});
        if (succeeds) {
            QVERIFY2(outcome.ok(), qPrintable(message_of(outcome)));
            QCOMPARE(read_file(held), QByteArray("new"));
            QCOMPARE(read_file(target + u'/' + main), QByteArray("main"));
        } else {
            // The failure must be blamed on the target, not on the package.
            QCOMPARE(kind_of(outcome), int(FailureKind::target));
            QVERIFY2(message_of(outcome).startsWith(QStringLiteral("no se pudo colocar «")),
                     qPrintable(message_of(outcome)));
            // The main executable comes first in the zip, yet it must be absent when a later entry
            // could not be placed.
            QVERIFY(!QFileInfo::exists(target + u'/' + main));
            // Left alone, the child would sleep for 60 seconds and outlast the 20-second wait
            // below.
            holder.kill();
        }
        // Once the child has exited its handle is gone, so the temporary folder can be removed.
        QVERIFY(holder.waitForFinished(20000));
        // Success and failure alike must leave no staging directory behind.
        QVERIFY(!QFileInfo::exists(staging_directory_for(target)));
    }
};

QTEST_GUILESS_MAIN(TestWindowsArchive)
#include "tst_windows_archive.moc"
