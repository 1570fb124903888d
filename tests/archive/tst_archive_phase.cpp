// Verification and extraction against archives made at test time by Info-ZIP zip, 7z and Python's
// zipfile.
#include "archive_phase_fixture.h"
#include "base/layout.h"
#include "installer/archive/archive_phase.h"
#include "installer/archive/path_cleaning.h"
#include "status_checks.h"
#include "stored_zip.h"
#include "test_files.h"
#include "test_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace orvessa;
using namespace orvessa::test;

namespace {

// ORVESSA_TEST_DATA_DIR has to expand to a plain string literal, because adjacent literals are
// joined by the compiler to form the script's path.
const QString ZIPGEN = QStringLiteral(ORVESSA_TEST_DATA_DIR "/zipgen.py");

// The script path goes first and the caller's arguments follow, the first of them being the
// script's subcommand (tree, names, bad, list, symlink, count or main-first). The result says
// whether the run succeeded, so the tests wrap each call in QVERIFY and stop before they look at
// an archive that was never made.
bool zipgen(const QStringList& arguments) {
    return run(QStringLiteral("python3"), QStringList{ZIPGEN} + arguments);
}

// True when both trees hold the same paths with the same bytes; the first difference is logged.
bool same_trees(const QString& actual_root, const QString& expected_root) {
    // A listing maps each path relative to the root to its bytes, with "<dir>" as the value of a
    // directory, so empty directories are compared as well as files.
    const auto actual = listing(actual_root);
    const auto expected = listing(expected_root);
    // Map keys come out sorted, so this compares the sets of paths whatever order the file system
    // returned them in. It works both ways: a file left over in the actual tree fails just as a
    // missing one does.
    if (actual.keys() != expected.keys()) {
        qWarning().noquote() << "paths differ:" << actual.keys() << "instead of" << expected.keys();
        return false;
    }
    // The key sets are known to be equal here, so value() cannot fall back to an empty default
    // that would pass for an empty file.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (actual.value(it.key()) != it.value()) {
            qWarning().noquote() << "contents differ:" << it.key();
            return false;
        }
    }
    return true;
}

// The package's stand-in: compressible text, incompressible bytes, larger than the reader's buffers,
// an empty file and directory, names beyond ASCII, and the main executable.
void make_source_tree(const QString& root, bool non_ascii_names = true) {
    // The fixed seed gives the same noise in each run, so a failure can be reproduced. With
    // non_ascii_names false, one file and its folder are left out and the rest of the tree is
    // unchanged.
    QRandomGenerator random(20261215);
    QByteArray noise(300 * 1024, Qt::Uninitialized);
    for (char& c : noise)
        c = char(random.generate() & 0xFF);
    QByteArray text;
    // The loop is bounded by size, not by line count: it stops at the first line that takes the
    // text to 1.5 MiB or beyond. The running number keeps the lines distinct, so a block written
    // twice or out of order changes the bytes.
    for (int i = 0; text.size() < 1536 * 1024; ++i)
        text += "línea " + QByteArray::number(i) + " del modelo de subtítulos\n";
    write_file(root + QStringLiteral("/readme.txt"), "Orvessa runtime\n");
    // No folder is made beforehand for bin, models or deep/a/b/c: write_file is relied on to
    // create missing parents.
    write_file(root + QStringLiteral("/bin/data.bin"), noise);
    write_file(root + QStringLiteral("/models/big.txt"), text);
    write_file(root + QStringLiteral("/empty.txt"), {});
    if (non_ascii_names)
        write_file(root + QStringLiteral("/ñandú/café.txt"), "acentos\n");
    write_file(root + QStringLiteral("/deep/a/b/c/d.txt"), "deep\n");
    write_file(root + u'/' + main_executable_names().at(0), "#!/bin/sh\necho orvessa\n");
    // No file lies in this folder, so it reaches the archive solely as a directory member. An
    // extractor that made folders just for the files inside them would lose it.
    QDir().mkpath(root + QStringLiteral("/emptydir"));
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the rows for
// the slot of the same name, which then runs once per row. Tests build an archive in a fresh
// temporary directory and mostly pass it to verify_and_extract, whose result keeps the outcome of
// the check, the outcome of the extraction and the status lines apart. That separation lets a test
// say at which stage a failure must appear.
class TestArchivePhase : public QObject {
    Q_OBJECT

private slots:
    // Every case makes its archive with the independent tools, which the Windows build's run under
    // Wine does not have (the hand-made cases are in tst_archive_phase_handmade).
    void init() {
        // Qt Test calls init before each test function and each data row, so on a machine lacking
        // one of the tools the tests are reported as skipped, not failed.
        for (const char* tool : {"python3", "zip", "7z"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP("needs python3, zip and 7z on PATH");
        }
    }

    void independent_tools_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments"); // run inside the source tree; OUT is the archive
        // Builds the arguments of the script's tree subcommand. The source is given as "." because
        // the command runs inside the source tree, which makes the member names relative to it.
        const auto python = [](const char* method, bool zip64 = false) {
            QStringList args{ZIPGEN, QStringLiteral("tree"), QString::fromLatin1(method), QStringLiteral("."),
                             QStringLiteral("OUT")};
            if (zip64)
                args << QStringLiteral("--zip64");
            return args;
        };
        const QString zip = QStringLiteral("zip");
        const QString sevenzip = QStringLiteral("7z");
        const QString py = QStringLiteral("python3");
        // The flags are r to descend into folders, q for quiet and X to leave out extra file
        // attributes; a 0 added to them in the next row turns compression off.
        QTest::newRow("Info-ZIP deflate")
            << zip << QStringList{QStringLiteral("-rqX"), QStringLiteral("OUT"), QStringLiteral(".")};
        QTest::newRow("Info-ZIP stored")
            << zip << QStringList{QStringLiteral("-rqX0"), QStringLiteral("OUT"), QStringLiteral(".")};
        QTest::newRow("Info-ZIP bzip2") << zip
                                        << QStringList{QStringLiteral("-rqX"), QStringLiteral("-Zbzip2"),
                                                       QStringLiteral("OUT"), QStringLiteral(".")};
        QTest::newRow("Info-ZIP forced ZIP64") << zip
                                               << QStringList{QStringLiteral("-rqX"), QStringLiteral("-fz"),
                                                              QStringLiteral("OUT"), QStringLiteral(".")};
        // A shell is needed for the redirection. OUT is here part of a longer argument, which
        // works because the placeholder is replaced inside strings and not just where it is a
        // whole argument.
        QTest::newRow("Info-ZIP streamed, data descriptors")
            << QStringLiteral("sh")
            << QStringList{QStringLiteral("-c"), QStringLiteral("zip -qrX - . > OUT")};
        QTest::newRow("7z deflate") << sevenzip
                                    << QStringList{QStringLiteral("a"), QStringLiteral("-tzip"),
                                                   QStringLiteral("-bd"), QStringLiteral("OUT"),
                                                   QStringLiteral(".")};
        // Without an end marker the decoder has to stop by the uncompressed size in the headers;
        // with one, as in the next row, it also has to accept the marker after the last byte. The
        // two rows cover both endings of an LZMA stream.
        QTest::newRow("7z LZMA without end marker")
            << sevenzip
            << QStringList{QStringLiteral("a"),   QStringLiteral("-tzip"), QStringLiteral("-mm=LZMA:eos=off"),
                           QStringLiteral("-bd"), QStringLiteral("OUT"),   QStringLiteral(".")};
        QTest::newRow("7z LZMA with end marker")
            << sevenzip
            << QStringList{QStringLiteral("a"),   QStringLiteral("-tzip"), QStringLiteral("-mm=LZMA:eos"),
                           QStringLiteral("-bd"), QStringLiteral("OUT"),   QStringLiteral(".")};
        QTest::newRow("7z bzip2") << sevenzip
                                  << QStringList{QStringLiteral("a"),         QStringLiteral("-tzip"),
                                                 QStringLiteral("-mm=BZip2"), QStringLiteral("-bd"),
                                                 QStringLiteral("OUT"),       QStringLiteral(".")};
        QTest::newRow("zipfile stored") << py << python("stored");
        QTest::newRow("zipfile deflate") << py << python("deflate");
        QTest::newRow("zipfile bzip2") << py << python("bzip2");
        QTest::newRow("zipfile LZMA with end marker") << py << python("lzma");
        QTest::newRow("zipfile forced ZIP64") << py << python("deflate", true);
    }
    void independent_tools() {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString source = work.filePath(QStringLiteral("source"));
        const QString zip = work.filePath(QStringLiteral("package.zip"));
        // The app folder does not exist yet, so extraction also has to create the parents of the
        // runtime directory.
        const QString target = work.filePath(QStringLiteral("app/_runtime"));
        // Info-ZIP stores the file system's UTF-8 bytes without bit 11, which every reader takes
        // for code page 437 (member_names covers that); its rows keep to ASCII names.
        make_source_tree(source, program != u"zip" && program != u"sh");
        // This changes the fetched copy of the list, not the row's data. The archive's path is
        // known only now, since the temporary directory is new for each row.
        arguments.replaceInStrings(QStringLiteral("OUT"), zip);
        // The working directory is the source tree while the archive is written beside it, so a
        // tool walking "." never meets its own output.
        QVERIFY(run(program, arguments, source));

        const Run result = verify_and_extract(zip, target);
        QVERIFY2(result.verified.ok(), qPrintable(message_of(result.verified)));
        QVERIFY2(result.extracted.ok(), qPrintable(message_of(result.extracted)));
        // The comparison covers the whole target, so a temporary file left behind fails the row
        // too.
        QVERIFY(same_trees(target, source));
#ifndef Q_OS_WIN
        // Execute permission is a mode bit on these systems. The main executable must have it, and
        // the two other files show that the bit is not simply given to everything extracted.
        const QString main = target + u'/' + main_executable_names().at(0);
        QVERIFY(QFileInfo(main).isExecutable());
        QVERIFY(!QFileInfo(target + QStringLiteral("/readme.txt")).isExecutable());
        QVERIFY(!QFileInfo(target + QStringLiteral("/bin/data.bin")).isExecutable());
#endif
    }

    // Code page 437 without bit 11, UTF-8 with it, a NUL in the name, backslashes, and a duplicate
    // name whose last entry wins at both its positions.
    void member_names() {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString zip = work.filePath(QStringLiteral("names.zip"));
        const QString target = work.filePath(QStringLiteral("_runtime"));
        QVERIFY(zipgen({QStringLiteral("names"), zip}));
        const Run result = verify_and_extract(zip, target);
        QVERIFY2(result.verified.ok(), qPrintable(message_of(result.verified)));
        QVERIFY2(result.extracted.ok(), qPrintable(message_of(result.extracted)));
        // The contents differ from member to member, so the map shows which entry ended up under
        // which name. Folders such as dir and dir/sub are expected as entries of their own, the
        // backslashes having been taken as separators.
        const QMap<QString, QByteArray> expected{
            {QStringLiteral("café.txt"), "cp437 name\n"},
            {QStringLiteral("ñandú"), "<dir>"},
            {QStringLiteral("ñandú/été.txt"), "utf-8 name\n"},
            {QStringLiteral("cut.txt"), "cut at the NUL\n"},
            {QStringLiteral("dir"), "<dir>"},
            {QStringLiteral("dir/sub"), "<dir>"},
            {QStringLiteral("dir/sub/back.txt"), "backslashes\n"},
            {QStringLiteral("dup.txt"), "second, the one that wins\n"},
            {QStringLiteral("other.txt"), "between\n"},
        };
        // Comparing whole maps also rules out extra paths, such as a second file for the duplicate
        // name or one whose name still holds a backslash.
        QCOMPARE(listing(target), expected);
        // Seven positions, the duplicate's first one included: the last reports 6 / 7.
        QCOMPARE(result.status, (QStringList{QStringLiteral("Descomprimiendo componentes... (0%)"),
                                             QStringLiteral("Descomprimiendo componentes... (85%)")}));
    }

    void bad_archives_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("error"); // exact, or empty to only require one
        // The expected kind is kept as an int to match what kind_of returns. Damaged input (wrong
        // bytes, disagreeing headers, no central directory, not a zip at all) is expected as
        // bad_archive; a member that is encrypted, uses an unsupported method or has an
        // undecodable name is expected as other.
        const auto bad = int(FailureKind::bad_archive);
        const auto unexpected = int(FailureKind::other);
        QTest::newRow("flipped data byte")
            << QStringLiteral("crc") << bad
            << QStringLiteral("Miembro corrupto dentro del ZIP: data/broken.bin");
        QTest::newRow("local header names another file")
            << QStringLiteral("localname") << bad
            << QStringLiteral("Miembro corrupto dentro del ZIP: aaaa.txt");
        QTest::newRow("truncated, no central directory") << QStringLiteral("truncated") << bad << QString();
        QTest::newRow("unsupported method")
            << QStringLiteral("method") << unexpected
            << QStringLiteral("método de compresión 6 no soportado en «imploded.bin»");
        QTest::newRow("invalid UTF-8 under bit 11") << QStringLiteral("badutf8") << unexpected << QString();
        QTest::newRow("encrypted member") << QStringLiteral("encrypted") << unexpected
                                          << QStringLiteral("el miembro «secret.txt» está cifrado");
        QTest::newRow("not a zip") << QStringLiteral("garbage") << bad << QString();
    }
    // Each row must fail in the verification stage, with the kind given and some message. The
    // texts are compared exactly where the row supplies one, so rewording a message in the
    // installer means changing it here too.
    void bad_archives() {
        QFETCH(QString, kind);
        QFETCH(int, failure);
        QFETCH(QString, error);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString zip = work.filePath(QStringLiteral("bad.zip"));
        const QString target = work.filePath(QStringLiteral("_runtime"));
        // Two kinds are made without the script: the encrypted one by zip with a password, and the
        // garbage one by writing 10000 equal bytes straight to the archive's path.
        if (kind == u"encrypted") {
            QVERIFY(write_file(work.filePath(QStringLiteral("secret.txt")), "secret\n"));
            // Running in the folder of the file keeps the member name to plain secret.txt, which
            // the expected message quotes.
            QVERIFY(run(QStringLiteral("zip"),
                        {QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("pw"), zip,
                         QStringLiteral("secret.txt")},
                        work.path()));
        } else if (kind == u"garbage") {
            QVERIFY(write_file(zip, QByteArray(10000, 'g')));
        } else {
            QVERIFY(zipgen({QStringLiteral("bad"), kind, zip}));
        }
        const Run result = verify_and_extract(zip, target);
        QCOMPARE(kind_of(result.verified), failure);
        if (!error.isEmpty())
            QCOMPARE(message_of(result.verified), error);
        QVERIFY(!message_of(result.verified).isEmpty());
        // Nothing is written before the whole archive has been checked.
        QVERIFY(!QFileInfo::exists(target));
        // The staging directory lies outside the target, so the check on the target alone would
        // not notice staged files left behind by the failure.
        QVERIFY(!QFileInfo::exists(staging_directory_for(target)));
    }

    // Checked on several threads, the failure reported is still the first in central-directory order.
    void parallel_check_reports_the_first_failure() {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString zip = work.filePath(QStringLiteral("two.zip"));
        // This kind is expected to report m0100.txt whatever the thread count. With several
        // threads, a later broken member may well be found first, and reporting that one would
        // fail the comparison.
        QVERIFY(zipgen({QStringLiteral("bad"), QStringLiteral("crc-two"), zip}));
        const QString target = work.filePath(QStringLiteral("_runtime"));
        for (const std::size_t threads : {1, 2, 4}) {
            // Thread timing varies from run to run, so one pass could succeed by luck. Ten rounds
            // for each of three thread counts give thirty tries of both the plain check and the
            // staged one.
            for (int round = 0; round < 10; ++round) {
                const Status outcome = verify_archive(zip, threads);
                QCOMPARE(kind_of(outcome), int(FailureKind::bad_archive));
                QCOMPARE(message_of(outcome), QStringLiteral("Miembro corrupto dentro del ZIP: m0100.txt"));
                // The empty argument stands where other tests pass a cancellation callback, so
                // nothing interrupts the run. The target is shared by all rounds, which works
                // because each failure must leave neither it nor the staging directory behind.
                const Run staged = verify_and_extract(zip, target, {}, threads);
                QCOMPARE(kind_of(staged.verified), int(FailureKind::bad_archive));
                QCOMPARE(message_of(staged.verified),
                         QStringLiteral("Miembro corrupto dentro del ZIP: m0100.txt"));
                QVERIFY(!QFileInfo::exists(target));
                QVERIFY(!QFileInfo::exists(staging_directory_for(target)));
            }
        }
    }

    // The launcher's own examples, and names that try to climb out: everything lands inside.
    void hostile_names_data() {
        // The two lists are matched by index: names[i] is the member name in the archive and
        // landed[i] the path it must have below the runtime directory.
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("landed");
        QTest::newRow("climbing and absolute") << QStringList{QStringLiteral("../x"),
                                                              QStringLiteral("/abs/y"),
                                                              QStringLiteral("a:b/c."),
                                                              QStringLiteral("//srv/share/y"),
                                                              QStringLiteral("..\\..\\evil"),
                                                              QStringLiteral("../../../../../../tmp/zz"),
                                                              QStringLiteral("C:\\Windows\\w.dll")}
                                               << QStringList{QStringLiteral("x"),
                                                              QStringLiteral("abs/y"),
                                                              QStringLiteral("b/c"),
                                                              QStringLiteral("y"),
                                                              QStringLiteral("evil"),
                                                              QStringLiteral("tmp/zz"),
                                                              QStringLiteral("Windows/w.dll")};
        // The colon in "x/a:b/c." becomes an underscore because it is not at the start of the
        // name; in the row above, "a:b/c." loses "a:" as a drive prefix and lands at b/c. The six
        // characters < > | " ? * each turn into one underscore, and the dots and spaces at the end
        // of a component are dropped, so "i. . " ends as "i".
        QTest::newRow("replaced characters")
            << QStringList{QStringLiteral("x/a:b/c."), QStringLiteral("q/w<e>r|t\"y?u*i. . ")}
            << QStringList{QStringLiteral("x/a_b/c"), QStringLiteral("q/w_e_r_t_y_u_i")};
    }
    void hostile_names() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, landed);
        QTemporaryDir work;
        // The archive gets a directory of its own so that the work directory holds nothing but
        // what the extraction wrote, which the last loop depends on.
        QTemporaryDir archive_dir;
        QVERIFY(work.isValid() && archive_dir.isValid());
        const QString zip = archive_dir.filePath(QStringLiteral("hostile.zip"));
        const QString target = work.filePath(QStringLiteral("app/_runtime"));
        QVERIFY(zipgen(QStringList{QStringLiteral("list"), zip} + names));
        const Run result = verify_and_extract(zip, target);
        QVERIFY2(result.extracted.ok(), qPrintable(message_of(result.extracted)));
        // The script's list subcommand gives each member its own original name and a newline as
        // contents. Reading them back proves that this very member landed here and not another one
        // cleaned to the same path.
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(read_file(target + u'/' + landed[i]), names[i].toUtf8() + '\n');
        // Nothing but the extraction directory under the work directory.
        for (const QString& path : listing(work.path()).keys())
            QVERIFY2(path.startsWith(QStringLiteral("app/_runtime")) || path == u"app", qPrintable(path));
    }

    // A member stored as a symbolic link pointing outside is a plain file, so a later member that
    // needs it as a folder cannot be created: a package failure, decided by the names before
    // anything is written; nothing outside is touched.
    void symlink_member() {
        QTemporaryDir work;
        QTemporaryDir outside;
        QVERIFY(work.isValid() && outside.isValid());
        const QString zip = work.filePath(QStringLiteral("link.zip"));
        const QString target = work.filePath(QStringLiteral("_runtime"));
        // The outside directory's path is passed as what the link points to. If the link were
        // created and followed, the later member would appear in there, which the last check would
        // notice.
        QVERIFY(zipgen({QStringLiteral("symlink"), outside.path(), zip}));
        const Run result = verify_and_extract(zip, target);
        // The archive's data is intact, so the expected kind is other and not bad_archive, and the
        // failure belongs to the verification stage.
        QCOMPARE(kind_of(result.verified), int(FailureKind::other));
        QCOMPARE(
            message_of(result.verified),
            QStringLiteral("no se pudo crear la carpeta «link»: el paquete también la usa como archivo"));
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(!QFileInfo::exists(staging_directory_for(target)));
        QVERIFY(QDir(outside.path()).isEmpty());
    }

    // Links already lying in the runtime directory are replaced, never written through.
    void existing_links_are_not_followed() {
#ifdef Q_OS_WIN
        QSKIP("symbolic links need privileges on Windows");
#endif
        QTemporaryDir work;
        QTemporaryDir outside;
        QVERIFY(work.isValid() && outside.isValid());
        const QString zip = work.filePath(QStringLiteral("through.zip"));
        const QString target = work.filePath(QStringLiteral("_runtime"));
        // The runtime directory has to exist beforehand, since the links are planted in it before
        // the archive is extracted.
        QVERIFY(QDir().mkpath(target));
        QVERIFY(write_file(outside.filePath(QStringLiteral("victim.txt")), "untouched\n"));
        // The links cover three situations: a folder that a member needs as its parent, a plain
        // file that a member replaces, and the name of the main executable, which is placed
        // separately from the other files.
        QVERIFY(QFile::link(outside.path(), target + QStringLiteral("/planted")));
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("victim.txt")),
                            target + QStringLiteral("/victim.txt")));
        QVERIFY(QFile::link(outside.path(), target + u'/' + main_executable_names().at(0)));
        QVERIFY(zipgen({QStringLiteral("list"), zip, QStringLiteral("planted/pwned.txt"),
                        QStringLiteral("victim.txt"), main_executable_names().at(0)}));
        const Run result = verify_and_extract(zip, target);
        QVERIFY2(result.extracted.ok(), qPrintable(message_of(result.extracted)));
        // The outside directory must still hold one file with its old bytes. This catches both a
        // victim that was overwritten and a new file written through one of the directory links.
        QCOMPARE(listing(outside.path()),
                 (QMap<QString, QByteArray>{{QStringLiteral("victim.txt"), "untouched\n"}}));
        // isDir follows links and would also be true for the planted link itself, so the isSymLink
        // check after it is what proves that a real folder took its place.
        QVERIFY(QFileInfo(target + QStringLiteral("/planted")).isDir());
        QVERIFY(!QFileInfo(target + QStringLiteral("/planted")).isSymLink());
        QCOMPARE(read_file(target + QStringLiteral("/planted/pwned.txt")), QByteArray("planted/pwned.txt\n"));
        QCOMPARE(read_file(target + QStringLiteral("/victim.txt")), QByteArray("victim.txt\n"));
        QVERIFY(!QFileInfo(target + u'/' + main_executable_names().at(0)).isSymLink());
    }

    void status_lines_data() {
        QTest::addColumn<int>("members");
        QTest::addColumn<QStringList>("expected");
        // Builds the expected lines from percentages so that the rows show only the numbers.
        const auto lines = [](std::initializer_list<int> pcts) {
            QStringList out;
            for (int pct : pcts)
                out << QStringLiteral("Descomprimiendo componentes... (%1%)").arg(pct);
            return out;
        };
        QTest::newRow("empty archive") << 0 << QStringList{};
        // A single member is both the first position and the last, yet gives one line: 0 / 1 is
        // 0%.
        QTest::newRow("1") << 1 << lines({0});
        QTest::newRow("50") << 50 << lines({0, 98});
        // Position 50 is both a multiple of 50 and the last one, and must be reported once: 50 /
        // 51 is 98.04, cut to 98. In the row before, the last position is 49, and 49 / 50 is 98
        // exactly.
        QTest::newRow("51") << 51 << lines({0, 98});
        // Lines are expected for positions 0, 50 and 100 and for the last, 119. Percentages are
        // cut, not rounded: 50 / 120 is 41.67 and gives 41, 100 / 120 gives 83, and 119 / 120 is
        // 99.17 and gives 99. So 100% is never shown.
        QTest::newRow("120") << 120 << lines({0, 41, 83, 99});
    }
    void status_lines() {
        QFETCH(int, members);
        QFETCH(QStringList, expected);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString zip = work.filePath(QStringLiteral("count.zip"));
        const QString target = work.filePath(QStringLiteral("_runtime"));
        QVERIFY(zipgen({QStringLiteral("count"), QString::number(members), zip}));
        const Run result = verify_and_extract(zip, target);
        QVERIFY(result.verified.ok());
        QVERIFY(result.extracted.ok());
        QCOMPARE(result.status, expected);
        // Progress lines alone would not prove that the files were written, so the files directly
        // in the runtime directory are counted as well.
        QCOMPARE(QDir(target).entryList(QDir::Files).size(), members);
    }

    // The main executable is written last, through a temporary name, whatever its position; other
    // files of the runtime directory are replaced or left alone.
    void main_executable_last() {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString main = main_executable_names().at(0);
        const QString zip = work.filePath(QStringLiteral("main.zip"));
        const QString target = work.filePath(QStringLiteral("_runtime"));
        // The old file is much longer than the six bytes that replace it, so writing over it
        // without cutting it short would leave a tail that the later comparison catches.
        QVERIFY(write_file(target + QStringLiteral("/readme.txt"), QByteArray(10000, 'o')));
        QVERIFY(write_file(target + QStringLiteral("/keep.txt"), "not in the archive\n"));
        QVERIFY(zipgen({QStringLiteral("main-first"), main, zip}));

        // Cancelled at each cancellation check of the placing in turn (before each of the four
        // positions, then before the main executable): the files are placed in central-directory
        // order, the main executable, first in the archive, after all of them.
        const QStringList order{QStringLiteral("lib/core.bin"), QStringLiteral("data/model.txt"),
                                QStringLiteral("readme.txt"), main};
        for (int check = 0; check <= 4; ++check) {
            // Each round extracts into a new directory; files placed by an earlier round would
            // otherwise be taken for this one's.
            const QString partial = work.filePath(QStringLiteral("partial-%1/_runtime").arg(check));
            const Run stopped = cancelled_while_placing(zip, partial, check);
            QCOMPARE(kind_of(stopped.extracted), int(FailureKind::cancelled));
            // Check 0 stops before anything is placed. Check 1 follows position 0, which was
            // merely put off, so still nothing is there. Checks 2, 3 and 4 leave one, two and
            // three files. The count never exceeds 3, so the main executable, at index 3 of the
            // list, must be absent in each round.
            const int placed = std::max(0, check - 1); // position 0, the main executable, waits
            for (int i = 0; i < order.size(); ++i)
                QVERIFY2(QFileInfo::exists(partial + u'/' + order[i]) == (i < placed),
                         qPrintable(QStringLiteral("check %1: %2").arg(check).arg(order[i])));
        }

        const Run result = verify_and_extract(zip, target);
        QVERIFY2(result.extracted.ok(), qPrintable(message_of(result.extracted)));
        // Four members give lines for positions 0 and 3, and 3 / 4 is 75%. The late placing of the
        // main executable adds no line of its own.
        QCOMPARE(result.status, (QStringList{QStringLiteral("Descomprimiendo componentes... (0%)"),
                                             QStringLiteral("Descomprimiendo componentes... (75%)")}));
        QCOMPARE(read_file(target + QStringLiteral("/readme.txt")), QByteArray("hello\n"));
        QCOMPARE(read_file(target + QStringLiteral("/keep.txt")), QByteArray("not in the archive\n"));
        QCOMPARE(read_file(target + u'/' + main), QByteArray("#!/bin/sh\necho main\n"));
        // Hidden files are included because a temporary name starting with a dot would otherwise
        // be missed. The three are readme.txt, keep.txt and the main executable; lib and data are
        // folders and do not count.
        QCOMPARE(QDir(target).entryList(QDir::Files | QDir::Hidden).size(), 3); // no temporary left
    }

    // Cancelled while placing, before the last member: the main executable is not there, so the
    // runtime does not count as installed. Cancelled while staging: nothing is written at all.
    void cancelled_extraction_leaves_no_main_executable() {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString main = main_executable_names().at(0);
        const QString zip = work.filePath(QStringLiteral("main.zip"));
        const QString target = work.filePath(QStringLiteral("_runtime"));
        QVERIFY(zipgen({QStringLiteral("main-first"), main, zip}));

        // The callback asks for cancellation from its first call on, so the run stops before any
        // file is placed.
        const Run staging = verify_and_extract(zip, target, [] { return true; });
        QCOMPARE(kind_of(staging.extracted), int(FailureKind::cancelled));
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(!QFileInfo::exists(staging_directory_for(target)));

        // Stopping at check 3 falls between position 2 and position 3 of the archive: lib/core.bin
        // and data/model.txt are in place, while readme.txt and the put-off main executable are
        // not.
        const Run placing = cancelled_while_placing(zip, target, 3);
        QCOMPARE(kind_of(placing.extracted), int(FailureKind::cancelled));
        // The two placed files are checked for their full size or contents, since a cancelled run
        // may leave fewer files but not half-written ones.
        QCOMPARE(listing(target).value(QStringLiteral("lib/core.bin")).size(), 4096);
        QCOMPARE(read_file(target + QStringLiteral("/data/model.txt")),
                 QByteArray("weights\n").repeated(1000));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/readme.txt")));
        QVERIFY(!QFileInfo::exists(target + u'/' + main));
        // Cancelling halfway through the placing must still remove the staging directory, with the
        // files in it that were not yet moved.
        QVERIFY(!QFileInfo::exists(staging_directory_for(target)));
    }

    // A main executable whose data fails its check never reaches its name: the staged pass writes
    // nothing into the runtime directory before every member proved sound.
    void corrupt_main_executable_is_not_placed() {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString zip = work.filePath(QStringLiteral("main-crc.zip"));
        const QString target = work.filePath(QStringLiteral("_runtime"));
        QVERIFY(
            zipgen({QStringLiteral("bad"), QStringLiteral("main-crc"), zip, main_executable_names().at(0)}));
        // This calls run_archive_phase itself instead of the helper that reports the stages
        // separately, so the single status it returns has to carry the verification failure
        // through unchanged.
        const Status outcome = run_archive_phase(zip, target, {});
        QCOMPARE(kind_of(outcome), int(FailureKind::bad_archive));
        QCOMPARE(message_of(outcome),
                 QStringLiteral("Miembro corrupto dentro del ZIP: ") + main_executable_names().at(0));
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(!QFileInfo::exists(staging_directory_for(target)));
    }

    // A file member with nothing left of its name cannot be created: a package failure, known
    // before anything is written.
    void empty_cleaned_name() {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString zip = work.filePath(QStringLiteral("empty-name.zip"));
        const QString target = work.filePath(QStringLiteral("_runtime"));
        // Both components of "../.." are climbing steps and are dropped, so nothing remains to
        // name a file. The valid ok.txt comes first to show that even members before the bad one
        // are not extracted.
        QVERIFY(zipgen({QStringLiteral("list"), zip, QStringLiteral("ok.txt"), QStringLiteral("../..")}));
        const Run result = verify_and_extract(zip, target);
        QCOMPARE(kind_of(result.verified), int(FailureKind::other));
        QCOMPARE(message_of(result.verified),
                 QStringLiteral("el miembro «../..» no tiene un nombre utilizable"));
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(!QFileInfo::exists(staging_directory_for(target)));
    }

    // A runtime directory on another volume than its staging folder (here a tmpfs mounted on it):
    // the files are copied beside their targets and renamed into place. The temporary copy never
    // takes the place of a file already there, even one of the package named like it.
    void runtime_directory_on_another_volume() {
#ifdef Q_OS_WIN
        QSKIP("mounts a tmpfs");
#endif
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString zip = work.filePath(QStringLiteral("package.zip"));
        const QString target = work.filePath(QStringLiteral("_runtime"));
        QVERIFY(QDir().mkpath(target));
        // Any result other than 0 skips the test, which includes the negative values
        // QProcess::execute returns when mount cannot be started or crashes.
        if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                                        QStringLiteral("tmpfs"), target}) != 0)
            QSKIP("mounting a tmpfs was refused (needs root and a mount namespace that allows it)");
        // The guard is declared after the temporary directory, so it is destroyed first: the
        // volume is unmounted before the directory is deleted, even when a check returns early. It
        // is set up only once the mount has succeeded.
        const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {target}); });
        const QString main = main_executable_names().at(0);
        // These files have to be written after mounting; made earlier, they would be hidden
        // beneath the new volume.
        QVERIFY(write_file(target + QStringLiteral("/lib/a.dll"), "old"));
        QVERIFY(write_file(target + QStringLiteral("/lib/.a.dll.part"), "not the package's"));
        // The order matters: the member .weights.bin.part is placed before weights.bin, so the
        // name that a temporary copy of weights.bin might take is already in use by a file of the
        // package. For lib/a.dll the same kind of name is held by a file that does not come from
        // the package.
        QVERIFY(write_file(zip, stored_archive({{main.toUtf8(), "#!/bin/sh\n"},
                                                {"models/.weights.bin.part", "a member, not a temporary"},
                                                {"models/weights.bin", "weights"},
                                                {"lib/a.dll", "new"}})));
        const Run result = verify_and_extract(zip, target);
        QVERIFY2(result.extracted.ok(), qPrintable(message_of(result.extracted)));
        // Both .part files must keep their own contents, and no further name may appear, so a
        // temporary copy has to use another name and be gone at the end.
        QCOMPARE(listing(target),
                 (QMap<QString, QByteArray>{
                     {main, "#!/bin/sh\n"},
                     {QStringLiteral("lib"), "<dir>"},
                     {QStringLiteral("lib/.a.dll.part"), "not the package's"},
                     {QStringLiteral("lib/a.dll"), "new"},
                     {QStringLiteral("models"), "<dir>"},
                     {QStringLiteral("models/.weights.bin.part"), "a member, not a temporary"},
                     {QStringLiteral("models/weights.bin"), "weights"}}));
        // The main executable has also come through a copy here, not a plain rename, and must
        // still end up with execute permission.
        QVERIFY(QFileInfo(target + u'/' + main).isExecutable());
        QVERIFY(!QFileInfo::exists(staging_directory_for(target)));
    }
};

// The guiless main creates a QCoreApplication, so the tests need no display. The .moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestArchivePhase)
#include "tst_archive_phase.moc"
