// The whole worker over a complete archive and its record (the run goes straight to verification),
// through the headless driver: console lines, status lines, the outcome, and what is left on disk.
#include "base/layout.h"
#include "test_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace orvessa;
using orvessa::test::run;

namespace {

// The directory comes from a build definition and is joined to the file name at compile time, so
// the tests find the generator whatever folder they are started from.
const QString ZIPGEN = QStringLiteral(ORVESSA_TEST_DATA_DIR "/zipgen.py");
const QString DRIVER = QStringLiteral(ORVESSA_BINARY_DIR "/bin/orvessa-install-driver");
// The same string goes to the driver and into the record written by write_record, so the record
// always matches the download being asked for.
const QString URL = QStringLiteral("https://127.0.0.1:9/download-internal");

// The initial values double as the result of a run that did not finish: exit code -1 and two empty
// lists, which match neither the 0 nor the 1 the tests expect.
struct DriverRun {
    int exit_code = -1;
    QStringList signals_seen; // "status ..." and "finished ..." lines, in order
    QStringList console;      // the worker's "[LAUNCHER..." lines, in order
};

// The record of a complete download, beside `save`.
bool write_record(const QString& save) {
    // The name is the archive's path plus ".meta.json". The archive must already be complete at
    // `save`, because its current size is recorded as the download's total; that equality is what
    // makes the worker go straight to verification.
    QFile record(save + QStringLiteral(".meta.json"));
    // The etag keeps its own double quotes inside the JSON string, hence the two levels of
    // escaping: the stored value is "v1" with the quotes included.
    return record.open(QIODevice::WriteOnly) &&
           record.write("{\"url\": \"" + URL.toUtf8() + "\", \"total_bytes\": " +
                        QByteArray::number(QFileInfo(save).size()) + ", \"etag\": \"\\\"v1\\\"\"}") > 0;
}

// Runs the worker on the archive and record lying at `save` (the record is written first unless
// `keep_record`); `as_user` runs it through that command prefix. The URL's port answers nothing, so
// any request fails.
DriverRun run_worker(const QString& save, const QString& extract_dir, bool keep_record = false,
                     const QStringList& as_user = {}) {
    // With `keep_record` the file beside the archive is used exactly as it lies, which matters
    // when an earlier run left it or when its owner was set on purpose.
    if (!keep_record)
        write_record(save);
    // Filled in only after the driver has ended; an early return hands back the defaults.
    DriverRun result;
    QProcess driver;
    // The driver takes its arguments by position: the URL, the archive's path, then the folder to
    // extract into.
    const QStringList arguments{URL, save, extract_dir};
    // With a prefix, its first word becomes the program and the driver moves into the arguments.
    // {"setpriv", "--reuid=nobody"} thus runs setpriv with --reuid=nobody, the driver's path, and
    // then the three arguments.
    if (as_user.isEmpty())
        driver.start(DRIVER, arguments);
    else
        driver.start(as_user.first(), as_user.mid(1) + QStringList{DRIVER} + arguments);
    // Two minutes at most. A driver that fails to start also ends here, and one still running is
    // killed when `driver` is destroyed on return.
    if (!driver.waitForFinished(120000))
        return result;
    result.exit_code = driver.exitCode();
    // The output is read whole after the exit, so no line can be cut in half. The empty piece
    // after the last newline matches neither prefix and is dropped.
    for (const QByteArray& raw : driver.readAllStandardOutput().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        // The second prefix has no closing bracket on purpose of matching: "[LAUNCHER]",
        // "[LAUNCHER SUCCESS]" and "[LAUNCHER ERROR]" all pass. Other output is ignored. The two
        // lists keep their own order, but the order between them is lost.
        if (line.startsWith(u"status ") || line.startsWith(u"finished "))
            result.signals_seen << line;
        else if (line.startsWith(u"[LAUNCHER"))
            result.console << line;
    }
    return result;
}

// Mounts a tmpfs at `path` with `options` (or changes its options with "remount,...").
bool mount_tmpfs(const QString& path, const QString& options) {
    // Returns false instead of failing the test, so that a caller can skip where mounting is not
    // allowed.
    QProcess mount;
    mount.setProcessChannelMode(QProcess::MergedChannels);
    mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          options, QStringLiteral("tmpfs"), path});
    // The exit code means something only after a normal exit, so a crash is ruled out first. A
    // missing mount command fails already at the wait.
    return mount.waitForFinished(30000) && mount.exitStatus() == QProcess::NormalExit &&
           mount.exitCode() == 0;
}

// Unmounts at the end of the scope, also when a failed QVERIFY returns early from the test. It has
// to be declared after the QTemporaryDir that holds the mount point: locals are destroyed in
// reverse order, and a folder with a disk still mounted on it cannot be removed.
struct Unmount {
    QString path;
    ~Unmount() { QProcess::execute(QStringLiteral("umount"), {path}); }
};

// A package's stand-in: the main executable and `mib` MiB of incompressible model data.
bool make_package_tree(const QString& root, int mib) {
    // Creates `root` as well, which the main executable's file below relies on.
    if (!QDir().mkpath(root + QStringLiteral("/models")))
        return false;
    // Only the contents are written; no execute permission is set here.
    QFile main(root + u'/' + main_executable_names().at(0));
    if (!main.open(QIODevice::WriteOnly) || main.write("#!/bin/sh\necho orvessa\n") <= 0)
        return false;
    QFile weights(root + QStringLiteral("/models/weights.bin"));
    if (!weights.open(QIODevice::WriteOnly))
        return false;
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator random(42);
    // Left uninitialized because the loop fills the whole block before each write.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < mib; ++i) {
        // The count is in 32-bit words: 1048576 bytes / 4 = 262144 words cover the block exactly.
        // Refilling it each time keeps one MiB from repeating the one before, which a compressor
        // could exploit.
        random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        // A short write counts as a failure, so a tree reported as made has its full size.
        if (weights.write(block) != block.size())
            return false;
    }
    return true;
}

// The staging folder is a sibling of the runtime folder, not a child. cleanPath drops a trailing
// slash first: "/x/_runtime/" becomes "/x/_runtime.staging", where plain appending would give
// "/x/_runtime/.staging".
QString staging_path(const InstallLayout& layout) {
    return QDir::cleanPath(QDir::fromNativeSeparators(layout.INTERNAL_DIR)) + QStringLiteral(".staging");
}

// True when `expected` appears in `lines` in this order, other lines allowed between.
bool in_order(const QStringList& lines, const QStringList& expected) {
    // Index of the next expected line, and so also the number found. With lines A, X, B and
    // expected A, B it goes 1, 1, 2 and the answer is true; with B, A it stops at 1. The bound is
    // tested before the element is read, since lines may follow the last match.
    qsizetype at = 0;
    for (const QString& line : lines) {
        if (at < expected.size() && line == expected[at])
            ++at;
    }
    // Prints the expected lines from the first unmatched one on, because a bare false in QVERIFY
    // would not say which was missing.
    if (at != expected.size())
        qWarning().noquote() << "missing" << expected.mid(at) << "in" << lines;
    return at == expected.size();
}

} // namespace

// Each test builds an archive in its own temporary folder, runs the driver as a separate process
// and then compares its output and the files left. The recurring distinction is who is to blame: a
// fault of the package removes archive and record, a fault of the disk or its permissions keeps
// both for the next run.
class TestArchiveWorker : public QObject {
    Q_OBJECT

private slots:
    // The archives come from python3 and zip, which the Windows build's run under Wine lacks.
    void init() {
        // Qt Test calls init before each test function and each data row, so a skip here skips
        // that test without running its body.
        if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty())
            QSKIP("needs python3 and zip on PATH");
    }

    // The complete path with nothing in the way, from verification to the removal of the archive.
    void success() {
        QTemporaryDir app;
        QVERIFY(app.isValid());
        const InstallLayout layout = layout_for(app.path());
        QVERIFY(run(QStringLiteral("python3"),
                    {ZIPGEN, QStringLiteral("count"), QStringLiteral("120"), layout.ZIP_TEMP_PATH}));
        // What a run killed after its last move left behind: removed by this run.
        QVERIFY(QDir().mkpath(staging_path(layout) + QStringLiteral("/lib/sub")));
        // The record is written by this call, with the size of the archive just generated.
        const DriverRun result = run_worker(layout.ZIP_TEMP_PATH, layout.INTERNAL_DIR);
        QCOMPARE(result.exit_code, 0);
        // The whole list is compared, so an extra, missing or repeated status line fails too. The
        // percentages fit positions 0, 50, 100 and 119 of 120 rounded down: 50/120 gives 41,
        // 100/120 gives 83, 119/120 gives 99.
        QCOMPARE(result.signals_seen,
                 (QStringList{QStringLiteral("status Verificando integridad del archivo descargado..."),
                              QStringLiteral("status Descomprimiendo archivos en _runtime..."),
                              QStringLiteral("status Descomprimiendo componentes... (0%)"),
                              QStringLiteral("status Descomprimiendo componentes... (41%)"),
                              QStringLiteral("status Descomprimiendo componentes... (83%)"),
                              QStringLiteral("status Descomprimiendo componentes... (99%)"),
                              QStringLiteral("finished true Instalación completada exitosamente.")}));
        // Looser than the check above: other console lines may stand between these three.
        QVERIFY(in_order(
            result.console,
            {QStringLiteral("[LAUNCHER] Descarga completada. Verificando integridad del ZIP..."),
             QStringLiteral(
                 "[LAUNCHER] Integridad verificada. Iniciando extracción de archivos en _runtime..."),
             QStringLiteral("[LAUNCHER SUCCESS] Instalación completada exitosamente.")}));
        // Counts files directly in the runtime folder, without descending into subfolders.
        QCOMPARE(QDir(layout.INTERNAL_DIR).entryList(QDir::Files).size(), 120);
        QVERIFY(!QFileInfo::exists(layout.ZIP_TEMP_PATH));
        QVERIFY(!QFileInfo::exists(layout.ZIP_META_PATH));
        QVERIFY(!QFileInfo::exists(staging_path(layout)));
    }

    // A member that cannot be created (a file of the package where another member needs a folder):
    // the package's names decide it, so the archive and its record go, and nothing is written.
    void member_that_cannot_be_created() {
        // Here "link" is needed both as a file and as a folder, and the refusal must come before
        // anything reaches the disk.
        QTemporaryDir app;
        QVERIFY(app.isValid());
        const InstallLayout layout = layout_for(app.path());
        QVERIFY(run(QStringLiteral("python3"),
                    {ZIPGEN, QStringLiteral("symlink"), QStringLiteral("/etc"), layout.ZIP_TEMP_PATH}));
        const DriverRun result = run_worker(layout.ZIP_TEMP_PATH, layout.INTERNAL_DIR);
        QCOMPARE(result.exit_code, 1);
        const QString message = QStringLiteral(
            "Error inesperado al instalar los componentes: no se pudo crear la carpeta «link»: el paquete "
            "también la usa como archivo. Intenta de nuevo.");
        // No "Descomprimiendo" status appears between the two lines: the refusal belongs to the
        // verification step, and extraction never starts.
        QCOMPARE(result.signals_seen,
                 (QStringList{QStringLiteral("status Verificando integridad del archivo descargado..."),
                              QStringLiteral("finished false ") + message}));
        QCOMPARE(result.console.last(), QStringLiteral("[LAUNCHER ERROR] ") + message);
        // Keeping the archive would be pointless, as the same names would be refused on each
        // further run.
        QVERIFY(!QFileInfo::exists(layout.ZIP_TEMP_PATH));
        QVERIFY(!QFileInfo::exists(layout.ZIP_META_PATH));
        QVERIFY(!QFileInfo::exists(layout.INTERNAL_DIR));
        QVERIFY(!QFileInfo::exists(staging_path(layout)));
    }

    // Disk full while extracting, on a real small disk: the second failure message, no main
    // executable, the verified archive and record kept; with space back, the next run verifies the
    // archive again and installs without asking the server for anything.
    void disk_full_keeps_the_verified_archive() {
        QTemporaryDir app;
        QVERIFY(app.isValid());
        // Archive, record, staging and runtime folder all share this small disk, while the source
        // tree stays outside it and takes none of its space.
        const QString disk = app.filePath(QStringLiteral("disk"));
        QVERIFY(QDir().mkpath(disk));
        if (!mount_tmpfs(disk, QStringLiteral("size=12m")))
            QSKIP("mounting a tmpfs was refused (needs root and a mount namespace that allows it)");
        // Created only once the mount has succeeded, so a refused mount is not unmounted.
        const Unmount unmount{disk};
        const InstallLayout layout = layout_for(disk);
        const QString source = app.filePath(QStringLiteral("source"));
        // 8 MiB stored without compression makes an archive of a little over 8 MiB. On a 12 MiB
        // disk that leaves less than 4 MiB, too little for the 8 MiB weights file; on 64 MiB both
        // fit.
        QVERIFY(make_package_tree(source, 8));
        QVERIFY(run(QStringLiteral("python3"), {ZIPGEN, QStringLiteral("tree"), QStringLiteral("stored"),
                                                source, layout.ZIP_TEMP_PATH}));
        const qint64 archive_size = QFileInfo(layout.ZIP_TEMP_PATH).size();

        const DriverRun full = run_worker(layout.ZIP_TEMP_PATH, layout.INTERNAL_DIR);
        QCOMPARE(full.exit_code, 1);
        // Two lines mean the disk filled up under the verification status: the members' data is
        // already written out while they are verified. The size check also has to precede the
        // index below.
        QCOMPARE(full.signals_seen.size(), 2);
        // Only the start and the end are fixed; the file's name and the system's reason stand
        // between them.
        QVERIFY2(full.signals_seen[1].startsWith(
                     QStringLiteral("finished false Error inesperado al instalar los componentes: no se pudo "
                                    "escribir «")),
                 qPrintable(full.signals_seen[1]));
        QVERIFY2(full.signals_seen[1].endsWith(QStringLiteral(". Intenta de nuevo.")),
                 qPrintable(full.signals_seen[1]));
        QVERIFY(!QFileInfo::exists(layout.INTERNAL_DIR + u'/' + main_executable_names().at(0)));
        QCOMPARE(QFileInfo(layout.ZIP_TEMP_PATH).size(), archive_size);
        QVERIFY(QFileInfo::exists(layout.ZIP_META_PATH));
        // The two entries are the archive and its record, so neither a runtime folder nor a
        // staging folder remains. Hidden entries are counted as well.
        QVERIFY(QDir(disk).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size() == 2);

        // A remount changes the size limit and keeps the files, so the next run meets the very
        // archive the failed one left.
        QVERIFY(mount_tmpfs(disk, QStringLiteral("remount,size=64m")));
        // The record is not rewritten: the one that survived the failed run must be good enough by
        // itself.
        const DriverRun again = run_worker(layout.ZIP_TEMP_PATH, layout.INTERNAL_DIR, true);
        QCOMPARE(again.exit_code, 0);
        QVERIFY(in_order(
            again.console,
            {QStringLiteral("[LAUNCHER] El ZIP ya está completo (%1 bytes). Pasando a la verificación.")
                 .arg(archive_size),
             QStringLiteral("[LAUNCHER SUCCESS] Instalación completada exitosamente.")}));
        // The source file was made without an execute permission, so this shows that the installed
        // copy does not depend on the packager having set it.
        QVERIFY(QFileInfo(layout.INTERNAL_DIR + u'/' + main_executable_names().at(0)).isExecutable());
        // 8 << 20 is 8388608 bytes, the eight blocks of 1 MiB written by make_package_tree.
        QCOMPARE(QFileInfo(layout.INTERNAL_DIR + QStringLiteral("/models/weights.bin")).size(), 8 << 20);
        QVERIFY(!QFileInfo::exists(layout.ZIP_TEMP_PATH));
        QVERIFY(!QFileInfo::exists(layout.ZIP_META_PATH));
    }

    // A runtime directory the user may not write (run as the unprivileged "nobody"): the second
    // failure message, the archive and record kept, nothing placed.
    void access_denied_keeps_the_verified_archive() {
#ifdef Q_OS_WIN
        QSKIP("file permissions of the Linux kind");
#else
        // Root is needed twice: to give files to another user and to start a process as that user.
        if (::geteuid() != 0)
            QSKIP("needs root to run the worker as the unprivileged user nobody");
#endif
        QTemporaryDir app;
        QVERIFY(app.isValid());
        const InstallLayout layout = layout_for(app.path());
        QVERIFY(run(QStringLiteral("python3"),
                    {ZIPGEN, QStringLiteral("count"), QStringLiteral("120"), layout.ZIP_TEMP_PATH}));
        // Written before the chown so that the record, like the archive, ends up belonging to
        // nobody.
        QVERIFY(write_record(layout.ZIP_TEMP_PATH));
        QVERIFY(run(QStringLiteral("chown"),
                    {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), app.path()}));
        // QTemporaryDir creates its folder for the owner alone. This gives the owner, now nobody,
        // full access and lets others read and enter.
        QVERIFY(QFile::setPermissions(app.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadOther | QFile::ExeOther));
        // Must come after the recursive chown, which would otherwise hand this folder to nobody as
        // well, and the placing would succeed.
        QVERIFY(QDir().mkpath(layout.INTERNAL_DIR)); // root's, not writable by nobody
        // Runs "test -x" on the driver as nobody first, so that an unreachable build folder leads
        // to a skip and is not mistaken for a worker failure.
        if (!run(QStringLiteral("setpriv"),
                 {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                  QStringLiteral("--clear-groups"), QStringLiteral("test"), QStringLiteral("-x"), DRIVER}))
            QSKIP("the driver cannot be run as nobody here (a build folder nobody may not enter?)");

        const DriverRun denied =
            run_worker(layout.ZIP_TEMP_PATH, layout.INTERNAL_DIR, true,
                       {QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                        QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups")});
        QCOMPARE(denied.exit_code, 1);
        // One line more than in the full-disk case: nobody owns the parent folder, so verification
        // and staging succeed, and only the move into the runtime folder is refused.
        QCOMPARE(denied.signals_seen.size(), 3);
        QCOMPARE(denied.signals_seen[1], QStringLiteral("status Descomprimiendo archivos en _runtime..."));
        // Names the first member to be placed. What follows the colon is the system's own reason,
        // so it is not compared.
        QVERIFY2(denied.signals_seen[2].startsWith(
                     QStringLiteral("finished false Error inesperado al instalar los componentes: no se pudo "
                                    "colocar «%1/m0000.txt»: ")
                         .arg(layout.INTERNAL_DIR)),
                 qPrintable(denied.signals_seen[2]));
        QVERIFY(QFileInfo::exists(layout.ZIP_TEMP_PATH));
        QVERIFY(QFileInfo::exists(layout.ZIP_META_PATH));
        QVERIFY(QDir(layout.INTERNAL_DIR).isEmpty());
        // The staging folder is cleared even though the placing failed; only the archive and
        // record are kept for a retry.
        QVERIFY(!QFileInfo::exists(staging_path(layout)));
    }

    // A staging folder planted before the run (here by a run of the same user that was killed, or
    // by someone else): its folder "lib" cannot be listed and holds a link, named like a member, to
    // a file elsewhere that the user may write. The user's own folder is made listable and
    // cleared; another user's cannot be, and the phase then fails on the disk side (archive kept).
    // Either way nothing is written through the link.
    void planted_staging_folder_data() {
        // `owner` is given to the planted "lib" folder alone; `installs` tells which of the two
        // endings the test checks.
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("installs");
        QTest::newRow("the user's own: cleared") << QStringLiteral("nobody:nogroup") << true;
        QTest::newRow("another user's: cannot be cleared") << QStringLiteral("root:root") << false;
    }
    void planted_staging_folder() {
        QFETCH(QString, owner);
        QFETCH(bool, installs);
#ifdef Q_OS_WIN
        QSKIP("file permissions of the Linux kind");
#else
        if (::geteuid() != 0)
            QSKIP("needs root to run the worker as the unprivileged user nobody");
#endif
        QTemporaryDir app;
        QVERIFY(app.isValid());
        const InstallLayout layout = layout_for(app.path());
        const QString source = app.filePath(QStringLiteral("source"));
        QVERIFY(make_package_tree(source, 1));
        // The member lib/data.bin has the same relative path as the planted link, so a worker that
        // reused the old staging folder would open the link.
        QVERIFY(QDir().mkpath(source + QStringLiteral("/lib")));
        QFile member(source + QStringLiteral("/lib/data.bin"));
        QVERIFY(member.open(QIODevice::WriteOnly) && member.write("the package's bytes\n") > 0);
        // Closing flushes the bytes to disk before the generator reads the file.
        member.close();
        QVERIFY(run(QStringLiteral("python3"), {ZIPGEN, QStringLiteral("tree"), QStringLiteral("deflate"),
                                                source, layout.ZIP_TEMP_PATH}));
        // From here on the package's bytes exist only in the archive, so a data.bin found later
        // with that content must have been extracted.
        QVERIFY(QDir(source).removeRecursively());
        QVERIFY(write_record(layout.ZIP_TEMP_PATH));

        const QString elsewhere = app.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        QFile victim(elsewhere + QStringLiteral("/victim.txt"));
        // "untouched" and its newline make 10 bytes, so a partial write fails the setup here.
        QVERIFY(victim.open(QIODevice::WriteOnly) && victim.write("untouched\n") == 10);
        victim.close();
        const QString planted = staging_path(layout) + QStringLiteral("/lib");
        QVERIFY(QDir().mkpath(planted));
        // The first argument is the file pointed to, the second the link's own name.
        QVERIFY(QFile::link(victim.fileName(), planted + QStringLiteral("/data.bin")));
        // The victim goes to nobody too. Were it root's, a write through the link would be refused
        // by its permissions and the test would prove nothing.
        QVERIFY(run(QStringLiteral("chown"),
                    {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), app.path()}));
        // Comes after the recursive chown, which would undo it. In the second row only "lib"
        // returns to root; the staging folder around it stays nobody's.
        QVERIFY(run(QStringLiteral("chown"), {QStringLiteral("-h"), owner, planted}));
        // Only a folder's owner or root may change its mode. So nobody can restore the listing
        // when "lib" is its own, but in the root row cannot find out what is inside, and a folder
        // that is not empty cannot be removed.
        QVERIFY(
            run(QStringLiteral("chmod"), {QStringLiteral("0333"), planted})); // write and enter, no listing
        QVERIFY(QFile::setPermissions(app.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadOther | QFile::ExeOther));
        if (!run(QStringLiteral("setpriv"),
                 {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                  QStringLiteral("--clear-groups"), QStringLiteral("test"), QStringLiteral("-x"), DRIVER}))
            QSKIP("the driver cannot be run as nobody here (a build folder nobody may not enter?)");

        const DriverRun result =
            run_worker(layout.ZIP_TEMP_PATH, layout.INTERNAL_DIR, true,
                       {QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                        QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups")});
        // Checked before the two endings part, so it holds for both. A victim that cannot be
        // opened yields an empty array and fails as well.
        QCOMPARE(victim.open(QIODevice::ReadOnly) ? victim.readAll() : QByteArray(),
                 QByteArray("untouched\n"));
        victim.close();
        if (installs) {
            QCOMPARE(result.exit_code, 0);
            QCOMPARE(result.signals_seen.last(),
                     QStringLiteral("finished true Instalación completada exitosamente."));
            // The member's content must arrive in the runtime folder while the victim stays as it
            // was, so it was written to a new file and not through the link.
            QFile placed(layout.INTERNAL_DIR + QStringLiteral("/lib/data.bin"));
            QVERIFY(placed.open(QIODevice::ReadOnly));
            QCOMPARE(placed.readAll(), QByteArray("the package's bytes\n"));
            QVERIFY(!QFileInfo::exists(staging_path(layout)));
            QVERIFY(!QFileInfo::exists(layout.ZIP_TEMP_PATH));
            return;
        }
        QCOMPARE(result.exit_code, 1);
        // Both paths go into one arg call, which replaces %1 and %2 together; a percent sign
        // inside the first path is therefore not taken for a placeholder.
        const QString message =
            QStringLiteral("Error inesperado al instalar los componentes: no se pudo vaciar la carpeta de "
                           "preparación «%1»: no se pudo eliminar «%2»: la carpeta no se puede leer. Intenta "
                           "de nuevo.")
                .arg(staging_path(layout), planted);
        // The staging folder is cleared under the verification status, so the failure comes before
        // any extraction status.
        QCOMPARE(result.signals_seen,
                 (QStringList{QStringLiteral("status Verificando integridad del archivo descargado..."),
                              QStringLiteral("finished false ") + message}));
        QVERIFY(!QFileInfo::exists(layout.INTERNAL_DIR));
        // The package is not at fault here, so the archive and record stay for a run after the
        // folder has been dealt with.
        QVERIFY(QFileInfo::exists(layout.ZIP_TEMP_PATH));
        QVERIFY(QFileInfo::exists(layout.ZIP_META_PATH));
    }

    // `kind` is passed on to the generator's "bad" mode, except for "encrypted", which the test
    // builds with zip.
    void failures_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message"); // exact, or a prefix ending in "..."
        // Two families of message: `bad` for a damaged archive and `other` for one that is intact
        // but cannot be installed. In both the package is at fault, so the test expects the
        // archive to be removed either way.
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
        // The detail inside the parentheses is left open; the comparison ends at the opening one.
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
        // zip runs inside the temporary folder with a relative name, so the member is called
        // "secret.txt", as the expected message has it, and not by its full path.
        if (kind == u"encrypted") {
            QFile secret(app.filePath(QStringLiteral("secret.txt")));
            QVERIFY(secret.open(QIODevice::WriteOnly) && secret.write("secret\n") == 7);
            secret.close();
            QVERIFY(run(QStringLiteral("zip"),
                        {QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("pw"),
                         layout.ZIP_TEMP_PATH, QStringLiteral("secret.txt")},
                        app.path()));
            // The plain file goes once it is in the archive.
            QVERIFY(secret.remove());
        } else {
            QVERIFY(
                run(QStringLiteral("python3"), {ZIPGEN, QStringLiteral("bad"), kind, layout.ZIP_TEMP_PATH}));
        }
        const DriverRun result = run_worker(layout.ZIP_TEMP_PATH, layout.INTERNAL_DIR);
        QCOMPARE(result.exit_code, 1);
        // Exactly two lines: each of these faults is found during verification, so no extraction
        // status appears. The indexes below rely on this check.
        QCOMPARE(result.signals_seen.size(), 2);
        QCOMPARE(result.signals_seen[0],
                 QStringLiteral("status Verificando integridad del archivo descargado..."));
        const QString finished = result.signals_seen[1];
        // Cuts off the fixed start to leave the bare message. On a shorter line mid gives an empty
        // string, and the check that follows reports the whole line.
        const QString err_msg = finished.mid(QStringLiteral("finished false ").size());
        QVERIFY2(finished.startsWith(u"finished false "), qPrintable(finished));
        // Three characters are dropped for the dots: "componentes: ..." is compared as the prefix
        // "componentes: ".
        if (message.endsWith(u"..."))
            QVERIFY2(err_msg.startsWith(message.chopped(3)), qPrintable(err_msg));
        else
            QCOMPARE(err_msg, message);
        // The console has to carry the same text as the finished line, so the message taken from
        // one is looked for in the other.
        QVERIFY(in_order(result.console,
                         {QStringLiteral("[LAUNCHER] Descarga completada. Verificando integridad del ZIP..."),
                          QStringLiteral("[LAUNCHER ERROR] ") + err_msg}));
        // The archive and its record are gone; nothing was written into the runtime directory.
        QVERIFY(!QFileInfo::exists(layout.ZIP_TEMP_PATH));
        QVERIFY(!QFileInfo::exists(layout.ZIP_META_PATH));
        // Not even an empty runtime folder may be left behind.
        QVERIFY(!QFileInfo::exists(layout.INTERNAL_DIR));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestArchiveWorker)
#include "tst_archive_worker.moc"
