// The transfer's decisions without threads, sockets or a clock: the package's identity and the
// policy, played through tables of steps on made-up requests and times.
#include "installer/installer_texts.h"
#include "installer/transfer/transfer_policy.h"

#include <QMap>
#include <QTest>
#include <QTimeZone>

using namespace orvessa;
using namespace Qt::StringLiterals;

namespace {

// 25 MiB, the size of a whole range in these tables. The step strings spell out its multiples by
// hand (26214399 is SEG - 1, 52428799 is 2 * SEG - 1), so a change here has to be carried into
// every step and expected answer that quotes them.
constexpr qint64 SEG = 26214400;

// Plays a table's steps on a policy and a plan, and writes down what the policy answered.
//   at MS                       the clock, in ms from the start
//   start R FIRST LAST [wave] [blind]   a request of that range starts (asking)
//   head R / data R BYTES / tail R / stop R   its head, bytes, its last bytes, told to stop
//   total BYTES                 an answer gave the package's size
//   end R ok|fail|drop|416|cancel|503|429[:RETRY_AFTER]   its thread returned; the policy judges it
//   ended R ... / judge R       the same in two steps
//   failure                     a failure of the run's own (a side file that cannot be appended)
//   awaits R                    writes whether it waits for its judgement
//   may / limit / wake / abandoned R / restart / next   writes the answer (next: the range to ask)
//   rate R BYTES_PER_S / handover   a request's measured rate; which request hands its rest over
//   recent                      every request's latest block arrived now
//   await / confirm / ignores   after a restart; an answer confirmed it; the server ignores ranges
class Scenario {
public:
    // The argument is the highest number of requests the policy may keep in flight, six unless a
    // row sets another. Each Scenario has its own policy, plan and clock, so no row inherits
    // failures or limits from the one before it.
    explicit Scenario(int requests_in_flight = 6) : policy(settings(requests_in_flight)) {}

    // Steps run strictly in the order given, and the ones that ask nothing add nothing to the
    // answer. The first word picks the branch; the words after it are read by position and not
    // checked, so a step that is too short fails on the list index. Steps that name a request
    // expect an earlier start, as operator[] would otherwise make an empty one.
    QString play(const QStringList& steps) {
        QStringList said;
        for (const QString& step : steps) {
            const QStringList w = step.split(u' ');
            const QString& verb = w[0];
            // The time is absolute, counted from t0 and not from the step before: "at 100"
            // followed by "at 150" moves the clock by 50 ms.
            if (verb == u"at"_s)
                now = t0 + Millis(w[1].toLongLong());
            else if (verb == u"start"_s)
                start(w);
            else if (verb == u"head"_s) {
                // A head also counts as a sign of life, so last_data moves with it although no
                // byte of the body has come. A request that gets its head and then falls silent is
                // thus measured from the head.
                requests[w[1]].state = RequestState::receiving;
                requests[w[1]].answered = requests[w[1]].last_data = now;
                // The time from start to head is what the policy later prices a new connection by.
                // With a head at 450 ms, the hand-over rows below reckon with a setup of 3 * 450 =
                // 1350 ms.
                policy.answered_after(now - requests[w[1]].started);
                // Tells the policy that the server accepted a request. Refusals in a first wave
                // wait for this: once one request is let in, the others' refusals can be read as a
                // connection limit.
                policy.let_in();
            } else if (verb == u"data"_s) {
                RequestFacts& r = requests[w[1]];
                // Has to be tested before the bytes are added below, as a count of zero is what
                // marks the first block. first_data can lie well after the time of the head, and
                // one row depends on that difference.
                if (r.added == 0)
                    r.first_data = now;
                // The plan itself says where this request's bytes belong at this moment, so the
                // table need not. Bytes go to the plan and to the request's facts alike; the two
                // counts must stay in step, since the policy looks at both.
                plan.add(r.key, w[2].toLongLong(),
                         plan.writes_to_archive(r.key) ? WrittenTo::archive : WrittenTo::side_file);
                r.added += w[2].toLongLong();
                r.last_data = now;
            } else if (verb == u"tail"_s)
                requests[w[1]].in_tail = true;
            else if (verb == u"stop"_s)
                requests[w[1]].state = RequestState::stopping;
            else if (verb == u"total"_s)
                plan.set_total(w[1].toLongLong());
            else if (verb == u"end"_s) {
                // The outcome is joined again from all the words after the name, because a
                // Retry-After date contains spaces: "end a 503:Sun, 06 Nov 1994 08:49:44 GMT" was
                // split into eight words.
                ended(w[1], w.mid(2).join(u' '));
                said << judge(w[1]);
            } else if (verb == u"ended"_s)
                ended(w[1], w.mid(2).join(u' '));
            else if (verb == u"judge"_s)
                said << judge(w[1]);
            else if (verb == u"failure"_s)
                said << text(policy.count_failure(u"x"_s, now));
            else if (verb == u"awaits"_s)
                said << (policy.awaits_judgement(requests[w[1]], views()) ? u"waits"_s : u"judged"_s);
            else if (verb == u"may"_s)
                said << (policy.may_start(views(), plan, now) ? u"may"_s : u"may not"_s);
            else if (verb == u"recent"_s) {
                // Moves the time of the last block alone; the counts and rates stay as they were.
                // Without it, a jump from 450 to 5000 ms would leave every request looking silent
                // for 4.55 s when the hand-over is decided.
                for (RequestFacts& r : requests)
                    r.last_data = now;
            } else if (verb == u"rate"_s)
                requests[w[1]].rate = w[2].toDouble();
            else if (verb == u"handover"_s) {
                // Gives the policy the room left in a request's segment as the plan sees it. A
                // request whose segment the plan no longer holds has none, hence the 0 for a null
                // pointer.
                const auto room = [this](const RequestFacts& r) {
                    const Segment* segment = plan.find(r.key);
                    return segment ? segment->room() : 0;
                };
                // A decision only: neither the plan nor the request is changed here, so a table
                // can ask again after further steps.
                const auto handed = policy.hand_over(views(), plan, now, room);
                QString who;
                // The policy returns a pointer to one of the facts that views() handed it, and the
                // address leads back to the table's name for it. This holds because views() points
                // into this same map and nothing is inserted or removed in between.
                for (auto it = requests.cbegin(); it != requests.cend(); ++it)
                    who = handed && &it.value() == handed->request ? it.key() : who;
                // The position is an offset in the package, the first byte that the request gives
                // away. With "all of it" the request keeps nothing beyond what has already
                // arrived.
                said << (!handed ? u"no hand-over"_s
                                 : u"hand over %1 from %2%3"_s.arg(who).arg(handed->at).arg(
                                       handed->whole_rest ? u", all of it"_s : QString()));
            } else if (verb == u"next"_s) {
                // Asks for the range without beginning it, so the same question twice in a row
                // gets the same answer. The policy's window bounds how far ahead of the unfinished
                // start of the archive the plan may look.
                const std::optional<Segment> range = plan.next_range(SEG, policy.window());
                said << (range ? u"next %1-%2"_s.arg(range->start).arg(range->end) : u"next none"_s);
            } else if (verb == u"limit"_s)
                said << u"limit %1"_s.arg(policy.in_flight_limit());
            else if (verb == u"wake"_s) {
                // A wake 59 minutes or more ahead is written as none, so the tables need not know
                // which far-off time the policy picks when it has nothing to wait for. A nearer
                // one is written in ms from t0, the same scale as the "at" steps.
                const TimePoint wake = policy.next_wake(views(), now);
                said << (wake - now >= std::chrono::minutes(59)
                             ? u"wake none"_s
                             : u"wake %1"_s.arg(std::chrono::duration_cast<Millis>(wake - t0).count()));
            } else if (verb == u"abandoned"_s)
                said << (policy.is_abandoned(requests[w[1]], now) ? u"abandoned"_s : u"kept"_s);
            else if (verb == u"restart"_s)
                said << (policy.allow_restart() ? u"restart"_s : u"no restart"_s);
            else if (verb == u"await"_s)
                policy.await_confirmation();
            else if (verb == u"confirm"_s)
                policy.confirmed();
            else if (verb == u"ignores"_s)
                policy.ranges_ignored();
            else
                qFatal("unknown step %s", qPrintable(step));
        }
        // One line of text for the whole run: a row compares every answer and its order at once,
        // and a missing or additional answer shows up as a difference.
        return said.join(u"; "_s);
    }

    // A fixed wall clock for Retry-After dates.
    static QDateTime utc() { return QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), QTimeZone::utc()); }

private:
    // Everything but the number of requests keeps its default, so the waits in the expected texts
    // (2000 ms for one retry, 20000 ms at most) follow the defaults of TransferSettings and change
    // with them.
    static TransferSettings settings(int requests_in_flight) {
        TransferSettings s;
        s.requests_in_flight = requests_in_flight;
        return s;
    }

    // Begins the range in the plan first, since the key that the plan returns is what ties later
    // bytes and the end to this segment. last_data starts at the time of asking, so a request that
    // gets no answer at all is silent from its start. The words "wave" and "blind" may follow in
    // either order.
    void start(const QStringList& w) {
        RequestFacts r;
        r.range = Segment{w[2].toLongLong(), w[3].toLongLong(), 0, true};
        r.key = plan.begin(r.range);
        r.started = r.last_data = now;
        r.in_first_wave = w.contains(u"wave"_s);
        r.blind = w.contains(u"blind"_s);
        requests[w[1]] = r;
    }

    // Sets down how the thread returned without asking the policy. Keeping this apart from judge()
    // lets a table put other steps between the two, which is how the first wave is played: a
    // refusal is already in, yet its meaning depends on what the other requests do next.
    void ended(const QString& name, const QString& how) {
        RequestFacts& r = requests[name];
        r.state = RequestState::ended;
        GetResult& result = r.result;
        // Failed is the starting point that the special words change. A number leaves the kind as
        // failed and adds a status, and plain "fail" adds nothing, like a connection lost without
        // any answer to show for it.
        result.kind = GetResult::Kind::failed;
        const QStringList parts = how.split(u':');
        if (how == u"ok"_s)
            result.kind = GetResult::Kind::completed;
        else if (how == u"cancel"_s)
            result.kind = GetResult::Kind::cancelled;
        else if (how == u"drop"_s)
            result.dropped_before_head = true;
        else if (how != u"fail"_s)
            result.status = parts[0].toInt();
        // Only the first colon separates the status from the header's value, so the remaining
        // parts are joined with colons again. "503:Sun, 06 Nov 1994 08:49:44 GMT" gives the status
        // 503 and the whole date, its time included.
        if (parts.size() > 1)
            result.headers.append({"Retry-After", parts.mid(1).join(u':').toLatin1()});
        // A mark for the error text as it came from the request. text() leaves this mark out, so
        // an error appears in an answer just when the policy has put its own wording in its place.
        // It is set on completed requests too, where an empty body can still turn into a failure.
        result.error = u"x"_s;
    }

    // The plan lets go of the range first, so the policy judges against a plan in which this
    // request is no longer at work. The request itself stays among the views until the verdict is
    // made, already in the ended state. It is removed last, because r refers into the map and is
    // dangling from then on; the name is then free to be started again.
    QString judge(const QString& name) {
        RequestFacts& r = requests[name];
        plan.end_request(r.key);
        const Verdict verdict = policy.judge(r, views(), plan, now, utc());
        requests.remove(name);
        return text(verdict);
    }

    // Writes out just the fields that matter for the kind of verdict. The switch has no default,
    // so a compiler can warn when a new kind is added without a text; the empty return after it is
    // there for a value outside the enum.
    static QString text(const Verdict& v) {
        switch (v.kind) {
        case Verdict::Kind::ignore:
            return u"ignore"_s;
        case Verdict::Kind::cancelled:
            return u"cancelled"_s;
        case Verdict::Kind::lowered_limit:
            return u"lowered %1 wait %2%3"_s.arg(v.limit)
                .arg(v.wait.count())
                .arg(v.warn_limit ? u" warn"_s : u""_s);
        case Verdict::Kind::failed_attempt:
            return u"failed %1 wait %2%3"_s.arg(v.attempt)
                .arg(v.wait.count())
                .arg(v.error == u"x"_s ? u""_s : u" ("_s + v.error + u")"_s);
        case Verdict::Kind::run_failed:
            return u"run failed %1"_s.arg(v.attempt);
        case Verdict::Kind::completed:
            return v.size_from_body ? u"completed, size from the body"_s : u"completed"_s;
        }
        return {};
    }

    // Pointers into the map, not copies, in the order of the names and not of the starts. They are
    // built afresh for each question and must not be kept past a judge(), which removes an entry.
    RequestViews views() const {
        RequestViews all;
        for (const RequestFacts& r : requests)
            all.push_back(&r);
        return all;
    }

    TransferPolicy policy;
    // A size of 0 stands for not known yet. Until a "total" step the policy lets no second request
    // start, and a range that completes is reported with its size taken from the body.
    TransferPlan plan{0};
    QMap<QString, RequestFacts> requests;
    // Far from the clock's zero, so a time in the facts that was never set lies a thousand hours
    // in the past and cannot pass for the start of the run. It must be declared before now, which
    // is initialised from it.
    const TimePoint t0 = TimePoint() + std::chrono::hours(1000);
    TimePoint now = t0;
};

// Ten attempts that fail, each alone.
QStringList failures(int count) {
    // Each request ends before the next one starts, so no failure can be put down to an outage
    // that an earlier one already counted. The names start at r0 in every call and may repeat, as
    // a judged request is gone from the map.
    QStringList steps;
    for (int i = 0; i < count; ++i)
        steps << u"start r%1 0 26214399"_s.arg(i) << u"end r%1 fail"_s.arg(i);
    return steps;
}

// A range of `name` that completes whole.
QStringList completes(const QString& name, qint64 first) {
    // All four steps happen at the current time. The bytes fill the range exactly, which is what
    // makes "ok" a completed range and not an answer that broke off early.
    return {u"start %1 %2 %3"_s.arg(name).arg(first).arg(first + SEG - 1), u"head "_s + name,
            u"data %1 %2"_s.arg(name).arg(SEG), u"end %1 ok"_s.arg(name)};
}

} // namespace

// Makes the enum known to Qt's meta-type system, which the test table goes through to store the
// "match" column and fetch it back. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(PackageIdentity::Match)

class TestTransferPolicy : public QObject {
    Q_OBJECT

private slots:
    // Each row is a small play of its own: the number of requests allowed, the steps, and the
    // answers joined by "; ". The comments between the rows mark groups; the rows do not depend on
    // each other.
    void policy_data() {
        QTest::addColumn<int>("in_flight");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("said");
        // The policy's own wording for an answer without a byte. It has to match the installer's
        // text letter for letter, as text() prints any error that is not the mark "x".
        const QString nothing = u"el servidor no envió ningún byte"_s;

        // Failed attempts and their waits.
        QTest::newRow("a lone 503: a failed attempt, one retry wait")
            << 6 << QStringList{u"start a 0 26214399"_s, u"end a 503"_s} << u"failed 1 wait 2000"_s;
        QTest::newRow("Retry-After in seconds")
            << 6 << QStringList{u"start a 0 26214399"_s, u"end a 503:5"_s} << u"failed 1 wait 5000"_s;
        QTest::newRow("Retry-After below one retry wait: one wait")
            << 6 << QStringList{u"start a 0 26214399"_s, u"end a 429:0"_s} << u"failed 1 wait 2000"_s;
        // The server may lengthen the wait, but within bounds: 3600 s is cut to 20000 ms, ten
        // retry waits, just as the 0 s of the row above is raised to 2000 ms.
        QTest::newRow("Retry-After past ten retry waits: ten")
            << 6 << QStringList{u"start a 0 26214399"_s, u"end a 503:3600"_s} << u"failed 1 wait 20000"_s;
        QTest::newRow("Retry-After as an HTTP date")
            << 6 << QStringList{u"start a 0 26214399"_s, u"end a 503:Sun, 06 Nov 1994 08:49:44 GMT"_s}
            << u"failed 1 wait 7000"_s;
        QTest::newRow("Retry-After that does not parse: one wait")
            << 6 << QStringList{u"start a 0 26214399"_s, u"end a 503:soon"_s} << u"failed 1 wait 2000"_s;
        QTest::newRow("Retry-After of another status is not read")
            << 6 << QStringList{u"start a 0 26214399"_s, u"end a 500:60"_s} << u"failed 1 wait 2000"_s;
        QTest::newRow("ten failed attempts end the run")
            << 6 << failures(10)
            << u"failed 1 wait 2000; failed 2 wait 2000; failed 3 wait 2000; failed 4 wait 2000; failed 5 "
               u"wait "
               "2000; failed 6 wait 2000; failed 7 wait 2000; failed 8 wait 2000; failed 9 wait 2000; run failed 10"_s;
        // After nine failures one more would end the run, yet the completed range takes the count
        // back to zero and the next failure is number 1 again. No total was given before that
        // range, which is why its verdict takes the size from the body.
        QTest::newRow("a range that completes starts the count again")
            << 6 << (failures(9) + completes(u"ok"_s, 0) + QStringList{u"total 262144000"_s} + failures(1))
            << u"failed 1 wait 2000; failed 2 wait 2000; failed 3 wait 2000; failed 4 wait 2000; failed 5 "
               u"wait "
               "2000; failed 6 wait 2000; failed 7 wait 2000; failed 8 wait 2000; failed 9 wait 2000; "
               "completed, "
               "size from the body; failed 1 wait 2000"_s;
        QTest::newRow("an answer without a byte is a failed attempt")
            << 6 << QStringList{u"start a 0 26214399"_s, u"head a"_s, u"end a ok"_s}
            << u"failed 1 wait 2000 (%1)"_s.arg(nothing);
        // The thread reports success here, but 1000 bytes of a range of 26214400 are no progress
        // worth the name. The next row has the same 1000 bytes as the whole package, and there
        // they complete the range.
        QTest::newRow("an answer of a few bytes is a failed attempt")
            << 6
            << QStringList{u"total 262144000"_s, u"start a 0 26214399"_s, u"head a"_s, u"data a 1000"_s,
                           u"end a ok"_s}
            << u"failed 1 wait 2000 (%1)"_s.arg(installer_text::almost_nothing_received(1000));
        QTest::newRow("a few bytes that are the whole range complete it")
            << 6
            << QStringList{u"total 1000"_s, u"start a 0 26214399"_s, u"head a"_s, u"data a 1000"_s,
                           u"end a ok"_s}
            << u"completed"_s;
        QTest::newRow("a cancelled request cancels the run")
            << 6 << QStringList{u"start a 0 26214399"_s, u"end a cancel"_s} << u"cancelled"_s;
        QTest::newRow("a failure of the run's own counts too")
            << 6 << QStringList{u"failure"_s, u"failure"_s} << u"failed 1 wait 2000; failed 2 wait 2000"_s;

        // One outage, one attempt; silent requests of it are let go.
        QTest::newRow("requests failing in one outage: one attempt")
            << 6 << QStringList{u"total 262144000"_s, u"start a 0 26214399"_s, u"start b 26214400 52428799"_s,
                                u"at 100"_s,          u"end a fail"_s,         u"at 150"_s,
                                u"end b fail"_s}
            << u"failed 1 wait 2000; ignore"_s;
        // Differs from the row above in one point: b received its head and bytes at 150 ms, after
        // the failure at 100 ms. Its own failure is therefore news and counts as the second
        // attempt, where a b that had been silent since before the outage is ignored.
        QTest::newRow("a request that received after the outage counts again")
            << 6 << QStringList{u"total 262144000"_s, u"start a 0 26214399"_s, u"start b 26214400 52428799"_s,
                                u"at 100"_s,          u"end a fail"_s,         u"at 150"_s,
                                u"head b"_s,          u"data b 1000"_s,        u"end b fail"_s}
            << u"failed 1 wait 2000; failed 2 wait 2000"_s;
        // Two times compete for the wake. At 100 ms the retry wait ends first, at 100 + 2000 =
        // 2100; at 4999 ms that has passed, and b's silence since 0 ms sets the wake to 5000. The
        // bound is inclusive: b is kept at 4999 and abandoned at 5000.
        QTest::newRow("a silent request of the outage is abandoned after 5 s, not before the wait")
            << 6 << QStringList{u"total 262144000"_s, u"start a 0 26214399"_s, u"start b 26214400 52428799"_s,
                                u"at 100"_s,          u"end a fail"_s,         u"wake"_s,
                                u"at 4999"_s,         u"abandoned b"_s,        u"wake"_s,
                                u"at 5000"_s,         u"abandoned b"_s}
            << u"failed 1 wait 2000; wake 2100; kept; wake 5000; abandoned"_s;

        // Connection limits.
        QTest::newRow("an extra request refused: the limit falls, once warned, Retry-After honoured")
            << 6
            << QStringList{u"start a 0 26214399"_s,
                           u"head a"_s,
                           u"total 262144000"_s,
                           u"start b 26214400 52428799"_s,
                           u"end b 503:7"_s,
                           u"limit"_s,
                           u"may"_s,
                           u"start c 26214400 52428799"_s,
                           u"end c drop"_s,
                           u"wake"_s}
            << u"lowered 1 wait 7000 warn; limit 1; may not; lowered 1 wait 2000; wake 2000"_s;
        QTest::newRow("a refusal behind a request still asking is a limit too")
            << 6
            << QStringList{u"total 262144000"_s, u"start a 0 26214399"_s, u"at 10"_s,
                           u"start b 26214400 52428799"_s, u"end b 429"_s}
            << u"lowered 1 wait 2000 warn"_s;
        // The fourth completed range raises the limit by one: a, c and d leave it at 1, and e
        // brings it to 2. b had been refused before any of them completed, so all four count.
        QTest::newRow("raised again after four completed ranges")
            << 6
            << (QStringList{u"start a 0 26214399"_s, u"head a"_s, u"total 262144000"_s,
                            u"start b 26214400 52428799"_s, u"end b 503"_s, u"data a 26214400"_s,
                            u"end a ok"_s} +
                completes(u"c"_s, SEG) + completes(u"d"_s, 2 * SEG) + QStringList{u"limit"_s} +
                completes(u"e"_s, 3 * SEG) + QStringList{u"limit"_s})
            << u"lowered 1 wait 2000 warn; completed; completed; completed; limit 1; completed; limit 2"_s;
        // c to f raise the limit to 2, and g is refused at once. After that the four ranges h to k
        // are no longer enough; the limit returns to 2 after l to o, eight in all. The refusal of
        // g gives no second warning. a stays in flight throughout, so g counts as an extra request
        // and not as a lone failure.
        QTest::newRow("refused again right after a raise: twice as many ranges before the next")
            << 6
            << (QStringList{u"start a 0 26214399"_s, u"head a"_s, u"total 2621440000"_s,
                            u"start b 26214400 52428799"_s, u"end b 503"_s} +
                completes(u"c"_s, SEG) + completes(u"d"_s, 2 * SEG) + completes(u"e"_s, 3 * SEG) +
                completes(u"f"_s, 4 * SEG) +
                QStringList{u"limit"_s, u"at 3000"_s, u"start g 131072000 157286399"_s, u"end g 503"_s,
                            u"limit"_s} +
                completes(u"h"_s, 6 * SEG) + completes(u"i"_s, 7 * SEG) + completes(u"j"_s, 8 * SEG) +
                completes(u"k"_s, 9 * SEG) + QStringList{u"limit"_s} + completes(u"l"_s, 10 * SEG) +
                completes(u"m"_s, 11 * SEG) + completes(u"n"_s, 12 * SEG) + completes(u"o"_s, 13 * SEG) +
                QStringList{u"limit"_s})
            << u"lowered 1 wait 2000 warn; completed; completed; completed; completed; limit 2; lowered 1 "
               u"wait "
               "2000; limit 1; completed; completed; completed; completed; limit 1; completed; completed; "
               "completed; completed; limit 2"_s;
        // As long as nobody has been let in, b's 503 could mean a limit or a server that is down.
        // The head of a settles it, and the new limit is 2, the number of requests left beside b:
        // a, which is receiving, and c, which is still asking.
        QTest::newRow("the first wave: a refusal waits until one request is let in")
            << 6
            << QStringList{u"start a 0 26214399 wave"_s,
                           u"start b 26214400 52428799 wave blind"_s,
                           u"start c 52428800 78643199 wave blind"_s,
                           u"ended b 503"_s,
                           u"awaits b"_s,
                           u"head a"_s,
                           u"awaits b"_s,
                           u"judge b"_s}
            << u"waits; judged; lowered 2 wait 2000 warn"_s;
        // While b is still asking, a's refusal cannot be judged. Once both are refused, nobody was
        // let in, so it is a failure of the server and not a limit: a counts as attempt 1, and b,
        // which started before that failure, is ignored as part of it.
        QTest::newRow("the first wave: every request refused is one failed attempt")
            << 6
            << QStringList{u"start a 0 26214399 wave"_s,
                           u"start b 26214400 52428799 wave blind"_s,
                           u"at 10"_s,
                           u"ended a 503"_s,
                           u"awaits a"_s,
                           u"ended b 503"_s,
                           u"awaits a"_s,
                           u"judge a"_s,
                           u"judge b"_s}
            << u"waits; judged; failed 1 wait 2000; ignore"_s;
        // b was asked blind, before the size was known. The package turns out to have 1000000
        // bytes, so a range from 26214400 cannot exist and its 416 counts neither as a failed
        // attempt nor as a limit.
        QTest::newRow("the first wave: a range past a smaller package is forgotten")
            << 6
            << QStringList{u"start a 0 26214399 wave"_s, u"start b 26214400 52428799 wave blind"_s,
                           u"head a"_s, u"total 1000000"_s, u"end b 416"_s}
            << u"ignore"_s;

        // When another request may start.
        QTest::newRow("size unknown: nothing beside the first")
            << 6 << QStringList{u"start a 0 26214399"_s, u"may"_s} << u"may not"_s;
        QTest::newRow("size known: up to the limit, the last ones' tails not counted")
            << 2
            << QStringList{u"total 262144000"_s,
                           u"start a 0 26214399"_s,
                           u"head a"_s,
                           u"may"_s,
                           u"start b 26214400 52428799"_s,
                           u"head b"_s,
                           u"may"_s,
                           u"tail b"_s,
                           u"may"_s}
            << u"may; may not; may"_s;
        // The failure at 10 ms opens a wait until 2010, and that moment itself is already allowed.
        // With b started the answer is "may not" again although the limit is six, as after a
        // failure one request has to prove itself alone.
        QTest::newRow("after a failed attempt: one at a time, new ones after the wait")
            << 6
            << QStringList{u"total 262144000"_s,
                           u"start a 0 26214399"_s,
                           u"at 10"_s,
                           u"end a fail"_s,
                           u"at 2009"_s,
                           u"may"_s,
                           u"at 2010"_s,
                           u"may"_s,
                           u"start b 0 26214399"_s,
                           u"may"_s}
            << u"failed 1 wait 2000; may not; may; may not"_s;
        QTest::newRow("a stopping request holds new ones back")
            << 6 << QStringList{u"total 262144000"_s, u"start a 0 26214399"_s, u"stop a"_s, u"may"_s}
            << u"may not"_s;
        QTest::newRow("after a restart: one alone until an answer confirms the package")
            << 6 << QStringList{u"total 262144000"_s, u"restart"_s, u"await"_s,   u"start a 0 26214399"_s,
                                u"head a"_s,          u"may"_s,     u"confirm"_s, u"may"_s}
            << u"restart; may not; may"_s;
        QTest::newRow("a restart within a restart is refused")
            << 6 << QStringList{u"restart"_s, u"restart"_s, u"restart"_s}
            << u"restart; no restart; no restart"_s;
        // The four completed ranges that would raise a lowered limit, as in the rows above, change
        // nothing here: the limit is still 1 at the end.
        QTest::newRow("a server that ignores ranges: one at a time, never raised")
            << 6
            << (QStringList{u"total 262144000"_s, u"ignores"_s, u"start a 0 26214399"_s, u"head a"_s,
                            u"may"_s} +
                completes(u"b"_s, SEG) + completes(u"c"_s, 2 * SEG) + completes(u"d"_s, 3 * SEG) +
                completes(u"e"_s, 4 * SEG) + QStringList{u"limit"_s})
            << u"may not; completed; completed; completed; completed; limit 1"_s;
        // a holds 262144 bytes of the first range while the seven ranges after it complete. The
        // next range offered starts at 8 * SEG = 209715200, so the window reaches at least that
        // far past the gap that a leaves.
        QTest::newRow("a slow range at the archive's end does not hold the later ones back")
            << 6
            << (QStringList{u"total 2621440000"_s, u"start a 0 26214399"_s, u"head a"_s, u"data a 262144"_s} +
                completes(u"b"_s, SEG) + completes(u"c"_s, 2 * SEG) + completes(u"d"_s, 3 * SEG) +
                completes(u"e"_s, 4 * SEG) + completes(u"f"_s, 5 * SEG) + completes(u"g"_s, 6 * SEG) +
                completes(u"h"_s, 7 * SEG) + QStringList{u"next"_s})
            << u"completed; completed; completed; completed; completed; completed; completed; next "
               "209715200-235929599"_s;
        // The end of a package: a request far behind the others hands the rest of its range over.
        // Connections take 0.45 s to a first byte (a 150 ms link): a new one needs three times that.
        const QStringList end_of_package{u"total 104857600"_s,
                                         u"start a 0 26214399"_s,
                                         u"start b 26214400 52428799"_s,
                                         u"start c 52428800 78643199"_s,
                                         u"start d 78643200 104857599"_s,
                                         u"at 450"_s,
                                         u"head a"_s,
                                         u"data a 1000000"_s,
                                         u"head b"_s,
                                         u"data b 20000000"_s,
                                         u"head c"_s,
                                         u"data c 20000000"_s,
                                         u"head d"_s,
                                         u"data d 20000000"_s,
                                         u"rate b 4000000"_s,
                                         u"rate c 4000000"_s,
                                         u"rate d 4000000"_s,
                                         u"at 5000"_s,
                                         u"recent"_s};
        // a: 25.2 MB to come; b, c, d: 6.2 MB each at 4 MB/s. Without a's, the package's rest takes
        // 1.4 s at the run's rate.
        QTest::newRow("a straggler hands over what it cannot fetch before the rest of the package")
            << 6 << (end_of_package + QStringList{u"rate a 1500000"_s, u"handover"_s})
            << u"hand over a from 5096466"_s;
        // A request keeps what it can fetch until the others are done and a new connection is set
        // up. Without a, 25214400 + 6214400 = 31428800 bytes remain; at the run's 7.1 MB/s that is
        // 4.427 s. With the setup of 1.35 s it makes 5.777 s, in which a fetches 8664887 bytes at
        // 1.5 MB/s. Added to the 1000000 it holds, this gives 9664887.
        QTest::newRow("two stragglers: the slower hands over though the other is about as slow")
            << 6
            << QStringList{u"total 78643200"_s,  u"start a 0 26214399"_s, u"start b 26214400 52428799"_s,
                           u"start c 52428800 78643199"_s, u"at 450"_s, u"head a"_s, u"data a 1000000"_s,
                           u"head b"_s,          u"data b 1000000"_s, u"head c"_s, u"data c 20000000"_s,
                           u"at 5000"_s, u"recent"_s,
                           u"rate a 1500000"_s,         u"rate b 1600000"_s,
                           u"rate c 4000000"_s,         u"handover"_s}
            << u"hand over a from 9664887"_s;
        // One request left of a package of `total` bytes: `held` of them arrived, at `rate` lately.
        const auto alone = [](qint64 total, qint64 held, qint64 rate) {
            // The range covers the whole package, so nothing is left to ask for and no other
            // request sets the pace. The head at 450 ms fixes the setup at 1.35 s, and by 5000 ms
            // the request is old enough to be measured.
            return QStringList{u"total %1"_s.arg(total), u"start a 0 %1"_s.arg(total - 1), u"at 450"_s,
                               u"head a"_s, u"data a %1"_s.arg(held), u"at 5000"_s, u"recent"_s,
                               u"rate a %1"_s.arg(rate), u"handover"_s};
        };
        // With no other bytes to wait for, the setup alone counts: 1.35 s at 1 MB/s is 1350000
        // bytes, on top of the 1000000 held.
        QTest::newRow("alone at the end: it keeps what it fetches while a new connection starts")
            << 6 << alone(SEG, 1000000, 1000000) << u"hand over a from 2350000"_s;
        // 1000000 bytes at 0.1 MB/s would take ten seconds. A split would leave a with 135000 of
        // them, so the cut falls at the first byte that has not arrived.
        QTest::newRow("a last megabyte at 0.1 MB/s: too little to share, all of it goes")
            << 6 << alone(SEG, 25214400, 100000) << u"hand over a from 25214400, all of it"_s;
        // The 900000 bytes left would take 45 s, slower than in the row above, and still the
        // request keeps them: it has delivered just 100000 bytes so far.
        QTest::newRow("all of the rest only after a useful answer")
            << 6 << alone(1000000, 100000, 20000) << u"no hand-over"_s;
        // 2600000 bytes at 1 MB/s take 2.6 s, just under twice the setup, 2.7 s.
        QTest::newRow("alone with less than twice a new connection's setup left: it ends alone")
            << 6 << alone(SEG, 23614400, 1000000) << u"no hand-over"_s;
        // 300000 bytes take 2.5 s at this rate, longer than the setup of 1.35 s. In the next row
        // the same bytes take 0.75 s, and a new connection would come too late.
        QTest::newRow("a last 0.3 MB at 0.12 MB/s: a new connection fetches it sooner, all of it goes")
            << 6 << alone(SEG, SEG - 300000, 120000) << u"hand over a from 25914400, all of it"_s;
        QTest::newRow("a last 0.3 MB at 0.4 MB/s: it ends before a new connection would")
            << 6 << alone(SEG, SEG - 300000, 400000) << u"no hand-over"_s;
        // A starved connection's first block can come seconds after its head: its age and a new
        // connection's setup (three times the 0.45 s to the head) are counted from the head.
        QTest::newRow("alone, its first block seconds after its head: old enough, a setup of 1.35 s")
            << 6
            << QStringList{u"total %1"_s.arg(SEG), u"start a 0 %1"_s.arg(SEG - 1), u"at 450"_s, u"head a"_s,
                           u"at 4000"_s, u"data a 1000000"_s, u"at 5000"_s, u"recent"_s,
                           u"rate a 1000000"_s, u"handover"_s}
            << u"hand over a from 2350000"_s;
        // a: 25.2 MB to come at 5.5 MB/s, 4.6 s; the rest of the package arrives in 1.1 s.
        QTest::newRow("every byte asked: one that would end two setups after the rest hands over")
            << 6 << (end_of_package + QStringList{u"rate a 5500000"_s, u"handover"_s})
            << u"hand over a from 14284291"_s;
        // Its own head took 2 s (it started while the link was full); the run's first took 0.45 s.
        QTest::newRow("alone at the end after a slow head: a new connection's setup is the run's fastest")
            << 6
            << QStringList{u"total 52428800"_s, u"start a 0 26214399"_s, u"at 450"_s, u"head a"_s,
                           u"data a 26214400"_s, u"end a ok"_s, u"start b 26214400 52428799"_s,
                           u"at 2450"_s, u"head b"_s, u"at 3000"_s, u"data b 1000000"_s, u"at 6500"_s,
                           u"recent"_s, u"rate b 1000000"_s, u"handover"_s}
            << u"completed; hand over b from 28564400"_s;
        // At 0.1 MB/s e would need over four minutes and would be the obvious straggler, but its
        // head has only just come at 5450 ms. a has 7214400 bytes left at 3.8 MB/s, about 1.9 s,
        // so it is not behind either.
        QTest::newRow("a request in its first seconds is young, not behind")
            << 6
            << (end_of_package + QStringList{u"total 131072000"_s, u"start e 104857600 131071999"_s,
                                             u"at 5450"_s, u"head e"_s, u"data e 10000"_s,
                                             u"rate e 100000"_s, u"recent"_s, u"data a 18000000"_s,
                                             u"rate a 3800000"_s, u"handover"_s})
            << u"no hand-over"_s;
        // a would end in about 1.9 s and the rest of the package in 1.18 s. The gap is smaller
        // than one setup of 1.35 s, so a new connection would gain nothing.
        QTest::newRow("a request about as fast as the others keeps its range")
            << 6 << (end_of_package + QStringList{u"data a 18000000"_s, u"rate a 3800000"_s, u"handover"_s})
            << u"no hand-over"_s;
        // The rate is the same as in the row above, but a still has 25214400 bytes to fetch, 6.6
        // s. It keeps (1.18 + 1.35) s at 3.8 MB/s, 9613807 bytes, after the 1000000 it holds. What
        // counts is the time to the end, not the rate by itself.
        QTest::newRow("the range asked last, whole, far behind the others: shared")
            << 6 << (end_of_package + QStringList{u"rate a 3800000"_s, u"handover"_s})
            << u"hand over a from 10613807"_s;
        // Bytes still to ask: the rest of the package, 1.05 GB at the run's 13 MB/s, is 80 s away.
        const QStringList mid_package{u"total 1073741824"_s, u"start a 0 26214399"_s,
                                      u"start b 26214400 52428799"_s, u"start c 52428800 78643199"_s,
                                      u"at 450"_s, u"head a"_s, u"data a 1000000"_s, u"head b"_s,
                                      u"data b 1000000"_s, u"head c"_s, u"data c 1000000"_s, u"tail c"_s,
                                      u"at 10000"_s, u"recent"_s, u"rate b 4000000"_s, u"rate c 9000000"_s};
        // a would need 252 s against about 80 s for everything else. It keeps 81.16 s worth of
        // bytes at 0.1 MB/s, 8116125, after its first 1000000. In the next row, at twice the rate,
        // it needs 126 s against 79 s and is left alone.
        QTest::newRow("bytes still to ask: a request that would end long after the package hands over")
            << 6 << (mid_package + QStringList{u"rate a 100000"_s, u"handover"_s})
            << u"hand over a from 9116125"_s;
        QTest::newRow("bytes still to ask: a slow request that ends with the package keeps its range")
            << 6 << (mid_package + QStringList{u"rate a 200000"_s, u"handover"_s}) << u"no hand-over"_s;
        QTest::newRow("the size not known yet: no hand-over")
            << 6
            << QStringList{u"start a 0 26214399"_s, u"at 450"_s, u"head a"_s, u"data a 1000"_s, u"at 5000"_s,
                           u"recent"_s, u"rate a 1000"_s, u"handover"_s}
            << u"no hand-over"_s;
        // The same straggler as in the first of these rows, but four requests are in flight where
        // two are allowed, so nobody could take over the rest.
        QTest::newRow("no hand-over without a free place in flight")
            << 2 << (end_of_package + QStringList{u"rate a 1500000"_s, u"handover"_s}) << u"no hand-over"_s;
        QTest::newRow("nothing to wait for: no wake")
            << 6 << QStringList{u"start a 0 26214399"_s, u"wake"_s} << u"wake none"_s;
    }
    void policy() {
        QFETCH(int, in_flight);
        QFETCH(QStringList, steps);
        QFETCH(QString, said);
        Scenario scenario(in_flight);
        QCOMPARE(scenario.play(steps), said);
    }

    // Each row sets what was known before (a record on disk, an answer already adopted, a size)
    // against one answer's head. An empty tag and a size of 0 stand for none, since the columns
    // hold plain values and not optionals.
    void identity_data() {
        QTest::addColumn<QString>("recorded_tag"); // "": none
        QTest::addColumn<qint64>("recorded_total");
        QTest::addColumn<bool>("confirmed"); // an answer with the recorded tag came before
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<bool>("from_range");
        QTest::addColumn<qint64>("known_total");
        QTest::addColumn<PackageIdentity::Match>("match");
        using M = PackageIdentity::Match;
        // The quotes are part of an ETag's value, and W/ in front marks a weak one, which promises
        // equivalent content but not the same bytes.
        const QString t = u"\"t1\""_s, u = u"\"t2\""_s, weak = u"W/\"t1\""_s;
        QTest::newRow("fresh: a range names the package")
            << QString() << qint64(0) << false << 206 << t << qint64(100) << true << qint64(0) << M::unknown;
        QTest::newRow("fresh: a whole body names the package")
            << QString() << qint64(0) << false << 200 << t << qint64(100) << false << qint64(0) << M::unknown;
        QTest::newRow("the recorded tag")
            << t << qint64(100) << false << 206 << t << qint64(100) << true << qint64(0) << M::same;
        QTest::newRow("another tag") << t << qint64(100) << false << 206 << u << qint64(100) << true
                                     << qint64(0) << M::changed;
        QTest::newRow("a range of another size than the record's")
            << t << qint64(100) << false << 206 << QString() << qint64(101) << true << qint64(0)
            << M::changed;
        // The same answer as in the row above with the opposite result. The adopted answer has
        // replaced the record's size, and no size from an answer is known (0), so nothing
        // contradicts the 101.
        QTest::newRow("the record's size no longer counts once an answer confirmed the tag")
            << t << qint64(100) << true << 206 << QString() << qint64(101) << true << qint64(0) << M::same;
        QTest::newRow("a range of another size than an answer's")
            << t << qint64(0) << true << 206 << t << qint64(101) << true << qint64(100) << M::changed;
        QTest::newRow("a weak tag and the size agree")
            << weak << qint64(100) << false << 206 << weak << qint64(100) << true << qint64(0) << M::same;
        // The 150 is the length of the part sent, not of the package. Compared with the known 100
        // it would look like a change, so it is left out.
        QTest::newRow("a range without a slash: its length says nothing of the size")
            << t << qint64(0) << true << 206 << QString() << qint64(150) << false << qint64(100) << M::same;
        QTest::newRow("a whole body with the strong tag and size: the same package")
            << t << qint64(100) << false << 200 << t << qint64(100) << false << qint64(0) << M::same;
        // For a range, a weak tag and the size are enough; for a whole body they are not. The
        // answers in this row and in the weak row above differ only in the status and in where the
        // size came from.
        QTest::newRow("a whole body with a weak tag: never the same")
            << weak << qint64(100) << false << 200 << weak << qint64(100) << false << qint64(0) << M::changed;
        QTest::newRow("a whole body of another size")
            << t << qint64(0) << true << 200 << t << qint64(101) << false << qint64(100) << M::changed;
        QTest::newRow("a whole body without a tag") << t << qint64(100) << false << 200 << QString()
                                                    << qint64(100) << false << qint64(0) << M::changed;
        QTest::newRow("a whole body without a length")
            << t << qint64(100) << false << 200 << t << qint64(0) << false << qint64(0) << M::changed;
        // The size agrees, but without a tag on either side nothing shows that the body belongs to
        // the same package, so a whole body counts as changed.
        QTest::newRow("a whole body, only a size known") << QString() << qint64(0) << true << 200 << QString()
                                                         << qint64(100) << false << qint64(100) << M::changed;
    }
    void identity() {
        QFETCH(QString, recorded_tag);
        QFETCH(qint64, recorded_total);
        QFETCH(bool, confirmed);
        QFETCH(int, status);
        QFETCH(QString, tag);
        QFETCH(qint64, total);
        QFETCH(bool, from_range);
        QFETCH(qint64, known_total);
        QFETCH(PackageIdentity::Match, match);
        const auto optional_tag = [](const QString& text) {
            return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
        };
        PackageIdentity identity(optional_tag(recorded_tag),
                                 recorded_total > 0 ? std::optional<qint64>(recorded_total) : std::nullopt);
        // Adopting an empty answer confirms the identity without bringing a tag, so the recorded
        // tag stays in force while the recorded size is dropped.
        if (confirmed)
            identity.adopt(HeadDecision{});
        HeadDecision answer;
        // The status reaches the identity only as this flag: any answer but a 206 brings the body
        // from its start.
        answer.restart = status != 206;
        answer.etag = optional_tag(tag);
        answer.total_bytes = total;
        answer.size_from_range = from_range;
        QCOMPARE(identity.compare(answer, known_total), match);
    }

    // An answer may leave out the tag, and that must not erase the one already known, or later
    // answers would have nothing to be compared with. An answer that does carry a tag replaces it.
    // The recorded size goes with the first adopted answer, whether or not that answer gave a
    // size.
    void adopting_keeps_a_known_tag_over_an_answer_without_one() {
        PackageIdentity identity(u"\"t1\""_s, 100);
        QVERIFY(!identity.confirmed());
        QCOMPARE(identity.recorded_total(), std::optional<qint64>(100));
        identity.adopt(HeadDecision{});
        QVERIFY(identity.confirmed());
        QCOMPARE(identity.tag(), std::optional<QString>(u"\"t1\""_s));
        QCOMPARE(identity.recorded_total(), std::nullopt);
        HeadDecision answer;
        answer.etag = u"\"t2\""_s;
        identity.adopt(answer);
        QCOMPARE(identity.tag(), std::optional<QString>(u"\"t2\""_s));
    }
};

// Runs the tests with a core application and no display. The moc include after it has to stay,
// because a Q_OBJECT class defined in a .cpp file needs its generated code in the same file.
QTEST_GUILESS_MAIN(TestTransferPolicy)
#include "tst_transfer_policy.moc"
