// What a parallel transfer decides, apart from threads and I/O: which package the bytes held belong
// to, what an ended request means (ignore it, lower the number in flight, a failed attempt with its
// wait, a completed range), whether another request may start, and when to look again. Given `now`
// and read-only views of the requests; the coordinator carries the verdicts out.
#pragma once

#include "installer/transfer/https_get.h"
#include "installer/transfer/request_pacing.h"
#include "installer/transfer/response_head.h"
#include "installer/transfer/transfer_plan.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace orvessa {

using TransferClock = std::chrono::steady_clock;
using TimePoint = TransferClock::time_point;
using Millis = std::chrono::milliseconds;

// The most bytes asked for in one request (25 MiB).
inline constexpr qint64 SEGMENT_SIZE = 26214400;
// Requests in flight at once once the first answer has given the package's size. Several
// connections keep a long link busy where one TCP connection's window and slow start cannot. Six
// is what browsers open to one host, so download hosts are set up to accept it (and a host that
// accepts fewer lowers it); on the emulated long link six beat four, and eight gained nothing more.
inline constexpr int MAX_REQUESTS_IN_FLIGHT = 6;
// Consecutive failed attempts that end the run.
inline constexpr int MAX_RETRIES = 10;
// A response that ends having added less than this, while more was asked, is a failed attempt: a
// server answering a byte at a time must not make the run ask without end.
inline constexpr qint64 MIN_USEFUL_ANSWER = 262144;
// A request caught in a failed attempt's outage that has received nothing for this long no longer
// holds the run back: it is abandoned and its range asked again.
inline constexpr int QUIET_REQUEST_MS = 5000;
// Completed ranges needed, after a server refused an extra connection, before one more request
// is tried in flight; doubled at each further refusal, up to RAISE_LIMIT_AFTER_MAX.
inline constexpr int RAISE_LIMIT_AFTER = 4;
inline constexpr int RAISE_LIMIT_AFTER_MAX = 64;
// A server's Retry-After is honoured between one and this many retry waits.
inline constexpr int MAX_RETRY_AFTER_WAITS = 10;

// What the transfer can be told to do differently; the launcher always runs with the defaults.
struct TransferSettings {
    ConnectionLimits limits;
    int retry_wait_ms = 2000;
    int requests_in_flight = MAX_REQUESTS_IN_FLIGHT;
    // Only tests (small packages with the same range counts) and the driver change it.
    qint64 segment_size = SEGMENT_SIZE;
    // A fresh package's first requests go out together, before any answer gives the size; so do a
    // resume's when its record names the size. Off (tests that follow requests one by one), the
    // first goes alone, as after a failed attempt.
    bool first_wave = true;
};

// One request's life, on a thread of its own; the coordinator moves it, under the lock, in one
// place (Transfer::move_to). The table is the contract:
//
//   state      entered when                                   the coordinator
//   asking     its thread started; no head yet                counts it in flight
//   receiving  its 2xx head was accepted; blocks arrive       counts it in flight, except in its
//                                                             lead, its last bytes (the next range
//                                                             starts beside it)
//   stopping   another answer restarted the package, it went  counts it nowhere; starts no request
//              quiet after a failure, the server ignores      until it has ended; refuses its blocks;
//              ranges, or the run is ending                   its transfer is cancelled
//   ended      its thread returned on its own                 reaps it and asks the policy what its
//                                                             answer means
//   stopped    its thread returned after `stopping`, or it    reaps it without judging it
//              had ended before a restart forgot its package
enum class RequestState { asking, receiving, stopping, ended, stopped };

// What the policy reads of one request.
struct RequestFacts {
    RequestState state = RequestState::asking;
    Segment range;  // the bytes asked for
    qint64 key = 0; // the plan's segment its bytes belong to
    TimePoint started{};
    TimePoint last_data{};       // its head, or its latest block
    TimePoint answered{};        // its head
    TimePoint first_data{};      // its first block of body bytes
    bool in_tail = false;        // fewer bytes than its lead are left: the next range may start
    bool in_first_wave = false;  // went out with the run's first request, before any answer
    bool blind = false;          // of the first wave, asked past the first range before any size
    bool side_file_lost = false; // its side file vanished or shrank under it (an antivirus, a cleaner)
    bool overlong = false;       // the answer went on past the range; it ended there
    qint64 added = 0;            // bytes it added to the package
    double rate = 0.0;           // bytes per second lately (0: not measured yet)
    GetResult result;            // once ended

    bool running() const { return state == RequestState::asking || state == RequestState::receiving; }
};
using RequestViews = std::vector<const RequestFacts*>;

// The wait a refusal asks for: its Retry-After (503 or 429; seconds or an HTTP date) between one and
// MAX_RETRY_AFTER_WAITS retry waits; one retry wait without one.
Millis server_wait(const GetResult& refusal, int retry_wait_ms, const QDateTime& now_utc);

// The one owner of the package's identity: the tag and size that the bytes held belong to, as the
// resume record named them and as answers confirmed them.
class PackageIdentity {
public:
    PackageIdentity(std::optional<QString> recorded_tag, std::optional<qint64> recorded_total)
        : known_tag(std::move(recorded_tag)), record_total(recorded_total) {}

    enum class Match {
        unknown, // nothing to compare with yet: the answer names the package
        same,
        changed,
    };
    // How an answer compares with the package being fetched, `known_total` bytes long (0: not yet
    // known from an answer). With a strong tag the server compares it (If-Range); a weak one is never
    // sent, so each answer's tag and size are compared here. A range of another size is never the
    // same package. A whole body is the same package only when its strong tag and its size are.
    Match compare(const HeadDecision& answer, qint64 known_total) const;
    // The answer names the package now fetched; one without a tag keeps the known tag.
    void adopt(const HeadDecision& answer);

    const std::optional<QString>& tag() const { return known_tag; }
    // An answer confirmed the tag that the bytes held (and side files left earlier) were written under.
    bool confirmed() const { return answered; }
    // The recorded size while no answer confirmed the tag it was recorded with.
    std::optional<qint64> recorded_total() const { return answered ? std::nullopt : record_total; }

private:
    std::optional<QString> known_tag;
    std::optional<qint64> record_total;
    bool answered = false;
};

// What an ended request's answer means for the run.
struct Verdict {
    enum class Kind {
        ignore,         // nothing to count: stopped, of an outage already counted, or past the end
        cancelled,      // the run ends as cancelled
        lowered_limit,  // a connection limit refused it: fewer in flight, no failed attempt
        failed_attempt, // counted; the run goes on after `wait`
        run_failed,     // the tenth failed attempt in a row: the run ends
        completed,      // its range ended well
    };
    Kind kind = Kind::ignore;
    QString error; // failed_attempt, run_failed: the failure's own description
    int attempt = 0;
    Millis wait{0};
    int limit = 0;               // lowered_limit: requests in flight from now on
    bool warn_limit = false;     // lowered_limit: the first time in this run
    bool size_from_body = false; // completed: a whole body whose length no header gave ends here

    static Verdict of(Kind kind) {
        Verdict verdict;
        verdict.kind = kind;
        return verdict;
    }
    bool operator==(const Verdict&) const = default;
};

class TransferPolicy {
public:
    explicit TransferPolicy(const TransferSettings& settings);

    // An ended request: `others` are the run's other requests, `plan` as it stands after the
    // request's segment ended.
    Verdict judge(const RequestFacts& ended, const RequestViews& others, const TransferPlan& plan,
                  TimePoint now, const QDateTime& now_utc);
    // A failure of the run's own: a side file that cannot join the archive, a thread that cannot start.
    Verdict count_failure(const QString& error, TimePoint now);
    // One of the first wave's requests failed while none of the run's requests has been let in
    // yet: whether a connection limit turned it away shows only when one is, and whether it is one
    // outage with the others, when none is left. It waits to be judged.
    bool awaits_judgement(const RequestFacts& ended, const RequestViews& others) const;

    // Whether one more request may start now, beside `requests`.
    bool may_start(const RequestViews& requests, const TransferPlan& plan, TimePoint now) const;
    // New requests wait for the retry wait after a failed attempt.
    bool in_retry_wait(TimePoint now) const { return now < not_before; }
    // Requests of a counted outage that have been silent too long: stop them, ask their ranges again.
    bool is_abandoned(const RequestFacts& request, TimePoint now) const;
    // When the coordinator must look again without an event (a wait ends, a request goes quiet).
    TimePoint next_wake(const RequestViews& requests, TimePoint now) const;
    // With a place free in flight: the request that should hand the rest of its range to a new one,
    // and the first byte it hands over (hand_over_point), if any. `room` gives a request's bytes
    // still to come in its range.
    struct HandOver {
        const RequestFacts* request = nullptr;
        qint64 at = 0;
        // Its whole rest: it stops (no place is given before it has ended) and its range is asked
        // again from `at`, its next byte.
        bool whole_rest = false;
    };
    template <class Room>
    std::optional<HandOver> hand_over(const RequestViews& requests, const TransferPlan& plan, TimePoint now,
                                      Room room) const;
    // How far beyond the archive's end the next range may begin: as far as the side files held at
    // once can reach, so that one slow range at the archive's end never holds the others back (a
    // window of the requests in flight and one more was seen leaving a single slow connection alone
    // on an idle long link for eight seconds, while the server's congestion control let it grow).
    qint64 window() const { return static_cast<qint64>(TransferPlan::MAX_SEGMENTS) * segment_size; }
    int in_flight_limit() const { return limit; }

    // The server answered a request's range (a 2xx that names the package, or 416 for one past the end).
    void let_in() { server_let_in = true; }
    // A request's head arrived `to_answer` after it started. The run's fastest sets a new
    // connection's setup for the hand-over: a request that started while the link was full waits
    // seconds for its head, and alone at the end it would otherwise count its own slow start as
    // every new connection's (seen on an 80 ms link: a stalled last request kept its rest 3 s).
    void answered_after(TransferClock::duration to_answer) {
        fastest_answer = std::min(fastest_answer, to_answer);
    }
    // Another package than the one held: allowed once per run. A server that keeps contradicting
    // itself (two origins behind a balancer, each with its own package) makes every further change
    // a failed attempt instead, so the run ends after MAX_RETRIES of them.
    bool allow_restart();
    // After a restart one request runs alone until an answer confirms the new package.
    void await_confirmation() { confirming = true; }
    void confirmed() { confirming = false; }
    // The server sends the whole package whatever the range: one request at a time from now on.
    void ranges_ignored() { limit = 1, ignores_ranges = true; }
    bool server_ignores_ranges() const { return ignores_ranges; }

private:
    // `other` is receiving, or was let in before `request` and waits for its answer; not silent.
    bool is_ahead_of(const RequestFacts& other, const RequestFacts& request, TimePoint now) const;
    bool is_limit_refusal(const RequestFacts& request, const RequestViews& others, TimePoint now) const;
    Verdict lower_limit(const RequestFacts& request, const RequestViews& others, TimePoint now,
                        const QDateTime& now_utc);
    // It began before the failed attempt counted last and has received nothing since.
    bool in_counted_outage(const RequestFacts& request) const;
    // Asked blind by the first wave, its range begins past the end of a smaller package.
    bool past_the_end(const RequestFacts& request, const TransferPlan& plan) const;
    Verdict completed(const TransferPlan& plan);
    Verdict fail(const QString& error, TimePoint now, const RequestFacts* request, const QDateTime& now_utc);

    const int retry_wait_ms;
    const int requests_in_flight;
    const qint64 segment_size;
    int limit;

    int retries = 0;
    TimePoint not_before{};   // the retry wait
    TimePoint last_failure{}; // when the latest failed attempt was counted
    bool server_let_in = false;
    TransferClock::duration fastest_answer = TransferClock::duration::max();
    int restarts = 0;
    bool confirming = false;
    bool ignores_ranges = false;

    // Connection limits: refused extra requests lower the number in flight (`limit`).
    bool limit_warned = false;
    int raise_after = RAISE_LIMIT_AFTER;
    int completed_since_refusal = 0;
    TimePoint extra_not_before{}; // a refusal's Retry-After
};

// A request's head is this old before it can be found behind the others: its slow start is over.
// (Counted from its first 256 KiB block, a starved connection stayed young for seconds more.)
inline constexpr Millis HAND_OVER_MIN_AGE{4000};

// What a request receives now: its measured rate, which needs two blocks (256 KiB each), or before
// that its bytes over its time; and a request that has received no block for RATE_CAP_SILENCE_S or
// more receives no more than a block over that time (a trickling connection may take many seconds
// for one).
inline constexpr double RATE_CAP_SILENCE_S = 1.0;
inline double rate_now(const RequestFacts& request, TimePoint now) {
    const double since_start = std::chrono::duration<double>(now - request.started).count();
    double rate = request.rate > 0.0 ? request.rate
                  : since_start > 0.0 ? static_cast<double>(request.added) / since_start
                                      : 0.0;
    const double silent = std::chrono::duration<double>(now - request.last_data).count();
    if (silent >= RATE_CAP_SILENCE_S)
        rate = std::min(rate, static_cast<double>(BLOCK_SIZE) / silent);
    return rate;
}

template <class Room>
std::optional<TransferPolicy::HandOver> TransferPolicy::hand_over(const RequestViews& requests,
                                                                  const TransferPlan& plan, TimePoint now,
                                                                  Room room) const {
    if (plan.total() <= 0 || !may_start(requests, plan, now))
        return std::nullopt;
    // The slowest by the time its rest takes.
    const RequestFacts* slowest = nullptr;
    double slowest_s = 0.0, run_rate = 0.0;
    double slowest_rate = 0.0;
    for (const RequestFacts* request : requests) {
        const double rate = rate_now(*request, now);
        if (request->state != RequestState::receiving || rate <= 0.0)
            continue;
        run_rate += rate;
        // One still in its slow start is not behind, only young.
        if (now - request->answered < HAND_OVER_MIN_AGE)
            continue;
        const double left = static_cast<double>(room(*request)) / rate;
        if (left > slowest_s) {
            slowest_s = left;
            slowest = request;
            slowest_rate = rate;
        }
    }
    if (!slowest)
        return std::nullopt;
    const qint64 left = room(*slowest);
    const qint64 end = slowest->range.end;
    const double others_bytes = static_cast<double>(plan.total() - plan.held_bytes() - left);
    const double setup_s = NEXT_REQUEST_LEAD_SETUPS * std::chrono::duration<double>(fastest_answer).count();
    const qint64 next = end - left + 1;
    const qint64 at = hand_over_point(next, end, slowest_rate, others_bytes / run_rate, setup_s, segment_size,
                                      plan.all_asked());
    if (at <= 0)
        return std::nullopt;
    // Each request stopped for its rest has brought a useful answer first: a server that trickles
    // to every connection cannot make the run stop and ask again without end.
    if (at == next && slowest->added < MIN_USEFUL_ANSWER)
        return std::nullopt;
    return HandOver{slowest, at, at == next};
}

} // namespace orvessa
