// The archive phase's pure rules (path cleaning, reserved names, status lines, name decoding) and
// the ZIP reader on hand-made hostile bytes.
#include "installer/archive/archive_phase.h"
#include "installer/archive/path_cleaning.h"
#include "installer/archive/zip_reader.h"
#include "installer/installer_texts.h"
#include "status_checks.h"
#include "stored_zip.h"
#include "test_files.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace orvessa;
using namespace orvessa::test;

namespace {

// Opens `bytes` and reads every member: the first failure, or success.
Status read_all(const QByteArray& bytes, std::size_t buffer_size = zip::ZipReader::DEFAULT_BUFFER_SIZE) {
    // Opening reads the directory, and a failure there is returned as the outcome, so callers
    // can't tell from the Status alone whether opening or a member failed. The caller's `bytes`
    // stays alive for the whole call, which keeps the pointer given to memory_source valid.
    auto opened =
        zip::ZipReader::open(zip::memory_source(bytes.constData(), size_t(bytes.size())), buffer_size);
    if (!opened)
        return opened.failure();
    // The first star reaches the pointer held by the result and the second the reader itself, so
    // `opened` must outlive this reference.
    zip::ZipReader& reader = **opened;
    // Goes through the entries in directory order and stops at the first bad one. No callback is
    // given for the data: only the outcome counts here.
    for (const zip::Entry& entry : reader.entries()) {
        if (Status read = reader.read(entry, {}); !read)
            return read;
    }
    return {};
}

// A read's outcome as fuzz/regressions.txt writes it: "ok", or "<kind>: <description>".
QString outcome_text(const Status& read) {
    if (read.ok())
        return QStringLiteral("ok");
    // The words must match those in fuzz/regressions.txt letter for letter. The switch has no
    // default label, so a compiler with switch warnings on can point out a new FailureKind that
    // has no word yet.
    const char* kind = "other";
    switch (read.failure().kind) {
    case FailureKind::other:
        break;
    case FailureKind::bad_archive:
        kind = "bad_archive";
        break;
    case FailureKind::target:
        kind = "target";
        break;
    case FailureKind::cancelled:
        kind = "cancelled";
        break;
    }
    return QString::fromLatin1(kind) + QStringLiteral(": ") + read.failure().message;
}

// fuzz/regressions.txt: each input's name and the outcome reading it must give.
QMap<QString, QString> expected_outcomes(const QString& path) {
    // A name listed twice keeps its last outcome, since insert() replaces the value.
    QMap<QString, QString> outcomes;
    for (const QString& line : QString::fromUtf8(read_file(path)).split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(u'#'))
            continue;
        // Cuts at the first ": " only, because a failure's outcome has one of its own: "x:
        // bad_archive: text" gives the name "x" and the outcome "bad_archive: text". An input's
        // file name therefore can't contain ": ".
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        // Without a separator, left(-1) returns the whole line as the name and the outcome is
        // empty. outcome_text never returns an empty string, so such a line makes its input fail
        // instead of passing unnoticed.
        outcomes.insert(line.left(colon), colon < 0 ? QString() : line.mid(colon + 2));
    }
    return outcomes;
}

} // namespace

// Qt Test runs the private slots as test cases. A slot ending in _data fills the table for the
// slot of the same name, which then runs once for each row and picks up its columns with QFETCH.
// The column names and types in both must agree.
class TestZipReader : public QObject {
    Q_OBJECT

private slots:
    // A few cases make archives with the independent tools, which the Windows build's run under
    // Wine does not have.
    void init() {
        // These are slot names as text: renaming one of the cases means renaming it here too, or
        // it will run, and fail, where the tools are absent.
        static const QStringList with_tools{QStringLiteral("cp437_table"), QStringLiteral("buffer_sizes"),
                                            QStringLiteral("zip64_entry_count")};
        // init() runs before every test, so skipping here keeps the test's body from starting. A
        // listed case needs both programs, whichever of them it uses.
        if (with_tools.contains(QString::fromLatin1(QTest::currentTestFunction())) &&
            (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty() ||
             QStandardPaths::findExecutable(QStringLiteral("7z")).isEmpty()))
            QSKIP("needs python3 and 7z on PATH");
    }

    void clean_member_path_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char* tag, const char* name, const char* expected) {
            QTest::newRow(tag) << QString::fromUtf8(name) << QString::fromUtf8(expected);
        };
        // Parent components are dropped, not resolved: "a/./b/../c" gives "a/b/c", where resolving
        // would give "a/c". No number of them can climb above the destination.
        row("parent first", "../x", "x");
        row("absolute", "/abs/y", "abs/y");
        // A colon has two meanings. After a single leading letter it ends a drive prefix, which is
        // removed ("a:b/c." gives "b/c"); anywhere else it becomes an underscore ("x/a:b/c." gives
        // "x/a_b/c", "ab:c" gives "ab_c").
        row("colon and trailing dot", "x/a:b/c.", "x/a_b/c");
        row("drive prefix", "a:b/c.", "b/c");
        // Two leading separators, of either kind, start a network prefix, and both the server and
        // the share go with it. A single one is just removed, as in "/abs/y".
        row("network prefix", "//srv/share/y", "y");
        row("network prefix, backslashes", "\\\\srv\\share\\dir\\y", "dir/y");
        row("backslash parents", "..\\..\\evil", "evil");
        row("drive and backslash", "C:\\Windows\\evil.dll", "Windows/evil.dll");
        row("plain", "dir/sub/file.txt", "dir/sub/file.txt");
        row("dots inside", "a/./b/../c", "a/b/c");
        row("empty components", "a//b///c", "a/b/c");
        row("seven characters", "a<b>c|d\"e?f*g:h", "a_b_c_d_e_f_g_h");
        // Blanks and dots are stripped from the end of each component in whatever mix they come:
        // "file .. " ends as "file". A component made up of nothing else disappears, separator
        // included, while leading blanks stay.
        row("trailing blanks and dots", "dir. . /file .. ", "dir/file");
        row("component of dots", "a/.../b", "a/b");
        row("component of blanks", "a/   /b", "a/b");
        row("leading blanks kept", " a/ b", " a/ b");
        row("non-ascii kept", "ñandú/été.txt", "ñandú/été.txt");
        row("directory entry", "dir/sub/", "dir/sub");
        // A name with nothing usable left gives an empty path, so callers must be ready for one.
        row("only parents", "../..", "");
        row("only a drive", "C:", "");
        row("only separators", "///", "");
        row("empty", "", "");
        row("colon later is no drive", "ab:c", "ab_c");
        row("network prefix without share", "//srv", "");
    }
    void clean_member_path() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // The qualification is needed: inside the class, the plain name finds this slot and not
        // the function under test.
        QCOMPARE(orvessa::clean_member_path(name), expected);
    }

    void reserved_device_names_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("reserved");
        const auto row = [](const char* path, bool reserved) {
            QTest::newRow(path) << QString::fromUtf8(path) << reserved;
        };
        row("CON", true);
        row("con", true);
        // What counts is the part of the last component before its first dot, whatever the case:
        // "aux.tar.gz" is judged as "aux". Blanks before the dot don't hide the name, so "nul
        // .txt" is reserved too.
        row("Nul.txt", true);
        row("aux.tar.gz", true);
        row("dir/PRN", true);
        row("COM1", true);
        row("com9.log", true);
        row("LPT5", true);
        // The superscript digit counts like a plain 1 after LPT.
        row("lpt¹", true);
        row("nul .txt", true);
        row("CONIN$", true);
        row("sub/conout$.x", true);
        // Only one digit from 1 to 9 makes a port name, and the whole stem must match: "COM0",
        // "COM10" and "CONSOLE" are ordinary names.
        row("COM0", false);
        row("COM10", false);
        row("CONSOLE", false);
        row("nullable.txt", false);
        row("xcon", false);
        row("dir/file.txt", false);
        row("", false);
    }
    void reserved_device_names() {
        QFETCH(QString, path);
        QFETCH(bool, reserved);
        QCOMPARE(names_reserved_device(path), reserved);
    }

    void status_lines_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<QStringList>("expected");
        const auto lines = [](std::initializer_list<int> pcts) {
            QStringList out;
            for (int pct : pcts)
                out << QStringLiteral("Descomprimiendo componentes... (%1%)").arg(pct);
            return out;
        };
        // The percentage is index * 100 / total, rounded down, so the last line stays below 100:
        // the last of 50 members has index 49 and shows 98.
        QTest::newRow("1 member") << 1 << lines({0});
        QTest::newRow("50 members") << 50 << lines({0, 98});
        QTest::newRow("51 members") << 51 << lines({0, 98});
        // Lines come at indexes 0, 50 and 100 and at the last one, 119: 5000 / 120 gives 41, 10000
        // / 120 gives 83 and 11900 / 120 gives 99. With 51 members the last index is itself 50,
        // and it is reported once.
        QTest::newRow("120 members") << 120 << lines({0, 41, 83, 99});
        QTest::newRow("0 members") << 0 << QStringList{};
    }
    void status_lines() {
        QFETCH(int, total);
        QFETCH(QStringList, expected);
        QStringList got;
        // Goes through the indexes as an extraction would and keeps the text of those that ask for
        // a line, so the choice of index and the wording are checked together.
        for (int idx = 0; idx < total; ++idx) {
            if (reports_status_at(idx, total))
                got << installer_text::extraction_status(idx, total);
        }
        QCOMPARE(got, expected);
    }

    void failure_messages() {
        // The kind picks the sentence: a bad archive is reported as corrupt and deleted, while
        // `other` passes its description on as an unexpected error.
        QCOMPARE(installer_text::archive_failure(
                     {FailureKind::bad_archive, zip::corrupt_member_description(QStringLiteral("a/b.bin"))}),
                 QStringLiteral("El archivo descargado quedó corrupto y no se pudo extraer (Miembro corrupto "
                                "dentro del ZIP: a/b.bin). Se eliminó para reintentar desde cero."));
        QCOMPARE(
            installer_text::archive_failure({FailureKind::other, QStringLiteral("disco lleno")}),
            QStringLiteral("Error inesperado al instalar los componentes: disco lleno. Intenta de nuevo."));
    }

    // The table against Python's own code page 437 codec.
    void cp437_table() {
        QProcess python;
        // Python writes UTF-8 bytes straight to the stream's buffer, so the console's own encoding
        // can't alter them. Every byte decodes to one character in this code page, which is why
        // [128:] leaves exactly those for 0x80 to 0xFF.
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sys; sys.stdout.buffer.write(bytes(range(256)).decode('cp437')"
                                     "[128:].encode('utf-8'))")});
        QVERIFY(python.waitForFinished(30000));
        QCOMPARE(python.exitCode(), 0);
        QByteArray high;
        for (int b = 0x80; b <= 0xFF; ++b)
            high.append(char(b));
        QCOMPARE(zip::decode_cp437(high), QString::fromUtf8(python.readAllStandardOutput()));
        QCOMPARE(zip::decode_cp437("plain ASCII"), QStringLiteral("plain ASCII"));
    }

    void reads_a_hand_made_archive() {
        // Two members share a name and one has a backslash in its name, to check both rules on one
        // archive.
        const QByteArray bytes =
            stored_archive({{"a.txt", "alpha"}, {"dir\\b.txt", "beta"}, {"a.txt", "gamma"}});
        auto opened = zip::ZipReader::open(zip::memory_source(bytes.constData(), size_t(bytes.size())));
        QVERIFY(opened.ok());
        zip::ZipReader& reader = **opened;
        QCOMPARE(reader.entries().size(), 3);
        QCOMPARE(reader.entries()[1].name, QStringLiteral("dir/b.txt"));
        // winners() gives, for each entry, the index of the last entry with its name. Entries 0
        // and 2 are both "a.txt", so both point to 2, and reading through the winner of entry 0
        // yields "gamma".
        QCOMPARE(reader.winners(), (QVector<int>{2, 1, 2}));
        QByteArray data;
        QVERIFY(reader
                    .read(reader.entries()[reader.winners()[0]],
                          [&](const char* p, size_t n) {
                              data.append(p, qsizetype(n));
                              return Status();
                          })
                    .ok());
        QCOMPARE(data, QByteArray("gamma"));
    }

    // Fields made hostile one at a time: each ends in an error of the right kind, never a crash.
    void hostile_bytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind"); // -1: no error
        const QByteArray good = stored_archive({{"a.txt", "alpha"}, {"b.txt", "beta"}});
        // The end record is 22 bytes when no comment follows it, so its start is found by counting
        // back from the end. The offsets added to `eocd` and `central` below are those of the ZIP
        // format's fixed fields.
        const qsizetype eocd = good.size() - 22;
        const qsizetype central = good.indexOf("PK\x01\x02");
        // Overwrites in place, so that no other offset moves. A literal turned into a QByteArray
        // ends at its first zero byte: "\x01\x00" writes one byte and leaves the next as it was,
        // already zero in the fields patched this way.
        const auto with = [&](qsizetype at, const QByteArray& value) {
            QByteArray bytes = good;
            bytes.replace(at, value.size(), value);
            return bytes;
        };
        const auto bad = int(FailureKind::bad_archive);
        const auto other = int(FailureKind::other);
        QTest::newRow("intact") << good << -1;
        QTest::newRow("empty file") << QByteArray() << bad;
        QTest::newRow("not a zip") << QByteArray(4096, 'x') << bad;
        QTest::newRow("only an end record") << good.mid(eocd) << bad;
        QTest::newRow("directory offset past the end") << with(eocd + 16, "\xff\xff\xff\x7f") << bad;
        QTest::newRow("directory size past the end") << with(eocd + 12, "\xff\xff\xff\x7f") << bad;
        // Read as little-endian, these bytes are 32767 entries, far more than a directory holding
        // two can fit. It stays below 0xFFFF on purpose, as that value means the real count is in
        // a ZIP64 record, which is the next row's case.
        QTest::newRow("entry count beyond the directory") << with(eocd + 10, "\xff\x7f") << bad;
        QTest::newRow("saturated without zip64") << with(eocd + 10, "\xff\xff") << bad;
        QTest::newRow("name length past the directory") << with(central + 28, "\xff\xff") << bad;
        QTest::newRow("local offset past the end") << with(central + 42, "\xff\xff\xff\x7f") << bad;
        QTest::newRow("local offset saturated, no zip64 field")
            << with(central + 42, "\xff\xff\xff\xff") << bad;
        QTest::newRow("compressed size past the end") << with(central + 20, "\xff\xff\xff\x7f") << bad;
        QTest::newRow("uncompressed size larger") << with(central + 24, "\xff\xff\xff\x00") << other;
        // The four zeros need the explicit constructor: a literal starting with a zero byte would
        // convert to an empty array and change nothing.
        QTest::newRow("crc flipped") << with(central + 16, QByteArray(4, 0)) << bad;
        QTest::newRow("local signature damaged") << with(0, "PK\x09\x09") << bad;
        QTest::newRow("multi-volume") << with(eocd + 4, "\x01\x00") << other;
        QTest::newRow("comment length past the end") << with(eocd + 20, "\x10\x00") << bad;
        {
            // A zip64 locator pointing past its own place: ignored while nothing needs it.
            QByteArray bytes = good.left(eocd);
            // The 20 bytes of a locator: signature, disk number, offset of the ZIP64 end record
            // and number of disks. It must sit right before the ordinary end record, where a
            // reader looks for it.
            put32(bytes, 0x07064b50);
            put32(bytes, 0);
            put64(bytes, quint64(1) << 62);
            put32(bytes, 1);
            QByteArray end = good.mid(eocd);
            QTest::newRow("zip64 locator out of range, not needed") << bytes + end << -1;
            // Offset 10 is the total entry count within the end record. Saturating it makes the
            // ZIP64 record necessary, so the same bad locator now has to be an error.
            end.replace(10, 2, "\xff\xff");
            QTest::newRow("zip64 locator out of range, needed") << bytes + end << bad;
        }
        {
            // A zip64 record claiming an entry count of 2^60.
            QByteArray bytes = good.left(eocd);
            // Taken before anything is appended, this is where the ZIP64 record starts; the
            // locator below points back to it.
            const quint64 record = quint64(bytes.size());
            put32(bytes, 0x06064b50);
            // The record's length leaves out its signature and this field itself: 56 bytes in all,
            // less 12, gives 44.
            put64(bytes, 44);
            put16(bytes, 45);
            put16(bytes, 45);
            put32(bytes, 0);
            put32(bytes, 0);
            // The count for this disk, then the total. Multiplied by the 46 bytes of a directory
            // header, 2^60 no longer fits in 64 bits, so a bound on the count can't rely on that
            // product. The size and offset after them are the true ones, leaving the count as the
            // one wrong value.
            put64(bytes, quint64(1) << 60);
            put64(bytes, quint64(1) << 60);
            put64(bytes, quint64(eocd - central));
            put64(bytes, quint64(central));
            put32(bytes, 0x07064b50);
            put32(bytes, 0);
            put64(bytes, record);
            put32(bytes, 1);
            // The ordinary end record keeps its count of 2, and still the row expects a failure: a
            // ZIP64 record that can be reached is used even when no field is saturated.
            bytes += good.mid(eocd);
            QTest::newRow("zip64 entry count huge") << bytes << bad;
        }
    }
    void hostile_bytes() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        // Opens and reads every member, since some rows damage the directory and others only show
        // when a member's data or local header is read.
        const Status read = read_all(bytes);
        if (kind < 0) {
            QVERIFY2(read.ok(), qPrintable(message_of(read)));
        } else {
            QVERIFY(!read.ok());
            QCOMPARE(int(read.failure().kind), kind);
            QVERIFY(!read.failure().message.isEmpty());
        }
    }

    // The descriptions of an unreadable central directory reach the window and the console as
    // written, accents included: compared character for character, the user's message with them.
    void damaged_directory_messages_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("description");
        const QByteArray good = stored_archive({{"a.txt", "alpha"}, {"b.txt", "beta"}});
        const qsizetype eocd = good.size() - 22;
        const qsizetype central = good.indexOf("PK\x01\x02");
        const auto with = [&](qsizetype at, const QByteArray& value) {
            QByteArray bytes = good;
            bytes.replace(at, value.size(), value);
            return bytes;
        };
        // The accents are written as escapes so that the expected text doesn't depend on the
        // encoding the compiler assumes for this source.
        QTest::newRow("entry signature damaged")
            << with(central, "PK\x01\x09") << QStringLiteral("entrada da\u00F1ada");
        QTest::newRow("more entries than fit")
            << with(eocd + 10, "\xff\x7f") << QStringLiteral("m\u00E1s miembros de los que caben");
        // The same unreachable locator as in hostile_bytes_data, with the count saturated so that
        // the reader has to follow it.
        QByteArray located = good.left(eocd);
        put32(located, 0x07064b50);
        put32(located, 0);
        put64(located, quint64(1) << 62);
        put32(located, 1);
        QByteArray end = good.mid(eocd);
        end.replace(10, 2, "\xff\xff");
        QTest::newRow("zip64 record out of range")
            << located + end << QStringLiteral("registro ZIP64 da\u00F1ado o fuera del archivo");
    }
    void damaged_directory_messages() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, description);
        const Status read = read_all(bytes);
        QCOMPARE(kind_of(read), int(FailureKind::bad_archive));
        // The reader puts a fixed opening before each description, and archive_failure then wraps
        // the whole in its own sentence. Both layers are compared, so a change to either wording
        // shows up here.
        QCOMPARE(message_of(read), QStringLiteral("el directorio central no se puede leer: ") + description);
        QCOMPARE(
            installer_text::archive_failure(read.failure()),
            QStringLiteral("El archivo descargado qued\u00F3 corrupto y no se pudo extraer (el directorio "
                           "central no se puede leer: ") +
                description + QStringLiteral("). Se elimin\u00F3 para reintentar desde cero."));
    }

    // Any buffer size gives the same bytes: refills may split headers and streams anywhere.
    void buffer_sizes_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        const auto python = [](const char* method) {
            // "OUT" stands in for the archive's path, which isn't known until the test makes its
            // temporary directory.
            return QStringList{QStringLiteral(ORVESSA_TEST_DATA_DIR "/zipgen.py"), QStringLiteral("tree"),
                               QString::fromLatin1(method), QStringLiteral("."), QStringLiteral("OUT")};
        };
        for (const char* method : {"stored", "deflate", "bzip2", "lzma"})
            QTest::newRow(method) << QStringLiteral("python3") << python(method);
        // LZMA streams with an end marker and without one finish in different ways, so both are
        // read.
        for (const char* method : {"LZMA:eos", "LZMA:eos=off"})
            QTest::newRow(method) << QStringLiteral("7z")
                                  << QStringList{QStringLiteral("a"),
                                                 QStringLiteral("-tzip"),
                                                 QStringLiteral("-mm=") + QString::fromLatin1(method),
                                                 QStringLiteral("-bd"),
                                                 QStringLiteral("OUT"),
                                                 QStringLiteral(".")};
    }
    void buffer_sizes() {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString tree = work.filePath(QStringLiteral("tree"));
        QVERIFY(QDir().mkpath(tree));
        QByteArray text;
        // Always the same text, 31560 bytes: the numbers run through 0 to 999 in a scrambled order
        // four times. That takes many refills with the small buffers and fits whole in the 1 MiB
        // one.
        for (int i = 0; i < 4000; ++i)
            text += "row " + QByteArray::number(i * 7919 % 1000) + "\n";
        QFile file(tree + QStringLiteral("/text.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
        // Closing flushes the text to disk before the tool reads it.
        file.close();
        // The archive lies outside `tree`, so the tool packing "." can't take in its own output.
        const QString zip = work.filePath(QStringLiteral("a.zip"));
        // Replaces the marker wherever it appears in any argument, so no other argument may
        // contain "OUT" in capitals.
        arguments.replaceInStrings(QStringLiteral("OUT"), zip);
        QProcess tool;
        tool.setWorkingDirectory(tree);
        tool.start(program, arguments);
        // waitForFinished() is also false when the program couldn't start, so the exit code is
        // looked at only after a real run.
        QVERIFY(tool.waitForFinished(60000) && tool.exitCode() == 0);
        QFile archive(zip);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        const QByteArray bytes = archive.readAll();
        // One byte splits every header field, and 9 makes the cuts fall at uneven places.
        for (const std::size_t buffer_size :
             {std::size_t(1), std::size_t(9), std::size_t(4096), std::size_t(1) << 20}) {
            auto opened = zip::ZipReader::open(zip::memory_source(bytes.constData(), size_t(bytes.size())),
                                               buffer_size);
            QVERIFY(opened.ok());
            zip::ZipReader& reader = **opened;
            QCOMPARE(reader.entries().size(), 1);
            QByteArray data;
            const Status read = reader.read(reader.entries()[0], [&](const char* p, size_t n) {
                data.append(p, qsizetype(n));
                return Status();
            });
            QVERIFY2(read.ok(), qPrintable(message_of(read)));
            QCOMPARE(data, text);
        }
    }

    // More than 65535 members: the count lives only in the ZIP64 end record.
    void zip64_entry_count() {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString zip = work.filePath(QStringLiteral("many.zip"));
        QProcess python;
        // 65600 is just above 65535, the most the ordinary 16-bit count can hold. Members are
        // numbered from 0, so the last is "m65599".
        python.start(QStringLiteral("python3"), {QStringLiteral(ORVESSA_TEST_DATA_DIR "/zipgen.py"),
                                                 QStringLiteral("many"), QStringLiteral("65600"), zip});
        QVERIFY(python.waitForFinished(120000) && python.exitCode() == 0);
        auto opened = zip::ZipReader::open_file(zip);
        QVERIFY(opened.ok());
        zip::ZipReader& reader = **opened;
        QCOMPARE(reader.entries().size(), 65600);
        QCOMPARE(reader.entries().last().name, QStringLiteral("m65599"));
        // Runs the whole-archive check on the same file, so it too has to cope with a count this
        // large.
        const Status verified = verify_archive(zip);
        QVERIFY2(verified.ok(), qPrintable(message_of(verified)));
    }

    // Inputs at the reader's limits, and the fuzzer's finds once fixed (fuzz/regressions/): each
    // gives the outcome fuzz/regressions.txt names, whatever the buffer size.
    void fuzz_regressions() {
        const QString listed = QStringLiteral(ORVESSA_TEST_DATA_DIR "/fuzz/regressions.txt");
        QVERIFY(QFileInfo::exists(listed));
        const QMap<QString, QString> expected = expected_outcomes(listed);
        const QMap<QString, QByteArray> inputs =
            file_listing(QStringLiteral(ORVESSA_TEST_DATA_DIR "/fuzz/regressions"));
        // Every input has its outcome, and every outcome its input.
        QCOMPARE(inputs.keys(), expected.keys());
        int count = 0;
        for (auto input = inputs.cbegin(); input != inputs.cend(); ++input) {
            for (const std::size_t buffer_size :
                 {std::size_t(1), std::size_t(4096), zip::ZipReader::DEFAULT_BUFFER_SIZE}) {
                const QString got = outcome_text(read_all(input.value(), buffer_size));
                // Stops at the first mismatch. The last two texts go into one arg() call, so a
                // percent sign followed by a digit in the outcome isn't taken for a placeholder.
                QVERIFY2(got == expected.value(input.key()),
                         qPrintable(QStringLiteral("%1, buffer of %2 bytes: %3; expected %4")
                                        .arg(input.key())
                                        .arg(buffer_size)
                                        .arg(got, expected.value(input.key()))));
            }
            ++count;
        }
        QCOMPARE(count, expected.size());
        // An empty list and an empty directory would agree with each other, so at least one input
        // is required.
        QVERIFY(count > 0);
    }
};

// A QCoreApplication is enough for QProcess and needs no display. The .moc include after it is
// required because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestZipReader)
#include "tst_zip_reader.moc"
