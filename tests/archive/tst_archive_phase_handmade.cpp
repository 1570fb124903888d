// The archive phase against stored archives written field by field (hostile and bad fields, reserved
// names, deep paths) and the extraction plan's rules: no archive tools needed, so these run in the
// Windows build under Wine too.
#include "archive_phase_fixture.h"
#include "base/layout.h"
#include "installer/archive/extraction_plan.h"
#include "installer/archive/path_cleaning.h"
#include "stored_zip.h"
#include "test_files.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

using namespace orvessa;
using namespace orvessa::test;

namespace {

// A stored archive whose member `victim` has one data byte flipped.
QByteArray with_flipped_byte(const QList<Member>& members, const QByteArray& victim) {
    QByteArray archive = stored_archive(members);
    for (const Member& member : members) {
        if (member.name == victim) {
            const qsizetype at = archive.indexOf(member.name + member.data) + member.name.size();
            archive[at] = char(archive[at] ^ 0x01);
        }
    }
    return archive;
}

} // namespace

class TestArchivePhaseHandmade : public QObject {
    Q_OBJECT

private slots:
    // Hand-made stored archives, so that the Windows build checks its own file operations too:
    // reserved device names, the main executable's rename over an existing one, cleaned names.
    void extraction_data() {
        QTest::addColumn<QList<Member>>("members");
        QTest::addColumn<QStringList>("landed");    // cleaned paths holding their member's data
        QTest::addColumn<QString>("windows_error"); // the failure expected on Windows only
        const QByteArray main = main_executable_names().at(0).toUtf8();
        QTest::newRow("climbing names")
            << QList<Member>{{"../x", "x"}, {"C:\\w\\y", "y"}, {"//srv/share/z", "z"}}
            << QStringList{QStringLiteral("x"), QStringLiteral("w/y"), QStringLiteral("z")} << QString();
        QTest::newRow("main executable replaced, written last")
            << QList<Member>{{main, "new main"}, {"lib/a.dll", "a"}}
            << QStringList{QString::fromUtf8(main), QStringLiteral("lib/a.dll")} << QString();
        QTest::newRow("reserved device name")
            << QList<Member>{{"ok.txt", "ok"}, {"dir/con.txt", "device"}}
            << QStringList{QStringLiteral("ok.txt"), QStringLiteral("dir/con.txt")}
            << QStringLiteral("«dir/con.txt» usa un nombre reservado de Windows");
        // Deeper than the 260 characters the plain Windows calls allow.
        QByteArray deep;
        for (int level = 0; level < 14; ++level)
            deep += "carpeta-de-componentes-" + QByteArray::number(level) + '/';
        deep += "modelo-de-subtitulos.bin";
        QTest::newRow("path over 300 characters")
            << QList<Member>{{deep, "deep data"}, {main, "new main"}}
            << QStringList{QString::fromUtf8(deep), QString::fromUtf8(main)} << QString();
    }
    void extraction() {
        QFETCH(QList<Member>, members);
        QFETCH(QStringList, landed);
        QFETCH(QString, windows_error);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString zip = work.filePath(QStringLiteral("handmade.zip"));
        const QString target = work.filePath(QStringLiteral("_runtime"));
        QVERIFY(write_file(zip, stored_archive(members)));
        QVERIFY(write_file(target + u'/' + main_executable_names().at(0), "old main"));
#ifdef Q_OS_WIN
        if (!windows_error.isEmpty()) {
            // Decided by the names alone: a package failure, nothing written.
            const Run result = verify_and_extract(zip, target);
            QCOMPARE(kind_of(result.verified), int(FailureKind::other));
            QCOMPARE(message_of(result.verified), windows_error);
            QCOMPARE(read_file(target + u'/' + main_executable_names().at(0)), QByteArray("old main"));
            QCOMPARE(listing(target).size(), 1);
            return;
        }
#endif
        const QString main = main_executable_names().at(0);
        if (landed.contains(main)) {
            // Cancelled at the last moment, after every position: everything else is in place, and
            // the main executable is still the old one.
            const Run stopped = cancelled_while_placing(zip, target, int(members.size()));
            QCOMPARE(kind_of(stopped.extracted), int(FailureKind::cancelled));
            for (int i = 0; i < landed.size(); ++i) {
                if (landed[i] != main)
                    QCOMPARE(read_file(target + u'/' + landed[i]), members[i].data);
            }
            QCOMPARE(read_file(target + u'/' + main), QByteArray("old main"));
        }
        const Run result = verify_and_extract(zip, target);
        QVERIFY2(result.verified.ok(), qPrintable(message_of(result.verified)));
        QVERIFY2(result.extracted.ok(), qPrintable(message_of(result.extracted)));
        for (int i = 0; i < landed.size(); ++i)
            QCOMPARE(read_file(target + u'/' + landed[i]), members[i].data);
        QVERIFY(QDir(target).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(!QFileInfo::exists(staging_directory_for(target)));
    }

    // A member whose name cannot be created is reported only once the rest proved sound: a bad
    // member after it makes the archive bad, whatever the number of threads; without one, the
    // names make it a package failure all the same, with nothing written.
    void bad_member_outranks_a_refused_one() {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString zip = work.filePath(QStringLiteral("refused-then-bad.zip"));
        const QString target = work.filePath(QStringLiteral("_runtime"));
        QList<Member> members{{"a", "file"}, {"a/b", "needs a as a folder"}};
        for (int i = 0; i < 40; ++i)
            members.append({"m" + QByteArray::number(i), QByteArray(1000 + i, char('a' + i % 26))});
        QVERIFY(write_file(zip, with_flipped_byte(members, "m30")));
        for (const std::size_t threads : {1, 2, 4}) {
            const Run result = verify_and_extract(zip, target, {}, threads);
            QCOMPARE(kind_of(result.verified), int(FailureKind::bad_archive));
            QCOMPARE(message_of(result.verified), QStringLiteral("Miembro corrupto dentro del ZIP: m30"));
            QVERIFY(!QFileInfo::exists(target));
        }
        QVERIFY(write_file(zip, stored_archive(members)));
        const Run sound = verify_and_extract(zip, target, {}, 2);
        QCOMPARE(kind_of(sound.verified), int(FailureKind::other));
        QCOMPARE(message_of(sound.verified),
                 QStringLiteral("no se pudo crear la carpeta «a»: el paquete también la usa como archivo"));
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(!QFileInfo::exists(staging_directory_for(target)));
    }

    // What a killed run left in the staging folder is removed, never moved into place.
    void staging_leftovers_removed() {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString zip = work.filePath(QStringLiteral("small.zip"));
        const QString target = work.filePath(QStringLiteral("_runtime"));
        const QString staging = staging_directory_for(target);
        QVERIFY(write_file(staging + QStringLiteral("/junk/old.bin"), "from a killed run"));
        QVERIFY(write_file(staging + u'/' + main_executable_names().at(0), "half a main"));
        QVERIFY(write_file(zip, stored_archive({{"lib/a.dll", "a"}})));
        const Run result = verify_and_extract(zip, target);
        QVERIFY2(result.extracted.ok(), qPrintable(message_of(result.extracted)));
        QCOMPARE(listing(target), (QMap<QString, QByteArray>{{QStringLiteral("lib"), "<dir>"},
                                                             {QStringLiteral("lib/a.dll"), "a"}}));
        QVERIFY(!QFileInfo::exists(staging));
    }

    // Which entry is read, which lands where, and which name cannot be created.
    void plan_rules_data() {
        QTest::addColumn<QStringList>("names"); // one per position; "name=entry" to share an entry
        QTest::addColumn<bool>("case_insensitive");
        QTest::addColumn<QStringList>("landing"); // "relative<-entry" for each item that lands
        QTest::addColumn<QString>("refused");     // "position: error", or empty
        QTest::newRow("plain") << QStringList{QStringLiteral("a/b.txt"), QStringLiteral("c.txt")} << false
                               << QStringList{QStringLiteral("a/b.txt<-0"), QStringLiteral("c.txt<-1")}
                               << QString();
        QTest::newRow("same cleaned path: the last position lands")
            << QStringList{QStringLiteral("x/y"), QStringLiteral("x//y"), QStringLiteral("z")} << false
            << QStringList{QStringLiteral("x/y<-1"), QStringLiteral("z<-2")} << QString();
        QTest::newRow("repeated name: one entry for both positions, read once")
            << QStringList{QStringLiteral("d=2"), QStringLiteral("e"), QStringLiteral("d=2")} << false
            << QStringList{QStringLiteral("d<-2"), QStringLiteral("e<-1")} << QString();
        QTest::newRow("case differs: two files here, one on Windows")
            << QStringList{QStringLiteral("A.txt"), QStringLiteral("a.txt")} << false
            << QStringList{QStringLiteral("A.txt<-0"), QStringLiteral("a.txt<-1")} << QString();
        QTest::newRow("case differs, case-insensitive")
            << QStringList{QStringLiteral("A.txt"), QStringLiteral("a.txt")} << true
            << QStringList{QStringLiteral("a.txt<-1")} << QString();
        QTest::newRow("file, then a folder of that name")
            << QStringList{QStringLiteral("a"), QStringLiteral("a/b")} << false
            << QStringList{QStringLiteral("a<-0"), QStringLiteral("a/b<-1")}
            << QStringLiteral("1: no se pudo crear la carpeta «a»: el paquete también la usa como archivo");
        QTest::newRow("folder, then a file of that name")
            << QStringList{QStringLiteral("Dir/x"), QStringLiteral("dir")} << true
            << QStringList{QStringLiteral("Dir/x<-0"), QStringLiteral("dir<-1")}
            << QStringLiteral("1: no se pudo crear «dir»: el paquete también lo usa como carpeta");
        QTest::newRow("nothing left of a name")
            << QStringList{QStringLiteral("ok"), QStringLiteral("../..")} << false
            << QStringList{QStringLiteral("ok<-0")}
            << QStringLiteral("1: el miembro «../..» no tiene un nombre utilizable");
    }
    void plan_rules() {
        QFETCH(QStringList, names);
        QFETCH(bool, case_insensitive);
        QFETCH(QStringList, landing);
        QFETCH(QString, refused);
        QVector<PlannedPosition> positions;
        for (int at = 0; at < names.size(); ++at) {
            const QString name = names[at].section(u'=', 0, 0);
            const int entry = names[at].contains(u'=') ? names[at].section(u'=', 1).toInt() : at;
            positions.append({entry, name, clean_member_path(name), name.endsWith(u'/')});
        }
        const ExtractionPlan plan = plan_extraction(positions, {case_insensitive, false});
        QStringList landed;
        for (const PlannedItem& item : plan.items) {
            if (item.lands)
                landed << item.relative + QStringLiteral("<-") + QString::number(item.entry);
        }
        QCOMPARE(landed, landing);
        QCOMPARE(plan.refused
                     ? QString::number(plan.refused->position) + QStringLiteral(": ") + plan.refused->error
                     : QString(),
                 refused);
        for (qsizetype at = 0; at < positions.size(); ++at) {
            if (positions[at].relative.isEmpty())
                continue;
            const PlannedItem& item = plan.items[plan.landing_item[at]];
            QVERIFY(item.lands);
            QCOMPARE(case_insensitive ? item.relative.toCaseFolded() : item.relative,
                     case_insensitive ? positions[at].relative.toCaseFolded() : positions[at].relative);
        }
    }
};

QTEST_GUILESS_MAIN(TestArchivePhaseHandmade)
#include "tst_archive_phase_handmade.moc"
