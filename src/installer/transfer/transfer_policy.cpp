#include "installer/transfer/transfer_policy.h"

#include "installer/installer_texts.h"
#include "installer/transfer/request_head.h"

#include <algorithm>

namespace orvessa {

namespace {

constexpr Millis QUIET{QUIET_REQUEST_MS};

bool is_refusal(const GetResult& result) {
    return result.status == 503 || result.status == 429 || result.dropped_before_head;
}

} // namespace

Millis server_wait(const GetResult& refusal, int retry_wait_ms, const QDateTime& now_utc) {
    const qint64 wait = retry_wait_ms;
    if (refusal.status != 503 && refusal.status != 429)
        return Millis(wait);
    const std::optional<QByteArray> value = find_header(refusal.headers, "Retry-After");
    const std::optional<qint64> asked = value ? retry_after_ms(*value, now_utc) : std::nullopt;
    if (!asked)
        return Millis(wait);
    return Millis(std::clamp<qint64>(*asked, wait, MAX_RETRY_AFTER_WAITS * wait));
}

PackageIdentity::Match PackageIdentity::compare(const HeadDecision& answer, qint64 known_total) const {
    const qint64 known = known_total > 0 ? known_total : recorded_total().value_or(0);
    if (!answer.restart) {
        if (answer.etag && known_tag && *answer.etag != *known_tag)
            return Match::changed;
        if (answer.size_from_range && known > 0 && answer.total_bytes != known)
            return Match::changed;
        return known_tag || known > 0 ? Match::same : Match::unknown;
    }
    if (!known_tag && known <= 0)
        return Match::unknown;
    const bool same_tag =
        answer.etag && known_tag && *answer.etag == *known_tag && !is_weak_tag(*answer.etag);
    return same_tag && known > 0 && answer.total_bytes == known ? Match::same : Match::changed;
}

void PackageIdentity::adopt(const HeadDecision& answer) {
    answered = true;
    if (answer.etag)
        known_tag = answer.etag;
}

TransferPolicy::TransferPolicy(const TransferSettings& settings)
    : retry_wait_ms(settings.retry_wait_ms), requests_in_flight(std::max(1, settings.requests_in_flight)),
      segment_size(settings.segment_size), limit(requests_in_flight) {}

Verdict TransferPolicy::judge(const RequestFacts& ended, const RequestViews& others, const TransferPlan& plan,
                              TimePoint now, const QDateTime& now_utc) {
    const GetResult& result = ended.result;
    if (result.kind == GetResult::Kind::cancelled)
        return Verdict::of(Verdict::Kind::cancelled);
    if (past_the_end(ended, plan)) {
        server_let_in = server_let_in || result.status == 416; // the server answered it, so it let it in
        return {};
    }
    if (ended.side_file_lost)
        return {}; // its range is asked again: nothing the server did
    if (result.kind == GetResult::Kind::failed && !ended.overlong) {
        if (in_counted_outage(ended))
            return {}; // one outage, one attempt
        if (is_limit_refusal(ended, others, now))
            return lower_limit(ended, others, now, now_utc);
        return fail(result.error, now, &ended, now_utc);
    }
    // What the range could bring once the size is known (a first range asks past a small package's end).
    const qint64 last = plan.total() > 0 ? std::min(ended.range.end, plan.total() - 1) : ended.range.end;
    const qint64 asked = last - ended.range.start + 1;
    // Without these, an empty or nearly empty answer would be asked again at once, without end.
    if (ended.added <= 0)
        return fail(QStringLiteral("el servidor no envió ningún byte"), now, &ended, now_utc);
    if (ended.added < MIN_USEFUL_ANSWER && ended.added < asked)
        return fail(installer_text::almost_nothing_received(ended.added), now, &ended, now_utc);
    return completed(plan);
}

Verdict TransferPolicy::completed(const TransferPlan& plan) {
    Verdict verdict = Verdict::of(Verdict::Kind::completed);
    // A whole package whose length no header gave: its body ended normally, so its size is what arrived.
    verdict.size_from_body = plan.total() <= 0;
    retries = 0;
    if (limit < requests_in_flight && !ignores_ranges && ++completed_since_refusal >= raise_after) {
        ++limit;
        completed_since_refusal = 0;
    }
    return verdict;
}

Verdict TransferPolicy::count_failure(const QString& error, TimePoint now) {
    return fail(error, now, nullptr, {});
}

Verdict TransferPolicy::fail(const QString& error, TimePoint now, const RequestFacts* request,
                             const QDateTime& now_utc) {
    // One outage fails every request in flight at once: a request that began before the attempt
    // counted last, and received nothing since, belongs to that attempt.
    if (request && in_counted_outage(*request))
        return {};
    last_failure = now;
    Verdict verdict =
        Verdict::of(++retries >= MAX_RETRIES ? Verdict::Kind::run_failed : Verdict::Kind::failed_attempt);
    verdict.error = error;
    verdict.attempt = retries;
    if (verdict.kind == Verdict::Kind::failed_attempt) {
        verdict.wait = request ? server_wait(request->result, retry_wait_ms, now_utc) : Millis(retry_wait_ms);
        not_before = now + verdict.wait;
    }
    return verdict;
}

bool TransferPolicy::is_ahead_of(const RequestFacts& other, const RequestFacts& request,
                                 TimePoint now) const {
    if (&other == &request)
        return false;
    // The first wave goes out at once: any of it may be the request a server let in.
    const bool ahead =
        other.state == RequestState::receiving ||
        (other.state == RequestState::asking && (other.started < request.started || request.in_first_wave));
    return ahead && now - other.last_data < QUIET;
}

// A refusal that a connection or request-rate limit explains: an extra request turned away (503,
// 429, or a connection dropped before any answer) while another request of the run is receiving,
// or was let in before it and is still waiting for its answer.
bool TransferPolicy::is_limit_refusal(const RequestFacts& request, const RequestViews& others,
                                      TimePoint now) const {
    if (!is_refusal(request.result))
        return false;
    if (request.in_first_wave && server_let_in)
        return true; // the wave went out at once, and the server let another of it in
    return std::any_of(others.begin(), others.end(),
                       [&](const RequestFacts* other) { return is_ahead_of(*other, request, now); });
}

Verdict TransferPolicy::lower_limit(const RequestFacts& request, const RequestViews& others, TimePoint now,
                                    const QDateTime& now_utc) {
    const auto ahead = std::count_if(others.begin(), others.end(), [&](const RequestFacts* other) {
        return is_ahead_of(*other, request, now);
    });
    if (completed_since_refusal == 0 && limit < requests_in_flight)
        raise_after = std::min(raise_after * 2, RAISE_LIMIT_AFTER_MAX); // refused again right after a raise
    limit = std::max(1, std::min(limit, static_cast<int>(ahead)));
    completed_since_refusal = 0;
    Verdict verdict = Verdict::of(Verdict::Kind::lowered_limit);
    verdict.limit = limit;
    verdict.warn_limit = !limit_warned;
    limit_warned = true;
    // No extra request before the server's Retry-After, or one retry wait: a request-rate limit
    // would turn away one asked again at once.
    verdict.wait = server_wait(request.result, retry_wait_ms, now_utc);
    extra_not_before = now + verdict.wait;
    return verdict;
}

bool TransferPolicy::awaits_judgement(const RequestFacts& ended, const RequestViews& others) const {
    if (!ended.in_first_wave || server_let_in || ended.result.kind != GetResult::Kind::failed)
        return false;
    return std::any_of(others.begin(), others.end(),
                       [&](const RequestFacts* other) { return other != &ended && other->running(); });
}

bool TransferPolicy::past_the_end(const RequestFacts& request, const TransferPlan& plan) const {
    if (!request.blind)
        return false;
    return request.result.status == 416 || (plan.total() > 0 && request.range.start >= plan.total());
}

bool TransferPolicy::in_counted_outage(const RequestFacts& request) const {
    return last_failure != TimePoint{} && request.started < last_failure && request.last_data < last_failure;
}

bool TransferPolicy::may_start(const RequestViews& requests, const TransferPlan& plan, TimePoint now) const {
    if (now < not_before)
        return false;
    int counted = 0;
    for (const RequestFacts* request : requests) {
        // Old requests end first: a side file of theirs must be gone before a new request may make
        // one of the same name.
        if (request->state == RequestState::stopping)
            return false;
        if (!request->running())
            continue;
        const bool in_tail = request->state == RequestState::receiving && request->in_tail;
        const bool quiet = now - request->last_data >= QUIET;
        if (retries > 0 ? !quiet : !(in_tail && limit == requests_in_flight))
            ++counted;
    }
    // Until an answer gives the size, nothing goes out beside the first wave. After a failed attempt,
    // after a restart until an answer confirms the new package, and on a server that ignores ranges,
    // one at a time.
    if (plan.total() <= 0 || retries > 0 || confirming || ignores_ranges)
        return counted == 0;
    if (now < extra_not_before && counted > 0)
        return false;
    return counted < limit;
}

bool TransferPolicy::is_abandoned(const RequestFacts& request, TimePoint now) const {
    // After a failed attempt the run never waits for a request of the same outage that has stayed
    // silent (its own limit is 30 s): its range is asked again by a new one.
    return now >= not_before && request.running() && in_counted_outage(request) &&
           now - request.last_data >= QUIET;
}

TimePoint TransferPolicy::next_wake(const RequestViews& requests, TimePoint now) const {
    TimePoint until = TimePoint::max();
    if (not_before > now)
        until = not_before;
    if (extra_not_before > now)
        until = std::min(until, extra_not_before);
    for (const RequestFacts* request : requests) {
        if (request->running() && in_counted_outage(*request))
            until = std::min(until, std::max(not_before, request->last_data + QUIET));
    }
    return std::min(until, now + std::chrono::hours(1));
}

bool TransferPolicy::allow_restart() {
    if (restarts > 0)
        return false;
    ++restarts;
    return true;
}

} // namespace orvessa
