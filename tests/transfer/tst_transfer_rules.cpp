// The transfer's pure rules: resume record, response heads, ranges, progress, redirects, proxies.
#include "base/plain_files.h"
#include "installer/transfer/progress.h"
#include "installer/transfer/proxy_rules.h"
#include "installer/transfer/redirects.h"
#include "installer/transfer/request_head.h"
#include "installer/transfer/request_pacing.h"
#include "installer/transfer/response_head.h"
#include "installer/transfer/resume_record.h"
#include "installer/transfer/transfer.h"
#include "installer/transfer/transfer_files.h"
#include "installer/transfer/transfer_plan.h"

#include <QFile>
#include <QJsonDocument>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <filesystem>

using namespace orvessa;
using namespace Qt::StringLiterals;

using OptionalText = std::optional<QString>;
// QTest stores table cells by meta type, so a column type has to be known to it. A cell must also
// have exactly its column's type, which is why the rows write OptionalText(...) and qint64(...)
// around their values.
Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(HeaderList)

static HeaderList headers(std::initializer_list<std::pair<const char*, const char*>> list) {
    // Order and repeated names are kept as given, since some rows check which of two equal headers
    // wins. The QByteArray is built from a C string and so ends at the first NUL; a value that
    // must hold a NUL has to be appended as a QByteArray, as the "tagged" helper further down
    // does.
    HeaderList out;
    for (const auto& [name, value] : list)
        out.append({QByteArray(name), QByteArray(value)});
    return out;
}

// Most tests are pairs: QtTest runs the slot whose name ends in "_data" to fill a table, then
// calls the slot of the same name once per row, so both names must change together. The object
// keeps no fields, so a row depends on nothing an earlier row did. The expected values are worked
// out by hand from the rules and compared exactly; user-visible texts are compared in Spanish, as
// the code returns them.
class TestTransferRules : public QObject {
    Q_OBJECT

private slots:
    // The record is compared byte for byte: members in the order url, total_bytes, etag, one space
    // after each colon and comma, everything beyond ASCII escaped. QJsonDocument's compact output
    // has no such spaces and sorts its members, so it could not stand in for the encoder here.
    void record_encoding_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<OptionalText>("etag");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("plain, slash unescaped")
            << QStringLiteral("https://h.example/a/b?x=1") << qint64(62914560)
            << OptionalText(QStringLiteral("\"abc\""))
            << QByteArray("{\"url\": \"https://h.example/a/b?x=1\", \"total_bytes\": 62914560, \"etag\": "
                          "\"\\\"abc\\\"\"}");
        QTest::newRow("null tag") << QStringLiteral("https://h/p") << qint64(1) << OptionalText()
                                  << QByteArray(
                                         "{\"url\": \"https://h/p\", \"total_bytes\": 1, \"etag\": null}");
        QTest::newRow("weak tag, backslash")
            << QStringLiteral("https://h/p\\q") << qint64(10) << OptionalText(QStringLiteral("W/\"x\""))
            << QByteArray("{\"url\": \"https://h/p\\\\q\", \"total_bytes\": 10, \"etag\": \"W/\\\"x\\\"\"}");
        QTest::newRow("short escapes")
            << QStringLiteral("a\b\f\n\r\tb") << qint64(2) << OptionalText()
            << QByteArray("{\"url\": \"a\\b\\f\\n\\r\\tb\", \"total_bytes\": 2, \"etag\": null}");
        // U+0000 stands last, so an encoder that stopped at a terminator instead of going by
        // length would lose it. DEL is escaped as well, although JSON would allow it as it is.
        QTest::newRow("controls and DEL")
            << QString(QStringLiteral("x") + QChar(0x01) + QChar(0x1f) + QChar(0x7f) + QChar(0x00))
            << qint64(3) << OptionalText()
            << QByteArray("{\"url\": \"x\\u0001\\u001f\\u007f\\u0000\", \"total_bytes\": 3, \"etag\": null}");
        QTest::newRow("non-ASCII lower-case hex, surrogate pair")
            << QStringLiteral("https://h/é音😀") << qint64(4) << OptionalText(QStringLiteral("ÿ"))
            << QByteArray("{\"url\": \"https://h/\\u00e9\\u97f3\\ud83d\\ude00\", \"total_bytes\": 4, "
                          "\"etag\": \"\\u00ff\"}");
    }
    void record_encoding() {
        QFETCH(QString, url);
        QFETCH(qint64, total);
        QFETCH(OptionalText, etag);
        QFETCH(QByteArray, expected);
        // The decoder gets the same url that was encoded, so the record has to match it. Rows here
        // can only use tags the decoder accepts: an empty tag or one with a control character
        // would be encoded but read back as none, and the last comparison would fail.
        const QByteArray encoded = encode_resume_record(url, total, etag);
        QCOMPARE(encoded, expected);
        // And a JSON reader gets the same values back.
        const ResumeRecord back = decode_resume_record(encoded, url);
        QVERIFY(back.url_matches);
        QCOMPARE(back.total_bytes, std::optional<qint64>(total));
        QCOMPARE(back.etag, etag);
    }

    // The two results are independent. A record for another url still gives its tag, and a record
    // with an unusable tag still matches its url; only a text that is not a JSON object gives
    // neither. Just the first row has total_bytes, so the others also show that its absence does
    // not spoil the rest.
    void record_decoding_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("url_matches");
        QTest::addColumn<OptionalText>("etag");
        const OptionalText tag(QStringLiteral("\"t\""));
        QTest::newRow("good")
            << QByteArray("{\"url\": \"https://h/p\", \"total_bytes\": 5, \"etag\": \"\\\"t\\\"\"}") << true
            << tag;
        QTest::newRow("other url") << QByteArray("{\"url\": \"https://h/q\", \"etag\": \"\\\"t\\\"\"}")
                                   << false << tag;
        // The url is compared as plain text, with no normalising. The host differs only in case,
        // which would name the same server, yet the record counts as another url's.
        QTest::newRow("url differs in case")
            << QByteArray("{\"url\": \"https://H/p\", \"etag\": \"\\\"t\\\"\"}") << false << tag;
        QTest::newRow("url not a string")
            << QByteArray("{\"url\": 5, \"etag\": \"\\\"t\\\"\"}") << false << tag;
        QTest::newRow("null tag") << QByteArray("{\"url\": \"https://h/p\", \"etag\": null}") << true
                                  << OptionalText();
        QTest::newRow("empty tag") << QByteArray("{\"url\": \"https://h/p\", \"etag\": \"\"}") << true
                                   << OptionalText();
        QTest::newRow("number tag") << QByteArray("{\"url\": \"https://h/p\", \"etag\": 7}") << true
                                    << OptionalText();
        QTest::newRow("no tag member") << QByteArray("{\"url\": \"https://h/p\"}") << true << OptionalText();
        QTest::newRow("escaped url") << QByteArray(
                                            "{\"url\": \"https:\\/\\/h\\/p\", \"etag\": \"\\\"t\\\"\"}")
                                     << true << tag;
        // The text breaks off inside the object. The url was already complete at that point but is
        // not used: a record that does not parse gives nothing.
        QTest::newRow("not JSON") << QByteArray("{\"url\": \"https://h/p\", \"etag\"") << false
                                  << OptionalText();
        QTest::newRow("empty file") << QByteArray() << false << OptionalText();
        // The right strings are there, but the root is an array. Only an object with named members
        // is a record.
        QTest::newRow("array") << QByteArray("[\"https://h/p\", \"\\\"t\\\"\"]") << false << OptionalText();
        QTest::newRow("string") << QByteArray("\"https://h/p\"") << false << OptionalText();
        // The JSON escapes decode to a real CR and LF. A tag is later sent in an If-Range line,
        // where these would end the line and begin another header, so the reader drops the tag and
        // keeps the url match.
        QTest::newRow("tag with CR LF")
            << QByteArray("{\"url\": \"https://h/p\", \"etag\": \"\\\"t\\\"\\r\\nX-Evil: 1\"}") << true
            << OptionalText();
        QTest::newRow("tag with NUL")
            << QByteArray("{\"url\": \"https://h/p\", \"etag\": \"\\\"t\\u0000\\\"\"}") << true
            << OptionalText();
        QTest::newRow("tag with DEL")
            << QByteArray("{\"url\": \"https://h/p\", \"etag\": \"\\\"t\\u007f\\\"\"}") << true
            << OptionalText();
        // A tab would not break a header line, but it is a control character like the others and
        // drops the tag too.
        QTest::newRow("tag with a tab")
            << QByteArray("{\"url\": \"https://h/p\", \"etag\": \"\\\"a\\tb\\\"\"}") << true
            << OptionalText();
        // Characters above DEL are kept, and so is the weak prefix "W/". Whether a weak tag may be
        // sent is decided later, when the request's headers are built.
        QTest::newRow("weak tag beyond ASCII")
            << QByteArray("{\"url\": \"https://h/p\", \"etag\": \"W/\\\"\\u00e9\\\"\"}") << true
            << OptionalText(u"W/\"\u00e9\""_s);
    }
    void record_decoding() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, url_matches);
        QFETCH(OptionalText, etag);
        const ResumeRecord record = decode_resume_record(bytes, QStringLiteral("https://h/p"));
        QCOMPARE(record.url_matches, url_matches);
        QCOMPARE(record.etag, etag);
    }

    // Each step: "begin", "add", "end", "drain", "total", "adopt" with its argument(s); then the next range
    // asked for ("none" or "first-last") with four requests' window. "add" writes where the plan
    // says at once; "late" writes to the segment's side file, as a write that began before the
    // archive reached the segment did. "drain a" checks that segment a is the one to drain now,
    // "nodrain" that none is, "prefix n" that the archive holds n bytes.
    // Plays a table's steps ("begin a b", "add a n", "end a", "total n", ...) on a plan.
    static void apply_steps(TransferPlan& plan, const QStringList& steps,
                            TransferPlan::UnknownSize* unknown_size = nullptr) {
        for (const QString& step : steps) {
            // The first word selects the action and the next two are its numbers. A missing word
            // reads as an empty string and so as 0, which lets "ahead" and "nodrain" stand alone.
            const QStringList w = step.split(u' ');
            const qint64 a = w.value(1).toLongLong(), b = w.value(2).toLongLong();
            // This step leaves the plan alone. It changes how the caller will ask for the next
            // range, so it works only where the caller passed a place for the answer; plan() does,
            // all_asked() does not.
            if (w[0] == u"ahead"_s && unknown_size)
                *unknown_size = TransferPlan::UnknownSize::ranges_ahead;
            else if (w[0] == u"begin"_s)
                plan.begin(Segment{a, b, 0, true});
            else if (w[0] == u"add"_s)
                plan.add(a, b, plan.writes_to_archive(a) ? WrittenTo::archive : WrittenTo::side_file);
            else if (w[0] == u"late"_s)
                plan.add(a, b, WrittenTo::side_file);
            else if (w[0] == u"end"_s)
                plan.end_request(a);
            else if (w[0] == u"drain"_s) {
                // A segment is named by its first byte here, as in "add", "end" and "forget". The
                // plan only keeps the books: the step first checks that it offers this segment,
                // then reports it as moved into the archive. A failed QCOMPARE returns from this
                // helper, not from the test that called it.
                QCOMPARE(plan.drainable(), std::optional<qint64>(a));
                plan.drained(a);
            } else if (w[0] == u"nodrain"_s)
                QCOMPARE(plan.drainable(), std::nullopt);
            else if (w[0] == u"prefix"_s)
                QCOMPARE(plan.prefix(), a);
            else if (w[0] == u"total"_s)
                plan.set_total(a);
            else if (w[0] == u"restart"_s)
                plan.restart_whole(a);
            else if (w[0] == u"adopt"_s)
                plan.adopt(a, b);
            else if (w[0] == u"extend"_s)
                plan.extend_to_gap(a);
            else if (w[0] == u"forget"_s)
                plan.forget(a);
        }
    }

    // The rows use segments of 26214400 bytes. A package of 62914560 bytes is then two full
    // segments and a shorter third: 0-26214399, 26214400-52428799 and 52428800-62914559, both ends
    // included. "prefix" is what the archive holds at the start; "held" counts the archive and the
    // side files together.
    void plan_data() {
        QTest::addColumn<qint64>("prefix");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("next");
        QTest::addColumn<qint64>("held");
        // Ranges are measured from the archive's end and not from multiples of the segment size:
        // 1000 + 26214400 - 1 = 26215399.
        QTest::newRow("first request from the archive's end")
            << qint64(1000) << QStringList{} << u"1000-26215399"_s << qint64(1000);
        // The answer to the first request tells the package's size. Until then a second range
        // might lie past the end, so none is offered.
        QTest::newRow("first request alone while the size is unknown")
            << qint64(0) << QStringList{u"begin 0 26214399"_s} << u"none"_s << qint64(0);
        QTest::newRow("size known: the next segment beside the first")
            << qint64(0) << QStringList{u"begin 0 26214399"_s, u"total 62914560"_s} << u"26214400-52428799"_s
            << qint64(0);
        QTest::newRow("last segment ends at the package's end")
            << qint64(0)
            << QStringList{u"begin 0 26214399"_s, u"total 62914560"_s, u"begin 26214400 52428799"_s}
            << u"52428800-62914559"_s << qint64(0);
        // The second request ended after 1000 of its bytes. The gap runs from 26214400 + 1000 =
        // 26215400 to 52428799, because the third segment is still being fetched from 52428800.
        // The 1000 bytes count as held though the archive itself is empty.
        QTest::newRow("middle range cut: exactly its missing bytes")
            << qint64(0)
            << QStringList{u"total 62914560"_s,          u"begin 0 26214399"_s,  u"begin 26214400 52428799"_s,
                           u"begin 52428800 62914559"_s, u"add 26214400 1000"_s, u"end 26214400"_s}
            << u"26215400-52428799"_s << qint64(1000);
        // The first 1000 bytes go to the archive, the 5 of the second segment to its side file.
        // Held is therefore 1005 while the prefix is 1000, and nothing can be drained, since
        // appending the side file now would put its bytes at the wrong offset.
        QTest::newRow("bytes of a later range wait beside the archive")
            << qint64(0)
            << QStringList{u"total 62914560"_s, u"begin 0 26214399"_s, u"begin 26214400 52428799"_s,
                           u"add 0 1000"_s,     u"add 26214400 5"_s,   u"prefix 1000"_s,
                           u"nodrain"_s}
            << u"52428800-62914559"_s << qint64(1005);
        // The archive has reached the second segment, but that segment's request is still running
        // and may add to the side file. Draining has to wait for "end"; until then the bytes are
        // only counted: 26214400 + 5 + 5.
        QTest::newRow("side file of a running request waits for its end")
            << qint64(0)
            << QStringList{u"total 62914560"_s,  u"begin 0 26214399"_s, u"begin 26214400 52428799"_s,
                           u"add 26214400 5"_s,  u"add 0 26214400"_s,   u"end 0"_s,
                           u"prefix 26214400"_s, u"nodrain"_s,          u"add 26214400 5"_s,
                           u"nodrain"_s}
            << u"52428800-62914559"_s << qint64(26214410);
        // After the drain the archive ends at 26214405, and the next range is a full segment from
        // there: 26214405 + 26214400 - 1 = 52428804. The old boundary at 52428800 no longer
        // matters, as nothing was held or running behind it.
        QTest::newRow("drained side file: the archive continues from its end")
            << qint64(0)
            << QStringList{u"total 62914560"_s, u"begin 0 26214399"_s, u"begin 26214400 52428799"_s,
                           u"add 26214400 5"_s, u"add 0 26214400"_s,   u"end 0"_s,
                           u"end 26214400"_s,   u"drain 26214400"_s}
            << u"26214405-52428804"_s << qint64(26214405);
        // A block of 262144 bytes lands in the side file after the archive has reached the
        // segment, then 5 more follow. Draining must account for both, in that order: 26214400 +
        // 262144 + 5 = 26476549. Were the late block forgotten, the archive's end would be counted
        // too low.
        QTest::newRow("block in the side file while the archive reached its segment")
            << qint64(0)
            << QStringList{u"total 62914560"_s, u"begin 0 26214399"_s,     u"begin 26214400 52428799"_s,
                           u"add 0 26214400"_s, u"late 26214400 262144"_s, u"add 26214400 5"_s,
                           u"end 0"_s,          u"end 26214400"_s,         u"drain 26214400"_s}
            << u"26476549-52690948"_s << qint64(26476549);
        // The package has ten segments, yet four of them fill the window of 4 * 26214400 bytes.
        // The next range would start at 104857600, exactly at the window's end, so it must wait
        // until the archive grows.
        QTest::newRow("window of four segments")
            << qint64(0)
            << QStringList{u"total 262144000"_s, u"begin 0 26214399"_s, u"begin 26214400 52428799"_s,
                           u"begin 52428800 78643199"_s, u"begin 78643200 104857599"_s}
            << u"none"_s << qint64(0);
        // The second request for this segment starts at 26215400, but its bytes are still added
        // under 26214400. A range that continues a segment joins it and does not open one of its
        // own, so one side file holds 1000 + 5 bytes in a row. The rest is being fetched, so
        // nothing is left to ask.
        QTest::newRow("a range after a short one grows its side file")
            << qint64(0)
            << QStringList{u"total 62914560"_s,    u"begin 0 26214399"_s,       u"begin 26214400 52428799"_s,
                           u"add 26214400 1000"_s, u"end 26214400"_s,           u"begin 26215400 52428799"_s,
                           u"add 26214400 5"_s,    u"begin 52428800 62914559"_s}
            << u"none"_s << qint64(1005);
        // Adopted side files are bytes kept from an earlier run. The first gap ends at 26214399,
        // where the first of them starts, although a full segment from 1000 would reach further.
        // Asking past it would fetch held bytes again.
        QTest::newRow("adopted side files: only the gaps are asked")
            << qint64(1000) << QStringList{u"adopt 26214400 26214400"_s, u"adopt 60000000 100"_s}
            << u"1000-26214399"_s << qint64(1000 + 26214400 + 100);
        // Only the second step is taken. 500 lies before the archive's end at 1000, and 2005 lies
        // inside 2000-2009, which is already held. Counting either would count bytes twice; held
        // is 1000 + 10.
        QTest::newRow("adopted side file behind the archive's end refused")
            << qint64(1000) << QStringList{u"adopt 500 10"_s, u"adopt 2000 10"_s, u"adopt 2005 10"_s}
            << u"1000-1999"_s << qint64(1010);
        // A whole-body answer starts at byte 0, so the 5000 bytes held before count for nothing.
        // The running request covers the package to its end, which leaves no range to ask.
        QTest::newRow("whole body restart covers everything")
            << qint64(5000) << QStringList{u"total 62914560"_s, u"restart 62914560"_s} << u"none"_s
            << qint64(0);
        QTest::newRow("size unknown: nothing beside the first range")
            << qint64(1000) << QStringList{u"adopt 26214400 100"_s, u"begin 1000 26214399"_s} << u"none"_s
            << qint64(1100);
        // With "ahead" a range may be asked before the size is known. The third range follows the
        // two running ones without a gap: 52428800 + 26214400 - 1 = 78643199.
        QTest::newRow("size unknown, first wave: the next range ahead")
            << qint64(0) << QStringList{u"ahead"_s, u"begin 0 26214399"_s, u"begin 26214400 52428799"_s}
            << u"52428800-78643199"_s << qint64(0);
        // At a size of 30000000 the second range still has bytes to fetch and the third starts
        // past the end, so the plan drops it. Its request ends later all the same, and the last
        // step shows that ending a segment the plan no longer knows does no harm. Bytes
        // 26214400-29999999 are still being fetched, hence "none".
        QTest::newRow("size learned: ranges asked past it are forgotten")
            << qint64(0)
            << QStringList{u"ahead"_s,
                           u"begin 0 26214399"_s,
                           u"begin 26214400 52428799"_s,
                           u"begin 52428800 78643199"_s,
                           u"total 30000000"_s,
                           u"add 0 26214400"_s,
                           u"end 0"_s,
                           u"end 52428800"_s}
            << u"none"_s << qint64(26214400);
        // A whole body of the package held, from a server that ignores ranges: read on to the
        // next segment held, or to the end.
        QTest::newRow("whole body of the same package: read on to the next held segment")
            << qint64(1000)
            << QStringList{u"total 62914560"_s, u"adopt 40000000 100"_s, u"begin 1000 26215399"_s,
                           u"extend 1000"_s,    u"add 1000 39999000"_s,  u"end 1000"_s,
                           u"drain 40000000"_s}
            << u"40000100-62914559"_s << qint64(40000100);
        // Nothing is held further on, so the request is stretched from 26215399 to the package's
        // last byte and no range is left to ask. Stretching adds no bytes: held stays 1000 until
        // blocks arrive.
        QTest::newRow("whole body of the same package: read on to the end")
            << qint64(1000) << QStringList{u"total 62914560"_s, u"begin 1000 26215399"_s, u"extend 1000"_s}
            << u"none"_s << qint64(1000);
        // A side file removed under the run: its bytes are wanted again.
        QTest::newRow("a forgotten side file is asked again")
            << qint64(0)
            << QStringList{u"total 62914560"_s,        u"begin 0 26214399"_s, u"begin 26214400 52428799"_s,
                           u"add 26214400 26214400"_s, u"end 26214400"_s,     u"forget 26214400"_s}
            << u"26214400-52428799"_s << qint64(0);
        // The segment's request is still running, so "forget" changes nothing: its 100 bytes stay
        // counted and the third segment is offered next. Dropping it would offer 26214400-52428799
        // a second time while the first request still writes there.
        QTest::newRow("a segment still fetched is never forgotten")
            << qint64(0)
            << QStringList{u"total 62914560"_s, u"begin 0 26214399"_s, u"begin 26214400 52428799"_s,
                           u"add 26214400 100"_s, u"forget 26214400"_s}
            << u"52428800-62914559"_s << qint64(100);
        // A restart with 0 means the size is unknown. The body broke off after 700 bytes, so the
        // next range goes on from byte 700, not from the 5000 held before the restart: 700 +
        // 26214400 - 1 = 26215099.
        QTest::newRow("whole body without size cut short: one range from its end")
            << qint64(5000) << QStringList{u"restart 0"_s, u"add 0 700"_s, u"end 0"_s} << u"700-26215099"_s
            << qint64(700);
        // The side-file bound: with MAX_SEGMENTS segments held, only a range that continues one.
        const auto held_segments = [](qsizetype count, qint64 first) {
            // Each adopted piece has 10 bytes and starts 1000 after the one before, so no two
            // touch and each counts as a segment of its own.
            QStringList steps{u"total 1000000000"_s};
            for (qsizetype i = 0; i < count; ++i)
                steps << QStringLiteral("adopt %1 10").arg(first + i * 1000);
            return steps;
        };
        // The rows are built from the constant itself, so they still test the edge when the bound
        // is changed.
        const qsizetype bound = qsizetype(TransferPlan::MAX_SEGMENTS);
        // The gap 0-999 before the first piece needs a new segment, the last one that the bound
        // allows.
        QTest::newRow("one segment short of the bound: a new one")
            << qint64(0) << held_segments(bound - 1, 1000) << u"0-999"_s << qint64(10 * (bound - 1));
        // The same gap is open, but it would need one segment more than allowed. The range stays
        // unasked even though its bytes are missing.
        QTest::newRow("segments at the bound: no new one")
            << qint64(0) << held_segments(bound, 1000) << u"none"_s << qint64(10 * bound);
        // The first piece now covers 0-9, and the gap 10-999 continues it. Such a range adds no
        // segment, so it is still offered at the bound; refusing it would leave no range to ask.
        QTest::newRow("segments at the bound: a range that continues one")
            << qint64(0) << held_segments(bound, 0) << u"10-999"_s << qint64(10 * bound);
    }
    void plan() {
        QFETCH(qint64, prefix);
        QFETCH(QStringList, steps);
        QFETCH(QString, next);
        QFETCH(qint64, held);
        TransferPlan plan(prefix);
        // The usual setting, unless a row's "ahead" step replaces it. It has to be passed to the
        // steps before it is used in next_range().
        auto unknown_size = TransferPlan::UnknownSize::first_range_only;
        apply_steps(plan, steps, &unknown_size);
        // The arguments are the segment size, the window of four segments and the rule for an
        // unknown size. The literals match the numbers in the table, so the rows do not move if
        // the program's own constants do.
        const std::optional<Segment> range = plan.next_range(26214400, 4 * 26214400LL, unknown_size);
        QCOMPARE(range ? QStringLiteral("%1-%2").arg(range->start).arg(range->end) : u"none"_s, next);
        QCOMPARE(plan.held_bytes(), held);
    }

    // The question is whether every byte of the package is held or being fetched. It can only be
    // answered "yes" with a known size: without one there may be more bytes behind the last range.
    void all_asked_data() {
        QTest::addColumn<qint64>("prefix");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("asked");
        QTest::newRow("size unknown") << qint64(0) << QStringList{u"begin 0 26214399"_s} << false;
        QTest::newRow("a segment not asked yet")
            << qint64(0)
            << QStringList{u"total 62914560"_s, u"begin 0 26214399"_s, u"begin 26214400 52428799"_s} << false;
        // The four pieces meet exactly: archive 0-999, running 1000-26215399, held
        // 26215400-26215499, running 26215500-62914559. One missing byte between them would turn
        // the answer to false.
        QTest::newRow("every byte held or being fetched")
            << qint64(1000)
            << QStringList{u"total 62914560"_s, u"begin 1000 26215399"_s, u"adopt 26215400 100"_s,
                           u"begin 26215500 62914559"_s}
            << true;
        // Both segments had been asked, but the second ended after 1000 bytes. The answer goes
        // back to false, so a caller must ask again after each request that ends and not remember
        // an earlier "yes".
        QTest::newRow("a range came short: its missing bytes are wanted again")
            << qint64(0)
            << QStringList{u"total 52428800"_s, u"begin 0 26214399"_s, u"begin 26214400 52428799"_s,
                           u"add 26214400 1000"_s, u"end 26214400"_s}
            << false;
        QTest::newRow("whole body") << qint64(0) << QStringList{u"restart 62914560"_s} << true;
    }
    void all_asked() {
        QFETCH(qint64, prefix);
        QFETCH(QStringList, steps);
        QFETCH(bool, asked);
        TransferPlan plan(prefix);
        apply_steps(plan, steps);
        QCOMPARE(plan.all_asked(), asked);
    }

    // Once everything is asked, a request that would end well before the slowest one reads more
    // slowly: a share of each block's time, never more than 50 ms.
    void end_together_pause_data() {
        QTest::addColumn<double>("left_s");
        QTest::addColumn<double>("slowest_s");
        QTest::addColumn<qint64>("block");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("pause_s");
        QTest::newRow("it is the slowest") << 6.0 << 6.0 << qint64(16384) << 2e6 << 0.0;
        // Being a little ahead is not enough: with 4.6 s against 6.0 s there is no pause yet,
        // while the next row, with 2.0 s, has one.
        QTest::newRow("close to the slowest") << 4.6 << 6.0 << qint64(16384) << 2e6 << 0.0;
        // A block of 20000 bytes at 2000000 bytes a second takes 0.01 s, and 35 % of that is
        // 0.0035 s.
        QTest::newRow("well ahead: 35 % of the block's time") << 2.0 << 6.0 << qint64(20000) << 2e6 << 0.0035;
        // This block takes about 1.05 s, so 35 % would be about 0.37 s; the limit cuts it to 0.05
        // s.
        QTest::newRow("a slow block: at most 50 ms") << 1.0 << 6.0 << qint64(1048576) << 1e6 << 0.05;
        // Nothing has been measured, so there is no block time to take a share of. A rate of 0 has
        // to give a pause of 0 and not a division by zero.
        QTest::newRow("no rate yet") << 0.0 << 6.0 << qint64(16384) << 0.0 << 0.0;
        QTest::newRow("alone") << 3.0 << 3.0 << qint64(16384) << 2e6 << 0.0;
    }
    void end_together_pause() {
        QFETCH(double, left_s);
        QFETCH(double, slowest_s);
        QFETCH(qint64, block);
        QFETCH(double, rate);
        QFETCH(double, pause_s);
        // The namespace is needed: the slot has the same name and would hide the function.
        // QCOMPARE on doubles allows a relative difference only, so the rows that expect 0.0
        // accept nothing but zero.
        QCOMPARE(orvessa::end_together_pause(left_s, slowest_s, block, rate), pause_s);
    }

    // The next range starts when the running one has its lead left: what it receives, at its rate,
    // in three times its time to the first byte, between 4 MiB and half a segment.
    void next_request_lead_data() {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<double>("receiving_s");
        QTest::addColumn<double>("setup_s");
        QTest::addColumn<qint64>("lead");
        // No time has been spent receiving, so there is no rate to compute and the lead falls back
        // to the floor of 4 MiB, 4194304 bytes.
        QTest::newRow("first block: no rate yet") << qint64(262144) << 0.0 << 0.45 << qint64(4194304);
        // 20000000 bytes in 4 s are 5000000 a second; three times 0.45 s is 1.35 s; together
        // 6750000 bytes, which lies between the limits.
        QTest::newRow("150 ms link, 5 MB/s") << qint64(20000000) << 4.0 << 0.45 << qint64(6750000);
        // 3000000 bytes a second for 0.75 s give 2250000 bytes, below the floor, so the floor is
        // used.
        QTest::newRow("80 ms link, 3 MB/s: the floor") << qint64(15000000) << 5.0 << 0.25 << qint64(4194304);
        // 10000000 bytes a second for 5.4 s would be 54000000 bytes, more than a whole segment.
        // The lead stops at half a segment, 13107200.
        QTest::newRow("satellite link: half a segment") << qint64(20000000) << 2.0 << 1.8 << qint64(13107200);
        QTest::newRow("loopback") << qint64(20000000) << 0.04 << 0.006 << qint64(9000000);
    }
    void next_request_lead() {
        QFETCH(qint64, received);
        QFETCH(double, receiving_s);
        QFETCH(double, setup_s);
        QFETCH(qint64, lead);
        // The upper limit comes from the program's own SEGMENT_SIZE, so the satellite row holds
        // only while that is 26214400.
        QCOMPARE(orvessa::next_request_lead(received, receiving_s, setup_s, SEGMENT_SIZE), lead);
    }

    // Offsets given to write() and append_from() are what the caller has counted, and whatever
    // lies behind them in the file is cut off first. The archive goes from "0123456789" to
    // "01234abc" by the write at 5, and to "01234abcxz" by the append at 8.
    void writes_cut_what_a_short_write_left() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString archive = dir.filePath(u"a.zip"_s);
        {
            QFile f(archive);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("0123456789"); // 5 bytes held, 5 left behind by a write that failed
        }
        {
            // The inner scope above has closed the QFile, so the ten bytes are on disk before the
            // archive is opened again. The side file belongs to the segment that starts at byte
            // 100.
            BlockFile file(archive), side(side_file_path(archive, 100));
            QVERIFY(file.write(5, "abc", 3).ok());
            QVERIFY(side.write(0, "xy", 2).ok());
            QVERIFY(side.write(1, "z", 1).ok()); // the "y" was never counted
            // append_from() gets the side file by its path, so the file is closed first and its
            // bytes are complete there.
            side.close();
            // Two bytes, "xz", go to offset 8, the end that the write of "abc" left.
            QVERIFY(file.append_from(side.path(), 2, 8).ok());
            // Three bytes are asked of a file of two. The append must report that and not pass a
            // short copy off as complete; the comparison below shows that the archive keeps its
            // ten bytes.
            QVERIFY(!file.append_from(side.path(), 3, 10).ok()); // the side file holds only two
        }
        QFile f(archive);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("01234abcxz"));
        QCOMPARE(side_file_path(archive, 100), archive + u".100.part"_s);
        // Side files are found by name and size; other files stay.
        for (const QString& name :
             {archive + u".7.part"_s, archive + u".x.part"_s, archive + u".meta.json"_s}) {
            // Opening for writing is enough to create the file, so these three stay empty. An
            // empty side file is still found below.
            QFile leftover(name);
            QVERIFY(leftover.open(QIODevice::WriteOnly));
        }
        // Only ".7.part" and ".100.part" count: "x" is no number and the record has another
        // ending. They come ordered by number, 7 before 100, where ordering by name would put
        // "100" first.
        const std::vector<SideFileOnDisk> found = find_side_files(archive);
        QCOMPARE(found.size(), size_t(2));
        QCOMPARE(found.at(0).start, qint64(7));
        QCOMPARE(found.at(1).start, qint64(100));
        QCOMPARE(found.at(1).size, qint64(2));
        // Only names that find_side_files() would list may go. The resume record next to them must
        // survive, as the last check shows.
        remove_side_files(archive);
        QVERIFY(!QFile::exists(archive + u".7.part"_s));
        QVERIFY(QFile::exists(archive + u".x.part"_s));
        QVERIFY(QFile::exists(archive + u".meta.json"_s));
    }

    // A name of the transfer's with more than one hard link shares its bytes with a file elsewhere:
    // opening it removes the name and, for writing, creates a file of its own; a file with one
    // link (a resumed archive) opens as it is.
    void plain_files_and_hard_links_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("linked"); // the name is a second hard link to "keep me"
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QByteArray>("holds"); // the name's bytes once "new" was appended (read: as read)
        // The modes travel as int, so the enum needs no meta type of its own; the test casts them
        // back.
        const int read = int(PlainOpen::read), read_write = int(PlainOpen::read_write),
                  rewrite = int(PlainOpen::rewrite);
        // Reading offers nothing to put in the name's place, so the open is refused and the name
        // is gone afterwards.
        QTest::newRow("read, hard link: the name goes") << read << true << false << QByteArray();
        // The new file starts empty, so it holds only "new" and not "keep menew".
        QTest::newRow("read and write, hard link: a new file")
            << read_write << true << true << QByteArray("new");
        QTest::newRow("rewrite, hard link: a new file") << rewrite << true << true << QByteArray("new");
        QTest::newRow("read, one link: as it is") << read << false << true << QByteArray("keep me");
        QTest::newRow("read and write, one link: as it is")
            << read_write << false << true << QByteArray("keep menew");
        QTest::newRow("rewrite, one link: emptied") << rewrite << false << true << QByteArray("new");
    }
    void plain_files_and_hard_links() {
        QFETCH(int, mode);
        QFETCH(bool, linked);
        QFETCH(bool, opens);
        QFETCH(QByteArray, holds);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString precious = dir.filePath(u"precious.bin"_s), name = dir.filePath(u"a.zip"_s);
        {
            // With a link, the bytes are first written under the other name and the transfer's
            // name is added to them below. Without one, they are written under the transfer's name
            // directly, which then has a single link.
            QFile file(linked ? precious : name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write("keep me"), qint64(7));
        }
        if (linked) {
            std::error_code error;
            // The existing file comes first, the new name second. The form with an error code does
            // not throw, so a file system without hard links shows as a failed check with its
            // message.
            std::filesystem::create_hard_link(QFile::encodeName(precious).toStdString(),
                                              QFile::encodeName(name).toStdString(), error);
            QVERIFY2(!error, error.message().c_str());
        }
        {
            QFile file;
            const Status opened = open_plain_file(file, name, static_cast<PlainOpen>(mode));
            QCOMPARE(opened.ok(), opens);
            if (opened.ok() && static_cast<PlainOpen>(mode) != PlainOpen::read) {
                // A file opened for reading and writing stands at its start, and "new" would
                // overwrite "kee". Going to the end first is what makes "keep menew". The file
                // closes with this scope, before it is read back.
                QVERIFY(file.seek(file.size()));
                QCOMPARE(file.write("new"), qint64(3));
            }
        }
        // One value serves both checks: in this table the name is missing afterwards exactly when
        // the open was refused.
        QCOMPARE(QFile::exists(name), opens);
        if (opens) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), holds);
        }
        if (linked) {
            // Removing the name took away one link, not the bytes. The other file must still read
            // as it was, whichever mode was used.
            QFile file(precious);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("keep me"));
            // A second look at the same name finds one link now, and leaves it.
            QVERIFY(!remove_planted_link(precious));
            QVERIFY(QFile::exists(precious));
        }
    }

    void header_matching() {
        QByteArray name, value;
        // The line comes with its CR LF, as received. Blanks around the value are dropped, the one
        // inside the quotes stays, and the name keeps its case, since find_header() is what
        // ignores case.
        QVERIFY(split_header_line("ETag:   \"x y\" \r\n", &name, &value));
        QCOMPARE(name, QByteArray("ETag"));
        QCOMPARE(value, QByteArray("\"x y\""));
        QVERIFY(!split_header_line("no colon here\r\n", &name, &value));
        // The name is found in any case, and of two equal names the first one counts: 10, not 20.
        const HeaderList list =
            headers({{"content-length", "10"}, {"Content-Length", "20"}, {"ETAG", "\"a\""}});
        QCOMPARE(find_header(list, "Content-Length"), std::optional<QByteArray>("10"));
        QCOMPARE(find_header(list, "etag"), std::optional<QByteArray>("\"a\""));
        QCOMPARE(find_header(list, "Content-Range"), std::nullopt);
    }

    // Only digits are accepted, with no sign, prefix or blank. Because of that -1 can stand for
    // "refused": no accepted text can give a negative number.
    void decimal_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("expected"); // -1: refused
        QTest::newRow("zero") << QByteArray("0") << qint64(0);
        QTest::newRow("large") << QByteArray("1073741824") << qint64(1073741824);
        // The largest qint64. The next row is greater by one and must be refused, not wrapped
        // round to a negative size.
        QTest::newRow("max") << QByteArray("9223372036854775807") << qint64(9223372036854775807);
        QTest::newRow("overflow") << QByteArray("9223372036854775808") << qint64(-1);
        QTest::newRow("star") << QByteArray("*") << qint64(-1);
        QTest::newRow("sign") << QByteArray("+5") << qint64(-1);
        QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
        QTest::newRow("hex") << QByteArray("0x10") << qint64(-1);
        QTest::newRow("empty") << QByteArray("") << qint64(-1);
    }
    void decimal() {
        QFETCH(QByteArray, text);
        QFETCH(qint64, expected);
        QCOMPARE(parse_decimal(text).value_or(-1), expected);
    }

    // The rows give a status, the headers and the range that was asked. "restart" says that the
    // body starts at byte 0 whatever was asked; a total of 0 means that the size is unknown. For a
    // refused head only "ok" and the message are checked, so the other cells of those rows have no
    // effect.
    void response_head_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<HeaderList>("head");
        QTest::addColumn<qint64>("downloaded"); // the asked range's first byte
        QTest::addColumn<qint64>("asked_last"); // and its last
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("restart");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<OptionalText>("etag");
        QTest::addColumn<QString>("error"); // part of a refusal's message ("": not checked)
        const OptionalText none;
        const QString other_range = u"el servidor envió otro tramo"_s;
        const qint64 max = std::numeric_limits<qint64>::max();
        QTest::newRow("206 first segment")
            << 206 << headers({{"Content-Range", "bytes 0-26214399/62914560"}, {"ETag", "\"e\""}})
            << qint64(0) << qint64(26214399) << true << false << qint64(62914560)
            << OptionalText(QStringLiteral("\"e\"")) << QString();
        // The second header, "bytes 0-0/1", would be refused for its start and its end. That the
        // row passes shows that the first one was used, whatever its case.
        QTest::newRow("206 lower-case names, first wins")
            << 206 << headers({{"content-range", "bytes 100-199/1000"}, {"Content-Range", "bytes 0-0/1"}})
            << qint64(100) << qint64(199) << true << false << qint64(1000) << none << QString();
        // HTTP allows "*" for a size the server does not know, but a part of a package of unknown
        // size is refused here.
        QTest::newRow("206 total star")
            << 206 << headers({{"Content-Range", "bytes 0-9/*"}}) << qint64(0) << qint64(9) << false << false
            << qint64(0) << none << u"tamaño total no válido"_s;
        QTest::newRow("206 total junk")
            << 206 << headers({{"Content-Range", "bytes 0-9/12a"}}) << qint64(0) << qint64(9) << false
            << false << qint64(0) << none << u"tamaño total no válido"_s;
        QTest::newRow("206 wrong start")
            << 206 << headers({{"Content-Range", "bytes 0-99/1000"}}) << qint64(100) << qint64(199) << false
            << false << qint64(0) << none << u"se pidió desde el byte 100"_s;
        // Without the unit "bytes" the numbers are not read at all, although 0-99 would fit what
        // was asked.
        QTest::newRow("206 unparsable start")
            << 206 << headers({{"Content-Range", "0-99/1000"}}) << qint64(0) << qint64(99) << false << false
            << qint64(0) << none << other_range;
        // With no total in the header, the size is the start plus the body's length: 100 + 50 =
        // 150. The range then ends at byte 149, the package's last, so it is accepted though 199
        // was asked.
        QTest::newRow("206 no slash: length")
            << 206 << headers({{"Content-Range", "bytes 100-149"}, {"Content-Length", "50"}}) << qint64(100)
            << qint64(199) << true << false << qint64(150) << none << QString();
        QTest::newRow("206 without Content-Range: a failed attempt")
            << 206 << headers({{"Content-Length", "50"}}) << qint64(100) << qint64(149) << false << false
            << qint64(0) << none << u"sin Content-Range"_s;
        // The range looks right, but an empty body would bring the transfer no further. Accepting
        // it could repeat the same request without end.
        QTest::newRow("206 adds nothing")
            << 206 << headers({{"Content-Range", "bytes 100-199/1000"}, {"Content-Length", "0"}})
            << qint64(100) << qint64(199) << false << false << qint64(0) << none << u"sin datos nuevos"_s;
        QTest::newRow("206 without sizes") << 206 << HeaderList() << qint64(100) << qint64(199) << false
                                           << false << qint64(0) << none << QString();
        QTest::newRow("206 bad length")
            << 206 << headers({{"Content-Range", "bytes 0-4"}, {"Content-Length", "5x"}}) << qint64(0)
            << qint64(4) << false << false << qint64(0) << none << u"Content-Length no válido"_s;
        // The server ignored the range and sends everything. That is accepted, with a restart:
        // writing this body at byte 100 would put the package's first bytes in its middle.
        QTest::newRow("200 whole") << 200 << headers({{"Content-Length", "1000"}, {"ETag", "\"n\""}})
                                   << qint64(100) << qint64(199) << true << true << qint64(1000)
                                   << OptionalText(QStringLiteral("\"n\"")) << QString();
        // A whole body without a length is still usable; only the size stays unknown.
        QTest::newRow("200 no length") << 200 << HeaderList() << qint64(100) << qint64(199) << true << true
                                       << qint64(0) << none << QString();
        QTest::newRow("200 length 0") << 200 << headers({{"Content-Length", "0"}}) << qint64(0) << qint64(9)
                                      << false << true << qint64(0) << none << QString();
        QTest::newRow("200 bad length") << 200 << headers({{"Content-Length", "-1"}}) << qint64(0)
                                        << qint64(9) << false << true << qint64(0) << none << QString();
        // A page in place of a package, as a login or error page would be. It must be refused
        // before its bytes replace anything held.
        QTest::newRow("200 login page")
            << 200 << headers({{"Content-Type", "text/html; charset=utf-8"}, {"Content-Length", "80"}})
            << qint64(52428800) << qint64(78643199) << false << true << qint64(0) << none << QString();
        QTest::newRow("200 login page, upper case")
            << 200 << headers({{"Content-Type", "TEXT/HTML"}}) << qint64(0) << qint64(9) << false << true
            << qint64(0) << none << QString();
        // The type matters only for a whole body. Here the Content-Range already fits the request,
        // so the head is accepted.
        QTest::newRow("206 html still a range")
            << 206 << headers({{"Content-Type", "text/html"}, {"Content-Range", "bytes 0-9/10"}}) << qint64(0)
            << qint64(9) << true << false << qint64(10) << none << QString();
        // An empty ETag counts as none, as it does in the resume record.
        QTest::newRow("203 counts as 200")
            << 203 << headers({{"Content-Length", "7"}, {"ETag", ""}}) << qint64(0) << qint64(9) << true
            << true << qint64(7) << none << QString();

        // Where the range ends: at the asked end, or at the package's last byte.
        const auto ranged = [](const char* range) { return headers({{"Content-Range", range}}); };
        QTest::newRow("206 end: exactly as asked")
            << 206 << ranged("bytes 26214400-52428799/62914560") << qint64(26214400) << qint64(52428799)
            << true << false << qint64(62914560) << none << QString();
        // The package has more bytes after 26214499, so this answer leaves a hole in the asked
        // range. The message names what was asked, which helps to tell it from a wrong start.
        QTest::newRow("206 end: short of the asked end")
            << 206 << ranged("bytes 26214400-26214499/62914560") << qint64(26214400) << qint64(52428799)
            << false << false << qint64(0) << none << u"se pidió 26214400-52428799"_s;
        // Just one byte too many, but that byte belongs to the next segment, which another request
        // may be writing.
        QTest::newRow("206 end: past the asked end")
            << 206 << ranged("bytes 0-26214400/62914560") << qint64(0) << qint64(26214399) << false << false
            << qint64(0) << none << u"se pidió 0-26214399"_s;
        // The asked end lay past the package. Ending at its last byte, 62914559, is the most a
        // server can send, so it is no short answer.
        QTest::newRow("206 end: the package's last byte, asked past it")
            << 206 << ranged("bytes 52428800-62914559/62914560") << qint64(52428800) << qint64(78643199)
            << true << false << qint64(62914560) << none << QString();
        // The server sends everything from the start on. The end is past the asked one but is the
        // package's last byte, so the body is well defined and may be read on.
        QTest::newRow("206 end: the package's last byte, asked before it")
            << 206 << ranged("bytes 0-62914559/62914560") << qint64(0) << qint64(26214399) << true << false
            << qint64(62914560) << none << QString();
        // The end is just what was asked, but a package of 1000 bytes has no byte 26214399. The
        // header contradicts itself and neither number can be relied on.
        QTest::newRow("206 end: the asked end, past the package's last byte")
            << 206 << ranged("bytes 0-26214399/1000") << qint64(0) << qint64(26214399) << false << false
            << qint64(0) << none << other_range;
        QTest::newRow("206 end: before its start")
            << 206 << ranged("bytes 100-50/1000") << qint64(100) << qint64(50) << false << false << qint64(0)
            << none << other_range;
        QTest::newRow("206 end: missing") << 206 << ranged("bytes 100-/1000") << qint64(100) << qint64(199)
                                          << false << false << qint64(0) << none << other_range;
        QTest::newRow("206 end: junk") << 206 << ranged("bytes 100-19x/1000") << qint64(100) << qint64(199)
                                       << false << false << qint64(0) << none << other_range;
        // 100 + 80 makes a size of 180 and a last byte of 179, but the header says 149. The end
        // equals the asked one and is refused all the same, because the two headers disagree.
        QTest::newRow("206 no slash: end before the length's end")
            << 206 << headers({{"Content-Range", "bytes 100-149"}, {"Content-Length", "80"}}) << qint64(100)
            << qint64(149) << false << false << qint64(0) << none << other_range;
        // The other way round: 100 + 50 gives a last byte of 149, and the header claims 199.
        QTest::newRow("206 no slash: end past the length's end")
            << 206 << headers({{"Content-Range", "bytes 100-199"}, {"Content-Length", "50"}}) << qint64(100)
            << qint64(199) << false << false << qint64(0) << none << other_range;

        // Offsets and lengths near the largest number: refused, never wrapped round.
        QTest::newRow("206 no slash: length past the largest offset")
            << 206 << headers({{"Content-Range", "bytes 100-199"}, {"Content-Length", "9223372036854775800"}})
            << qint64(100) << qint64(199) << false << false << qint64(0) << none << u"fuera de rango"_s;
        // 1 plus the largest qint64 does not fit. The sum has to be checked before it is made, as
        // a signed overflow is undefined.
        QTest::newRow("206 no slash: the largest length from byte 1")
            << 206
            << headers({{"Content-Range", "bytes 1-9223372036854775807"},
                        {"Content-Length", "9223372036854775807"}})
            << qint64(1) << max << false << false << qint64(0) << none << u"fuera de rango"_s;
        // From byte 0 the same length just fits: the size is the largest qint64 and the last byte
        // is one less, as the header says.
        QTest::newRow("206 no slash: the largest length from byte 0")
            << 206
            << headers({{"Content-Range", "bytes 0-9223372036854775806"},
                        {"Content-Length", "9223372036854775807"}})
            << qint64(0) << qint64(26214399) << true << false << max << none << QString();
        QTest::newRow("206 the largest total")
            << 206 << ranged("bytes 0-26214399/9223372036854775807") << qint64(0) << qint64(26214399) << true
            << false << max << none << QString();
        // The end is one more than a qint64 holds, so it does not parse and the range is refused,
        // even though the total after the slash is readable.
        QTest::newRow("206 end past the largest offset")
            << 206 << ranged("bytes 0-9223372036854775808/9223372036854775807") << qint64(0) << max << false
            << false << qint64(0) << none << other_range;
        QTest::newRow("200 the largest length")
            << 200 << headers({{"Content-Length", "9223372036854775807"}}) << qint64(5000) << qint64(26219399)
            << true << true << max << none << QString();

        // A tag goes back to the server in If-Range: one that would break the request's lines is
        // no tag at all, as the resume record's reader has it.
        const auto tagged = [](int code, const QByteArray& tag) {
            // Both statuses share these headers. A 200 has no Content-Range, which stands first
            // and is removed again below. The tag is appended as a QByteArray so that a NUL in it
            // survives.
            HeaderList list = headers({{"Content-Range", "bytes 0-9/10"}, {"Content-Length", "10"}});
            list.append({QByteArray("ETag"), tag});
            if (code == 200)
                list.removeFirst();
            return list;
        };
        QTest::newRow("tag with a bare CR: none")
            << 206 << tagged(206, "\"x\"\rX-Injected: yes") << qint64(0) << qint64(9) << true << false
            << qint64(10) << none << QString();
        QTest::newRow("tag with LF: none") << 200 << tagged(200, "\"x\"\nX-Injected: yes") << qint64(0)
                                           << qint64(9) << true << true << qint64(10) << none << QString();
        // The length 5 is given because the literal holds a NUL; without it the tag would end
        // after "x.
        QTest::newRow("tag with NUL: none") << 206 << tagged(206, QByteArray("\"x\0y\"", 5)) << qint64(0)
                                            << qint64(9) << true << false << qint64(10) << none << QString();
        QTest::newRow("tag with a tab: none") << 206 << tagged(206, "\"x\ty\"") << qint64(0) << qint64(9)
                                              << true << false << qint64(10) << none << QString();
        QTest::newRow("tag with DEL: none") << 206 << tagged(206, "\"x\x7fy\"") << qint64(0) << qint64(9)
                                            << true << false << qint64(10) << none << QString();
        QTest::newRow("tag with a unit separator: none")
            << 206 << tagged(206, "W/\"x\x1f\"") << qint64(0) << qint64(9) << true << false << qint64(10)
            << none << QString();
        // The header's bytes are read as Latin-1, so 0xe9 becomes U+00E9. The request writer turns
        // it back into the same single byte.
        QTest::newRow("tag beyond ASCII kept")
            << 206 << tagged(206, "\"\xe9\"") << qint64(0) << qint64(9) << true << false << qint64(10)
            << OptionalText(u"\"\u00e9\""_s) << QString();
    }
    void response_head() {
        QFETCH(int, status);
        QFETCH(HeaderList, head);
        QFETCH(qint64, downloaded);
        QFETCH(qint64, asked_last);
        QFETCH(bool, ok);
        QFETCH(bool, restart);
        QFETCH(qint64, total);
        QFETCH(OptionalText, etag);
        QFETCH(QString, error);
        const Result<HeadDecision> decision =
            interpret_head(status, head, RequestedRange{downloaded, asked_last});
        QCOMPARE(decision.ok(), ok);
        if (!decision.ok()) {
            QVERIFY(!decision.failure().message.isEmpty());
            // An empty "error" is contained in any message, so those rows only check that there is
            // a message.
            QVERIFY2(decision.failure().message.contains(error), qPrintable(decision.failure().message));
            return; // a refused head decides nothing more
        }
        QCOMPARE(decision->restart, restart);
        QCOMPARE(decision->total_bytes, total);
        QCOMPARE(decision->etag, etag);
    }

    // Both ends of a Range header are included, so a segment from "downloaded" ends at downloaded
    // + 26214400 - 1, or at the last byte if that comes first. A total of 0 means the size is
    // unknown, and nothing is lowered.
    void ranges_data() {
        QTest::addColumn<qint64>("downloaded");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QByteArray>("expected");
        const qint64 seg = 26214400;
        QTest::newRow("first request") << qint64(0) << qint64(0) << QByteArray("bytes=0-26214399");
        QTest::newRow("second") << seg << qint64(62914560) << QByteArray("bytes=26214400-52428799");
        QTest::newRow("last, lowered to total")
            << 2 * seg << qint64(62914560) << QByteArray("bytes=52428800-62914559");
        // 123 + 26214400 - 1 = 26214522.
        QTest::newRow("resumed, total unknown")
            << qint64(123) << qint64(0) << QByteArray("bytes=123-26214522");
        // The last byte has the number 99. A single byte is written with equal ends; 99-100 would
        // ask past the package.
        QTest::newRow("one byte left") << qint64(99) << qint64(100) << QByteArray("bytes=99-99");
        // Only 7 more fit above this start, so adding a segment would overflow. The end stays at
        // the largest qint64.
        QTest::newRow("start near the largest offset: the end stops there")
            << qint64(9223372036854775800) << qint64(0)
            << QByteArray("bytes=9223372036854775800-9223372036854775807");
    }
    void ranges() {
        QFETCH(qint64, downloaded);
        QFETCH(qint64, total);
        QFETCH(QByteArray, expected);
        QCOMPARE(range_header_value(downloaded, segment_end(downloaded, total, 26214400)), expected);
    }

    // If-Range asks for the part only if the package is unchanged, and HTTP accepts nothing but a
    // strong tag there. A tag that cannot be sent is left out and the request goes without the
    // line; the tag is not repaired.
    void request_lines_data() {
        QTest::addColumn<OptionalText>("etag");
        QTest::addColumn<QString>("if_range"); // "": none sent
        QTest::newRow("no tag") << OptionalText() << QString();
        QTest::newRow("strong tag") << OptionalText(u"\"a-1\""_s) << u"If-Range: \"a-1\""_s;
        QTest::newRow("weak tag never in If-Range") << OptionalText(u"W/\"a-1\""_s) << QString();
        QTest::newRow("empty tag") << OptionalText(u""_s) << QString();
        QTest::newRow("tag with CR LF never sent")
            << OptionalText(u"\"x\"\r\nX-Injected: yes"_s) << QString();
        QTest::newRow("tag with a bare CR never sent")
            << OptionalText(u"\"x\"\rX-Injected: yes"_s) << QString();
        QTest::newRow("tag with NUL never sent")
            << OptionalText(QString(u"\"x"_s + QChar(0) + u"\""_s)) << QString();
        QTest::newRow("tag with DEL never sent") << OptionalText(u"\"x\u007f\""_s) << QString();
        // The character is one byte in Latin-1, 0xe9, and would be two in UTF-8. The server
        // compares bytes, so it must get back what it sent.
        QTest::newRow("tag beyond ASCII sent as Latin-1")
            << OptionalText(u"\"\u00e9\""_s) << QString::fromLatin1("If-Range: \"\xe9\"");
    }
    void request_lines() {
        QFETCH(OptionalText, etag);
        QFETCH(QString, if_range);
        const QList<QByteArray> lines = request_headers(5, 9, etag);
        // The list is compared as a whole, so a header added, dropped or moved changes the result.
        // If-Range, when there is one, comes right after Range.
        QList<QByteArray> expected{"User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                                   "(KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
                                   "Range: bytes=5-9"};
        if (!if_range.isEmpty())
            expected << if_range.toLatin1();
        // "identity" asks for the package's own bytes. The offsets in the ranges and the sizes
        // count those, and a compressed body would not fit them.
        expected << "Accept-Encoding: identity"
                 << "Connection: close";
        QCOMPARE(lines, expected);
    }

    // Three signatures may begin a ZIP file: a local file header, the end record that is all an
    // empty archive consists of, and the marker of a split archive. A central directory has its
    // own signature but follows the files, so it is no beginning.
    void zip_start_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("zip");
        QTest::newRow("local header") << QByteArray("PK\x03\x04rest", 8) << true;
        QTest::newRow("empty archive") << QByteArray("PK\x05\x06", 4) << true;
        QTest::newRow("spanning marker") << QByteArray("PK\x07\x08PK", 6) << true;
        QTest::newRow("html page") << QByteArray("<!DOCTYPE html>") << false;
        QTest::newRow("central directory first") << QByteArray("PK\x01\x02", 4) << false;
        // Three bytes of a right signature are not enough: the check needs four and must not read
        // past the size it is given.
        QTest::newRow("too short") << QByteArray("PK\x03") << false;
        QTest::newRow("nothing") << QByteArray() << false;
    }
    void zip_start() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, zip);
        QCOMPARE(can_begin_zip(bytes.constData(), bytes.size()), zip);
    }

    void retry_after_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("ms"); // -1: does not parse
        QTest::newRow("seconds") << QByteArray("3") << qint64(3000);
        QTest::newRow("blanks") << QByteArray(" 120 ") << qint64(120000);
        QTest::newRow("zero") << QByteArray("0") << qint64(0);
        // Seven seconds after the fixed "now" of the test, so 7000 ms.
        QTest::newRow("date ahead") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT") << qint64(7000);
        // A moment already past means no wait. It gives 0 and not a negative time, and differs
        // from text that does not parse.
        QTest::newRow("date past") << QByteArray("Sun, 06 Nov 1994 08:49:00 GMT") << qint64(0);
        QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
        QTest::newRow("junk") << QByteArray("soon") << qint64(-1);
        QTest::newRow("empty") << QByteArray() << qint64(-1);
    }
    void retry_after() {
        QFETCH(QByteArray, value);
        QFETCH(qint64, ms);
        // The time is handed in and not read from the clock, so the rows with dates give the same
        // result on any day.
        const QDateTime now(QDate(1994, 11, 6), QTime(8, 49, 30), Qt::UTC);
        QCOMPARE(retry_after_ms(value, now).value_or(-1), ms);
    }

    void percent_data() {
        QTest::addColumn<qint64>("downloaded");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("expected");
        // As a double, 0.29 * 100 is slightly below 29, and cutting off the fraction gives 28. The
        // row fixes this; rounding or integer arithmetic would give 29.
        QTest::newRow("0.29 truncates to 28") << qint64(29) << qint64(100) << 28;
        QTest::newRow("0.57 truncates to 56") << qint64(57) << qint64(100) << 56;
        QTest::newRow("half") << qint64(1) << qint64(2) << 50;
        QTest::newRow("almost all") << qint64(999) << qint64(1000) << 99;
        // 99 is the most this function returns, even with every byte there.
        QTest::newRow("all, capped") << qint64(100) << qint64(100) << 99;
        QTest::newRow("past the end, capped") << qint64(150) << qint64(100) << 99;
        QTest::newRow("nothing") << qint64(0) << qint64(100) << 0;
    }
    void percent() {
        QFETCH(qint64, downloaded);
        QFETCH(qint64, total);
        QFETCH(int, expected);
        QCOMPARE(progress_percent(downloaded, total), expected);
    }

    void eta_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");
        // Two minutes leave 5.7 s, and the fraction is cut off, not rounded.
        QTest::newRow("125.7 s") << 125.7 << QStringLiteral("2 min 5 seg");
        QTest::newRow("60 s") << 60.0 << QStringLiteral("1 min 0 seg");
        // Rounding would give 60 seconds or a full minute; cutting off keeps 59.
        QTest::newRow("59.99 s") << 59.99 << QStringLiteral("59 seg");
        QTest::newRow("zero") << 0.0 << QStringLiteral("0 seg");
        // There is no unit above minutes: 7325 s are 122 * 60 + 5.
        QTest::newRow("hours") << 7325.2 << QStringLiteral("122 min 5 seg");
    }
    void eta() {
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        QCOMPARE(eta_text(seconds), expected);
    }

    void fixed_formatting_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("expected");
        // 0.25 and 0.75 are exact in binary, so they are true ties, and a tie goes to the even
        // digit: 0.2 and 0.8.
        QTest::newRow("tie to even, down") << 0.25 << 1 << QStringLiteral("0.2");
        QTest::newRow("tie to even, up") << 0.75 << 1 << QStringLiteral("0.8");
        // The nearest double to 2.675 is slightly smaller, so this is no tie and goes down to
        // 2.67. Multiplying by 100 before rounding could lose that difference.
        QTest::newRow("binary below tie") << 2.675 << 2 << QStringLiteral("2.67");
        QTest::newRow("25 MiB") << 25.0 << 1 << QStringLiteral("25.0");
        QTest::newRow("no grouping") << 12345.678 << 2 << QStringLiteral("12345.68");
        QTest::newRow("zero") << 0.0 << 2 << QStringLiteral("0.00");
    }
    void fixed_formatting() {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, expected);
        QCOMPARE(format_fixed(value, decimals), expected);
    }

    void progress_meter() {
        const qint64 MB = 1048576;
        // The meter starts at time 100.0 with 10 MB already there from an earlier run. Speeds
        // count from these, so resumed bytes do not appear as received now. The calls below build
        // on each other and must stay in order.
        ProgressMeter meter(100.0, 10 * MB);
        // Inside 0.3 s: nothing.
        QVERIFY(!meter.on_block(100.29, 11 * MB, 100 * MB, 100.0));
        // 2 MB in 0.5 s: 4 MB/s, 88 MB left: 22 s.
        auto report = meter.on_block(100.5, 12 * MB, 100 * MB, 100.0);
        QVERIFY(report);
        QCOMPARE(report->percent, 12);
        QCOMPARE(report->downloaded_mb, 12.0);
        QCOMPARE(report->total_mb, 100.0);
        QCOMPARE(report->speed_mbs, 4.0);
        QCOMPARE(report->eta_str, QStringLiteral("22 seg"));
        // The next interval runs from the last report.
        QVERIFY(!meter.on_block(100.7, 13 * MB, 100 * MB, 100.0));
        // The silent block at 100.7 did not move the starting point: 1 MB since the report at
        // 100.5 took 1 s. Had it done so, the speed would be 0. 87 MB left at 1 MB/s are 1 min 27
        // s.
        report = meter.on_block(101.5, 13 * MB, 100 * MB, 100.0);
        QVERIFY(report);
        QCOMPARE(report->speed_mbs, 1.0);
        QCOMPARE(report->eta_str, QStringLiteral("1 min 27 seg"));
        // A restart from byte 0 never gives a negative speed.
        meter.restart_from_zero();
        // The byte count starts again at 0 while the time still runs from the last report, 101.5:
        // 2 MB in 1 s. Against the old 13 MB the difference would be -11.
        report = meter.on_block(102.5, 2 * MB, 50 * MB, 50.0);
        QVERIFY(report);
        QCOMPARE(report->speed_mbs, 2.0);
        // No bytes: speed 0, remaining time 0.
        report = meter.on_block(103.0, 2 * MB, 50 * MB, 50.0);
        // Nothing arrived in the last half second. The remaining time cannot be divided by a speed
        // of 0, so it is shown as 0.
        QCOMPARE(report->speed_mbs, 0.0);
        QCOMPARE(report->eta_str, QStringLiteral("0 seg"));
        // Size unknown.
        report = meter.on_block(104.0, 3 * MB, 0, 0.0);
        // Without a size there is neither a share nor a remaining time: the percentage stays 0 and
        // a text takes the place of the time.
        QCOMPARE(report->percent, 0);
        QCOMPARE(report->eta_str, QStringLiteral("Calculando..."));
    }

    void redirects_data() {
        QTest::addColumn<QStringList>("locations");
        QTest::addColumn<int>("refused_at"); // index of the first refused location, -1: all followed
        QTest::addColumn<QString>("last_url");
        QStringList ten;
        for (int i = 1; i <= 10; ++i)
            ten << QStringLiteral("/r%1").arg(i);
        QTest::newRow("relative chain") << QStringList{u"/a"_s, u"b"_s, u"https://other.example:8443/c"_s}
                                        << -1 << QStringLiteral("https://other.example:8443/c");
        QTest::newRow("ten different") << ten << -1 << QStringLiteral("https://h.example/r10");
        // Index 10 is the eleventh location. Ten new addresses are followed, one more is refused
        // even though none repeats.
        QTest::newRow("eleventh different") << (QStringList(ten) << u"/r11"_s) << 10 << QString();
        QTest::newRow("four visits") << QStringList{u"/loop"_s, u"/loop"_s, u"/loop"_s, u"/loop"_s} << -1
                                     << QStringLiteral("https://h.example/loop");
        // The same address may be visited four times. This limit stops a loop well before ten
        // redirects are reached.
        QTest::newRow("fifth visit") << QStringList{u"/loop"_s, u"/loop"_s, u"/loop"_s, u"/loop"_s,
                                                    u"/loop"_s}
                                     << 4 << QString();
        // The first request counts as a visit to /p. The locations at index 1, 3 and 5 are its
        // second to fourth visits, and index 7 would be the fifth. /a has only been visited four
        // times by then.
        QTest::newRow("back to start counts the first request")
            << QStringList{u"/a"_s, u"/p"_s, u"/a"_s, u"/p"_s, u"/a"_s, u"/p"_s, u"/a"_s, u"/p"_s} << 7
            << QString();
        // The transfer began with https, and a redirect may not take it to another scheme.
        QTest::newRow("to http") << QStringList{u"http://h.example/p"_s} << 0 << QString();
        QTest::newRow("to ftp") << QStringList{u"ftp://h.example/p"_s} << 0 << QString();
        QTest::newRow("no location") << QStringList{u""_s} << 0 << QString();
        QTest::newRow("scheme case") << QStringList{u"HTTPS://h.example/x"_s} << -1
                                     << QStringLiteral("https://h.example/x");
    }
    void redirects() {
        QFETCH(QStringList, locations);
        QFETCH(int, refused_at);
        QFETCH(QString, last_url);
        RedirectTracker tracker(QStringLiteral("https://h.example/p"));
        QString followed;
        for (int i = 0; i < locations.size(); ++i) {
            const Result<QString> step = tracker.follow(locations.at(i).toUtf8());
            // Each location before the refused one must be followed, and that one must fail. A
            // refusal ends the row, so locations after it would not be looked at.
            QCOMPARE(step.ok(), i != refused_at);
            if (!step.ok()) {
                QVERIFY(!step.failure().message.isEmpty());
                return;
            }
            followed = *step;
        }
        QCOMPARE(refused_at, -1);
        QCOMPARE(followed, last_url);
        // 304 and 300 are in the 3xx group but are not followed: 304 says that nothing changed,
        // and 300 offers a choice.
        QVERIFY(is_redirect_status(308) && is_redirect_status(301) && !is_redirect_status(304) &&
                !is_redirect_status(300));
    }

    // The environment comes first, then the system's settings. "proxy" is what to use, empty for a
    // direct connection; "no_proxy" is passed on only together with a proxy from the environment.
    void proxy_choice_data() {
        QTest::addColumn<QStringList>("environment"); // NAME=value
        QTest::addColumn<bool>("system");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QString>("no_proxy");
        QTest::newRow("nothing") << QStringList{} << false << u"h.example"_s << u""_s << u""_s;
        QTest::newRow("lower case") << QStringList{u"https_proxy=http://p:1"_s} << false << u"h.example"_s
                                    << u"http://p:1"_s << u""_s;
        QTest::newRow("upper case") << QStringList{u"HTTPS_PROXY=http://P:2"_s} << false << u"h.example"_s
                                    << u"http://P:2"_s << u""_s;
        QTest::newRow("lower first") << QStringList{u"https_proxy=http://p:1"_s, u"HTTPS_PROXY=http://P:2"_s}
                                     << false << u"h.example"_s << u"http://p:1"_s << u""_s;
        QTest::newRow("no_proxy lower first")
            << QStringList{u"https_proxy=http://p:1"_s, u"no_proxy=a.example"_s, u"NO_PROXY=b.example"_s}
            << false << u"h.example"_s << u"http://p:1"_s << u"a.example"_s;
        QTest::newRow("http_proxy and all_proxy are not for https")
            << QStringList{u"http_proxy=http://p:1"_s, u"all_proxy=http://p:2"_s} << false << u"h.example"_s
            << u""_s << u""_s;
        QTest::newRow("environment wins over system")
            << QStringList{u"https_proxy=http://p:1"_s} << true << u"h.example"_s << u"http://p:1"_s << u""_s;
        QTest::newRow("system proxy")
            << QStringList{} << true << u"h.example"_s << u"http://sys:8080"_s << u""_s;
        // The host matches "*.corp.example" in the bypass list built below, so the system's proxy
        // is not used.
        QTest::newRow("system bypass") << QStringList{} << true << u"www.corp.example"_s << u""_s << u""_s;
        // Only https_proxy makes the environment decide. With no_proxy alone the system's settings
        // count, and its exception is not applied to them although it names this very host.
        QTest::newRow("system, no_proxy alone is not a proxy")
            << QStringList{u"no_proxy=h.example"_s} << true << u"h.example"_s << u"http://sys:8080"_s
            << u""_s;
    }
    void proxy_choice() {
        QFETCH(QStringList, environment);
        QFETCH(bool, system);
        QFETCH(QString, host);
        QFETCH(QString, proxy);
        QFETCH(QString, no_proxy);
        QMap<QString, QString> env;
        // The name ends at the first "="; the second call takes everything after it, so a value
        // may contain more of them.
        for (const QString& entry : environment)
            env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        // A variable that is not set reads as an empty string. The map is captured by reference
        // and has to outlive the lookup.
        const EnvironmentLookup lookup = [&env](const char* name) {
            return env.value(QString::fromLatin1(name));
        };
        // Empty means that the system gave no settings, which is not the same as settings with
        // empty lists.
        std::optional<SystemProxySettings> settings;
        if (system)
            settings = SystemProxySettings{true, QStringLiteral("http=h:1;https=sys:8080"),
                                           QStringLiteral("*.corp.example;<local>")};
        const ProxyChoice choice = choose_proxy(lookup, settings, host, 443);
        QCOMPARE(choice.proxy, proxy);
        QCOMPARE(choice.no_proxy, no_proxy);
    }

    void proxy_server_list_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("expected");
        // These cells are plain literals: QTest turns a C string into a QString by itself when the
        // column asks for one.
        QTest::newRow("one for all") << "proxy.corp:8080"
                                     << "http://proxy.corp:8080";
        QTest::newRow("per protocol") << "http=h:80;https=s:8443;ftp=f:21"
                                      << "http://s:8443";
        QTest::newRow("per protocol, case") << "HTTPS=s:1"
                                            << "http://s:1";
        // An entry for http is not used in place of the missing one for https, so the result is a
        // direct connection.
        QTest::newRow("per protocol without https") << "http=h:80;ftp=f:21"
                                                    << "";
        QTest::newRow("with scheme") << "https=http://s:3128"
                                     << "http://s:3128";
        QTest::newRow("blank separated") << "http=h:80 https=s:2"
                                         << "http://s:2";
        QTest::newRow("empty") << ""
                               << "";
    }
    void proxy_server_list() {
        QFETCH(QString, server);
        QFETCH(QString, expected);
        QCOMPARE(https_proxy_from_server_list(server), expected);
    }

    // An entry must match the whole host, not a part of it. It may carry a scheme and a port,
    // which must then fit as well. Loopback hosts bypass the proxy without being listed.
    void proxy_bypass_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("bypass");
        QTest::newRow("empty list") << "h.example" << 443 << "" << false;
        QTest::newRow("exact") << "h.example" << 443 << "h.example" << true;
        QTest::newRow("case") << "H.Example" << 443 << "h.example" << true;
        QTest::newRow("suffix wildcard") << "a.b.corp.example" << 443 << "*.corp.example" << true;
        // The dot belongs to the pattern, so the bare domain is not covered and needs an entry of
        // its own.
        QTest::newRow("wildcard needs the dot") << "corp.example" << 443 << "*.corp.example" << false;
        QTest::newRow("prefix wildcard on an address") << "10.1.2.3" << 443 << "10.*" << true;
        QTest::newRow("middle wildcard") << "dl-7.cdn.example" << 443 << "dl-*.cdn.example" << true;
        QTest::newRow("not a substring match") << "xh.example" << 443 << "h.example" << false;
        // "<local>" covers names without a dot, not addresses of a local network.
        QTest::newRow("<local> plain name") << "intranet" << 443 << "<local>" << true;
        QTest::newRow("<local> dotted name") << "h.example" << 443 << "<local>" << false;
        QTest::newRow("second entry") << "h.example" << 443 << "a.example; h.example" << true;
        QTest::newRow("https scheme") << "h.example" << 443 << "https://h.example" << true;
        // The transfer uses https, so an entry limited to http does not apply.
        QTest::newRow("http scheme only") << "h.example" << 443 << "http://h.example" << false;
        QTest::newRow("port matches") << "h.example" << 8443 << "h.example:8443" << true;
        QTest::newRow("port differs") << "h.example" << 443 << "h.example:8443" << false;
        QTest::newRow("loopback implied") << "127.0.0.1" << 443 << "" << true;
        QTest::newRow("localhost implied") << "localhost" << 443 << "a.example" << true;
        // The entry takes the built-in exception away; after that the address would have to be
        // listed like any other host.
        QTest::newRow("<-loopback> removes it") << "127.0.0.1" << 443 << "<-loopback>" << false;
        QTest::newRow("any loopback address implied") << "127.10.200.3" << 443 << "" << true;
        // Only four parts of up to three digits are taken for an address. Other names beginning
        // with "127." are ordinary hosts and go through the proxy.
        QTest::newRow("three parts are not an address") << "127.0.1" << 443 << "" << false;
        QTest::newRow("a part of four digits") << "127.0.0.1000" << 443 << "" << false;
        QTest::newRow("question mark, one character") << "dl1.example" << 443 << "dl?.example" << true;
        QTest::newRow("question mark, not two") << "dl12.example" << 443 << "dl?.example" << false;
        QTest::newRow("wildcards both ends") << "a.cdn.example" << 443 << "*cdn*" << true;
        // The first ".example" in the host is not at its end. The matcher has to go back and let
        // the star take more, up to the second one; one that kept its first try would say no.
        QTest::newRow("star backtracks") << "a.b.example.example" << 443 << "*.example" << true;
        // Blanks and semicolons both separate, in any number. The empty entries between them must
        // not match anything.
        QTest::newRow("blank and semicolon runs")
            << "h.example" << 443 << " ;a.example ;; h.example; " << true;
        QTest::newRow("port with wildcard") << "h.example" << 8443 << "*.example:8443" << true;
    }
    void proxy_bypass() {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, list);
        QFETCH(bool, bypass);
        QCOMPARE(bypasses_proxy(host, port, list), bypass);
    }
};

// The rules need no window, so the test runs with a core application and without a display. The
// moc file follows because the class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTransferRules)
#include "tst_transfer_rules.moc"
