#include "installer/transfer/transfer.h"

#include "base/console_log.h"
#include "base/layout.h"
#include "base/plain_files.h"
#include "installer/installer_texts.h"
#include "installer/transfer/request_head.h"
#include "installer/transfer/response_head.h"
#include "installer/transfer/resume_record.h"
#include "installer/transfer/transfer_files.h"
#include "installer/transfer/transfer_plan.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace orvessa {

namespace {

using Clock = std::chrono::steady_clock;

// While no request runs (a retry wait), nothing else wakes the coordinator to see a cancellation.
constexpr auto IDLE_CANCEL_CHECK = std::chrono::milliseconds(200);

// Seconds on a steady clock: progress intervals must not jump with the wall clock.
double now_seconds() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double to_mb(qint64 bytes) {
    return static_cast<double>(bytes) / 1048576.0;
}

// One request's life, on a thread of its own; the coordinator reads and moves it under the lock.
//
//   state      entered when                                   the coordinator
//   asking     its thread started; no head yet                counts it in flight
//   receiving  its 2xx head was accepted; blocks arrive       counts it in flight, except in its
//                                                             lead, its last bytes (the next range
//                                                             starts beside it)
//   stopping   another answer restarted the package, it went  counts it nowhere; starts no request
//              quiet after a failure, or the run is ending    until it has ended; refuses its blocks
//   ended      its thread returned on its own                 reaps it: completed, came short, refused
//                                                             by a connection limit, failed, cancelled
//   stopped    its thread returned after `stopping`, or it    reaps it without counting it
//              had ended before a restart forgot its package
enum class RequestState { asking, receiving, stopping, ended, stopped };

struct Request {
    RequestState state = RequestState::asking;
    Segment range;  // the bytes asked for
    qint64 key = 0; // the plan's segment its bytes belong to
    Clock::time_point started;
    Clock::time_point last_data;
    Clock::time_point first_data;           // its first body byte, for its lead
    bool in_tail = false;                   // fewer bytes than its lead are left
    std::optional<HeadDecision> whole_body; // a 200: it restarts the package once its first bytes prove it
    bool overlong = false;                  // the answer went on past the range; it ended there
    bool in_first_wave = false;             // went out with the run's first request, before any size
    qint64 added = 0;
    double rate = 0.0;            // bytes per second lately, 0 until measured
    Clock::time_point rate_since; // the current rate interval's start
    qint64 added_at_rate_since = 0;
    std::atomic_bool stop{false};
    GetResult result;
    std::unique_ptr<BlockFile> side; // used by the request's thread only, closed when it is reaped
    std::thread thread;

    bool running() const { return state == RequestState::asking || state == RequestState::receiving; }
};

class Transfer {
public:
    Transfer(const TransferStart& start, const TransferSettings& settings, const TransferHooks& hooks)
        : start(start), settings(settings), hooks(hooks), plan(start.downloaded_bytes),
          archive(start.save_path), etag(start.etag), meter(now_seconds(), start.downloaded_bytes),
          in_flight_limit(std::max(1, settings.requests_in_flight)) {}

    Status run();

private:
    using Lock = std::unique_lock<std::mutex>;

    // Coordinator thread, with the lock held.
    void adopt_side_files();
    void reap_ended(Lock& lock);
    void evaluate(Request& request);
    bool is_limit_refusal(const Request& request) const;
    // `other` is receiving, or was let in before `request` and waits for its answer; not silent.
    bool is_ahead_of(const Request& other, const Request& request) const;
    void lower_limit(const Request& request);
    void count_failure(const Request* request, const QString& error);
    Status drain(Lock& lock);
    void launch_requests();
    void launch_first_wave();
    bool may_launch() const;
    // One of the first wave's requests failed while none of the run's requests has been let in
    // yet: whether a connection limit turned it away shows only when one is, and whether it is
    // one outage with the others, when none is left.
    bool awaits_judgement(const Request& request) const;
    // Asked blind by the first wave, its range begins past the end of a smaller package.
    bool past_the_end(const Request& request) const;
    void abandon_quiet_requests();
    // It began before the failed attempt counted last and has received nothing since.
    bool in_counted_outage(const Request& request) const;
    void start_request(const Segment& range, bool in_first_wave = false);
    Clock::time_point next_wake() const;
    void stop(Request& request);
    static Failure cancellation() { return {FailureKind::cancelled, {}}; }
    // The answer to a request that was told to stop.
    static Failure stopped() { return Failure::other(QStringLiteral("petición detenida")); }

    // Request threads.
    void run_request(Request& request);
    Status on_head(Request& request, Lock& lock, const ResponseHead& head);
    Status on_block(Request& request, const char* data, qint64 size);
    // How long the request waits before reading on, so that the last requests end together.
    double end_together_wait(Request& request, const Segment& segment, Clock::time_point now, qint64 block);
    Status begin_whole_body(Request& request, Lock& lock, const char* data, qint64 size);
    Status restart_from_range(Request& request, Lock& lock, const HeadDecision& decision);
    bool package_differs(const HeadDecision& decision) const;

    // Either thread, with the lock held.
    void forget_package(Request& keep, Lock& lock);
    void wait_for_writes(Lock& lock);
    void begin_write() { ++writes_in_progress; }
    void end_write();
    void on_size_known();
    void write_resume_record();

    const TransferStart start;
    const TransferSettings settings;
    const TransferHooks hooks;

    std::mutex mutex;
    std::condition_variable wake;        // the coordinator: a head, a request's end, a range's tail
    std::condition_variable writes_idle; // a restart: every block write in progress has ended
    int writes_in_progress = 0;
    TransferPlan plan;
    BlockFile archive; // one writer at a time: the front segment's request, or the coordinator's drain
    std::optional<QString> etag;
    bool confirmed = false;  // an answer confirmed the tag the side files were written under
    bool restarting = false; // a restart waits for writes in progress: no request starts meanwhile
    QByteArray recorded;     // the resume record as this run last wrote it
    ProgressMeter meter;
    double total_mb = 0.0;
    bool space_warned = false;

    bool first_wave_launched = false;
    bool let_in = false; // the server answered a request's range: a 2xx, or 416 for one past the end

    int retries = 0;
    Clock::time_point not_before;     // the retry wait
    Clock::time_point last_failure{}; // when the latest failed attempt was counted

    // Connection limits: refused extra requests lower the number in flight.
    int in_flight_limit;
    bool limit_warned = false;
    int raise_after = RAISE_LIMIT_AFTER;
    int completed_since_refusal = 0;
    Clock::time_point extra_not_before; // a refusal's Retry-After
    ConnectionShare share;              // TLS sessions and lookups of this run's requests

    std::list<std::unique_ptr<Request>> requests;
    std::optional<Status> outcome; // set once the run ends
};

Status Transfer::run() {
    adopt_side_files();
    Lock lock(mutex);
    while (!outcome) {
        reap_ended(lock);
        if (outcome)
            break;
        if (hooks.is_cancelled()) {
            outcome = cancellation();
        } else if (plan.complete()) {
            outcome = Status();
        } else {
            launch_requests();
            wake.wait_until(lock, next_wake());
        }
    }
    for (const auto& request : requests)
        stop(*request);
    lock.unlock();
    for (const auto& request : requests) {
        if (request->thread.joinable())
            request->thread.join();
    }
    // What a run that does not finish holds stays in the archive and side files for the next one.
    requests.clear();
    archive.close();
    return *outcome;
}

void Transfer::adopt_side_files() {
    const std::vector<SideFileOnDisk> found = find_side_files(start.save_path);
    if (found.empty())
        return;
    // Without the tag they were written under, their bytes cannot be tied to the package.
    const qint64 total = start.etag ? start.recorded_total.value_or(0) : -1;
    for (const SideFileOnDisk& side : found) {
        const bool fits = total == 0 || (total > 0 && side.start + side.size <= total);
        if (!fits || !plan.adopt(side.start, side.size))
            QFile::remove(side_file_path(start.save_path, side.start));
    }
}

void Transfer::reap_ended(Lock& lock) {
    bool ended = false;
    // A request evaluated may settle a refusal passed over before it: the list is walked again.
    for (bool again = true; again;) {
        again = false;
        bool passed_over = false;
        for (auto it = requests.begin(); it != requests.end();) {
            Request& request = **it;
            const bool waits = request.state == RequestState::ended && awaits_judgement(request);
            passed_over = passed_over || waits;
            if ((request.state != RequestState::ended && request.state != RequestState::stopped) || waits) {
                ++it;
                continue;
            }
            lock.unlock();
            request.thread.join(); // it only returns from its function now
            request.side.reset();
            lock.lock();
            if (request.state == RequestState::ended)
                evaluate(request);
            it = requests.erase(it);
            ended = true;
            again = passed_over || again;
            if (outcome)
                return;
        }
    }
    // Side files join the archive once their request has ended, on this thread; a failure (a full
    // disk) counts as a failed attempt and is tried again after the next request's end, or after
    // the retry wait when none is in flight.
    const bool idle = requests.empty() && Clock::now() >= not_before;
    if ((ended || idle) && confirmed && plan.drainable()) {
        if (const Status drained = drain(lock); !drained)
            count_failure(nullptr, drained.failure().message);
    }
}

void Transfer::evaluate(Request& request) {
    plan.end_request(request.key);
    const GetResult& result = request.result;
    if (result.kind == GetResult::Kind::cancelled) {
        outcome = cancellation();
        return;
    }
    if (past_the_end(request)) {
        let_in = let_in || result.status == 416; // the server answered it, so it let it in
        return;
    }
    if (result.kind == GetResult::Kind::failed && !request.overlong) {
        if (in_counted_outage(request))
            return; // one outage, one attempt
        if (is_limit_refusal(request))
            lower_limit(request);
        else
            count_failure(&request, result.error);
        return;
    }
    // What the range could bring once the size is known (a first range asks past a small package's end).
    const qint64 last = plan.total() > 0 ? std::min(request.range.end, plan.total() - 1) : request.range.end;
    const qint64 asked = last - request.range.start + 1;
    if (request.added <= 0) {
        // Without this, an empty answer would be asked again at once, without end.
        count_failure(&request, QStringLiteral("el servidor no envió ningún byte"));
        return;
    }
    if (request.added < MIN_USEFUL_ANSWER && request.added < asked) {
        count_failure(&request, installer_text::almost_nothing_received(request.added));
        return;
    }
    if (plan.total() <= 0) {
        // A whole package whose length no header gave: its body ended normally, so its size is
        // what arrived.
        plan.set_total(plan.prefix());
        total_mb = to_mb(plan.total());
        write_resume_record();
    }
    retries = 0;
    if (in_flight_limit < settings.requests_in_flight && ++completed_since_refusal >= raise_after) {
        ++in_flight_limit;
        completed_since_refusal = 0;
    }
}

bool is_refusal(const GetResult& result) {
    return result.status == 503 || result.status == 429 || result.dropped_before_head;
}

// A refusal that a connection or request-rate limit explains: an extra request turned away (503,
// 429, or a connection dropped before any answer) while another request of the run is receiving,
// or was let in before it and is still waiting for its answer.
bool Transfer::is_limit_refusal(const Request& request) const {
    if (!is_refusal(request.result))
        return false;
    if (request.in_first_wave && let_in)
        return true; // the wave went out at once, and the server let another of it in
    return std::any_of(requests.begin(), requests.end(), [&](const auto& other) {
        return other.get() != &request && is_ahead_of(*other, request);
    });
}

bool Transfer::is_ahead_of(const Request& other, const Request& request) const {
    // The first wave goes out at once: any of it may be the request a server let in.
    const bool ahead =
        other.state == RequestState::receiving ||
        (other.state == RequestState::asking && (other.started < request.started || request.in_first_wave));
    return ahead && Clock::now() - other.last_data < std::chrono::milliseconds(QUIET_REQUEST_MS);
}

void Transfer::lower_limit(const Request& request) {
    const auto others = std::count_if(requests.begin(), requests.end(), [&](const auto& other) {
        return other.get() != &request && is_ahead_of(*other, request);
    });
    const int lowered = std::max(1, std::min(in_flight_limit, static_cast<int>(others)));
    if (completed_since_refusal == 0 && in_flight_limit < settings.requests_in_flight)
        raise_after = std::min(raise_after * 2, 64); // refused again right after a raise
    in_flight_limit = lowered;
    completed_since_refusal = 0;
    if (!limit_warned) {
        limit_warned = true;
        log_warn(installer_text::connection_limit_log(in_flight_limit));
    }
    // No extra request before the server's Retry-After, or one retry wait: a request-rate limit
    // would turn away one asked again at once.
    qint64 wait = settings.retry_wait_ms;
    const auto value = find_header(request.result.headers, "Retry-After");
    if (const auto asked = value ? retry_after_ms(*value, QDateTime::currentDateTimeUtc()) : std::nullopt)
        wait = std::min<qint64>(*asked, 10LL * settings.retry_wait_ms);
    extra_not_before = Clock::now() + std::chrono::milliseconds(wait);
}

void Transfer::count_failure(const Request* request, const QString& error) {
    // One outage fails every request in flight at once: a request that began before the attempt
    // counted last, and received nothing since, belongs to that attempt.
    if (request && in_counted_outage(*request))
        return;
    last_failure = Clock::now();
    ++retries;
    log_warn(installer_text::attempt_failed_log(retries, MAX_RETRIES, error));
    if (retries >= MAX_RETRIES) {
        outcome = Failure::other(installer_text::download_failed(error));
        return;
    }
    hooks.status(installer_text::reconnecting_status(retries, MAX_RETRIES));
    qint64 wait = settings.retry_wait_ms;
    if (request && (request->result.status == 503 || request->result.status == 429)) {
        const auto value = find_header(request->result.headers, "Retry-After");
        if (const auto asked = value ? retry_after_ms(*value, QDateTime::currentDateTimeUtc()) : std::nullopt)
            wait = std::clamp<qint64>(*asked, settings.retry_wait_ms, 10LL * settings.retry_wait_ms);
    }
    not_before = Clock::now() + std::chrono::milliseconds(wait);
}

Status Transfer::drain(Lock& lock) {
    while (const std::optional<qint64> next = plan.drainable()) {
        const qint64 held = plan.find(*next)->held;
        const qint64 prefix = plan.prefix();
        const QString side = side_file_path(start.save_path, *next);
        begin_write();
        lock.unlock();
        const Status appended = archive.append_from(side, held, prefix);
        lock.lock();
        end_write();
        if (!appended)
            return appended;
        if (plan.prefix() != prefix || !plan.find(*next))
            continue; // the package restarted meanwhile: these bytes are gone with it
        QFile::remove(side);
        plan.drained(*next);
    }
    return {};
}

void Transfer::launch_requests() {
    abandon_quiet_requests();
    // Old requests end first: a side file of theirs must be gone before a new request may make
    // one of the same name.
    const bool stopping = std::any_of(requests.begin(), requests.end(), [](const auto& request) {
        return request->state == RequestState::stopping;
    });
    if (stopping || restarting || Clock::now() < not_before)
        return;
    if (!first_wave_launched) {
        first_wave_launched = true;
        if (settings.first_wave && plan.held_bytes() == 0 && plan.total() <= 0) {
            launch_first_wave();
            return;
        }
    }
    const int cap = 2 * std::max(1, settings.requests_in_flight) + 1;
    const qint64 window = static_cast<qint64>(in_flight_limit + 1) * SEGMENT_SIZE;
    while (!outcome && static_cast<int>(requests.size()) < cap && may_launch()) {
        const std::optional<Segment> range = plan.next_range(SEGMENT_SIZE, window);
        if (!range)
            return;
        start_request(*range);
    }
}

// A fresh package's first requests go out together instead of the first going alone until its
// answer gives the size: their handshakes and slow starts overlap, which on a long link brings the
// line rate about a quarter of a second sooner. The ranges after the first are asked blind; on a
// package smaller than they reach, the server answers them 416 and they are forgotten (evaluate).
void Transfer::launch_first_wave() {
    const qint64 window = static_cast<qint64>(in_flight_limit + 1) * SEGMENT_SIZE;
    for (int launched = 0; launched < in_flight_limit && !outcome; ++launched) {
        const std::optional<Segment> range =
            plan.next_range(SEGMENT_SIZE, window, TransferPlan::UnknownSize::ranges_ahead);
        if (!range)
            return;
        start_request(*range, true);
    }
}

bool Transfer::awaits_judgement(const Request& request) const {
    if (!request.in_first_wave || let_in || request.result.kind != GetResult::Kind::failed)
        return false;
    return std::any_of(requests.begin(), requests.end(), [&](const auto& other) {
        return other.get() != &request && other->running();
    });
}

bool Transfer::past_the_end(const Request& request) const {
    if (!request.in_first_wave || request.range.start == 0)
        return false;
    return request.result.status == 416 || (plan.total() > 0 && request.range.start >= plan.total());
}

bool Transfer::may_launch() const {
    const auto now = Clock::now();
    int counted = 0;
    for (const auto& request : requests) {
        if (!request->running())
            continue;
        const bool in_tail = request->state == RequestState::receiving && request->in_tail;
        const bool quiet = now - request->last_data >= std::chrono::milliseconds(QUIET_REQUEST_MS);
        if (retries > 0 ? !quiet : !(in_tail && in_flight_limit == settings.requests_in_flight))
            ++counted;
    }
    // Until an answer gives the size, nothing goes out beside the first wave. After a failed
    // attempt, one at a time until a response ends well.
    if (plan.total() <= 0 || retries > 0)
        return counted == 0;
    if (now < extra_not_before && counted > 0)
        return false;
    return counted < in_flight_limit;
}

bool Transfer::in_counted_outage(const Request& request) const {
    return last_failure != Clock::time_point{} && request.started < last_failure &&
           request.last_data < last_failure;
}

void Transfer::abandon_quiet_requests() {
    // After a failed attempt the run never waits for a request of the same outage that has stayed
    // silent (its own limit is 30 s): its range is asked again by a new one.
    const auto now = Clock::now();
    if (now < not_before)
        return;
    for (const auto& request : requests) {
        if (request->running() && in_counted_outage(*request) &&
            now - request->last_data >= std::chrono::milliseconds(QUIET_REQUEST_MS)) {
            stop(*request);
            plan.end_request(request->key);
        }
    }
}

void Transfer::start_request(const Segment& range, bool in_first_wave) {
    const qint64 held = plan.held_bytes();
    if (range.start > 0 || held > 0) {
        const QString mb = format_fixed(to_mb(held), 1);
        log_line(installer_text::range_log(range.start, mb));
        if (!in_first_wave) // the wave's first request says it is connecting
            hooks.status(installer_text::downloading_status(mb));
    } else {
        log_line(installer_text::connecting_log(start.download_url));
        hooks.status(installer_text::CONNECTING_STATUS);
    }
    auto request = std::make_unique<Request>();
    request->range = range;
    request->in_first_wave = in_first_wave;
    request->key = plan.begin(range);
    request->started = request->last_data = Clock::now();
    Request* raw = request.get();
    try {
        raw->thread = std::thread([this, raw] { run_request(*raw); });
    } catch (const std::exception& error) {
        plan.end_request(raw->key);
        count_failure(
            nullptr,
            QStringLiteral("no se pudo iniciar la petición: %1").arg(QString::fromLocal8Bit(error.what())));
        return;
    }
    requests.push_back(std::move(request));
}

Clock::time_point Transfer::next_wake() const {
    const auto now = Clock::now();
    Clock::time_point until = Clock::time_point::max();
    if (not_before > now)
        until = not_before;
    if (extra_not_before > now)
        until = std::min(until, extra_not_before);
    bool running = false;
    for (const auto& request : requests) {
        running = running || request->running();
        if (request->running() && in_counted_outage(*request))
            until = std::min(until, std::max(not_before, request->last_data +
                                                             std::chrono::milliseconds(QUIET_REQUEST_MS)));
    }
    if (!running)
        until = std::min(until, now + IDLE_CANCEL_CHECK);
    return std::min(until, now + std::chrono::hours(1));
}

void Transfer::stop(Request& request) {
    if (request.running())
        request.state = RequestState::stopping;
    request.stop = true;
}

void Transfer::run_request(Request& request) {
    std::optional<QString> tag;
    Segment range;
    {
        std::lock_guard lock(mutex);
        tag = etag;
        range = request.range;
    }
    GetHandlers handlers;
    handlers.share = &share;
    handlers.is_cancelled = [this, &request] { return request.stop.load() || hooks.is_cancelled(); };
    handlers.on_head = [this, &request](const ResponseHead& head) {
        Lock lock(mutex);
        return on_head(request, lock, head);
    };
    handlers.on_block = [this, &request](const char* data, qint64 size) {
        return on_block(request, data, size);
    };
    GetResult result;
    try {
        result = https_get(start.download_url, request_headers(range.start, range.end, tag), settings.limits,
                           handlers);
    } catch (const std::exception& error) {
        // Nothing may escape a thread: the request failed.
        result.kind = GetResult::Kind::failed;
        result.error = QString::fromLocal8Bit(error.what());
    }
    {
        std::lock_guard lock(mutex);
        request.result = result;
        request.state = request.state == RequestState::stopping ? RequestState::stopped : RequestState::ended;
    }
    wake.notify_all();
}

bool Transfer::package_differs(const HeadDecision& decision) const {
    // With a strong tag the server compares it (If-Range); a weak one is never sent, so each
    // range's tag and size are compared here. A range of another size is never the same package.
    if (decision.etag && etag && *decision.etag != *etag)
        return true;
    const qint64 known = plan.total() > 0 ? plan.total() : (confirmed ? 0 : start.recorded_total.value_or(0));
    return decision.size_from_range && known > 0 && decision.total_bytes != known;
}

Status Transfer::on_head(Request& request, Lock& lock, const ResponseHead& head) {
    if (request.state != RequestState::asking)
        return stopped();
    request.last_data = Clock::now();
    const Result<HeadDecision> interpreted = interpret_head(head.status, head.headers, request.range.start);
    if (!interpreted)
        return interpreted.failure();
    const HeadDecision& decision = *interpreted;
    if (decision.restart) {
        // Only its first bytes tell a package from a page: until then nothing held is touched.
        request.whole_body = decision;
    } else if (package_differs(decision)) {
        log_line(
            installer_text::server_answered_log(head.status, format_fixed(to_mb(decision.total_bytes), 2)));
        const Status restarted = restart_from_range(request, lock, decision);
        if (!restarted)
            return restarted;
        request.state = RequestState::receiving;
        let_in = true;
        wake.notify_all();
        return {};
    } else {
        confirmed = true;
        if (decision.etag)
            etag = decision.etag;
        if (plan.total() <= 0) {
            plan.set_total(decision.total_bytes);
            on_size_known();
        }
    }
    total_mb = plan.total() > 0 ? to_mb(plan.total()) : 0.0;
    const qint64 shown = decision.restart ? decision.total_bytes : plan.total();
    log_line(
        installer_text::server_answered_log(head.status, format_fixed(shown > 0 ? to_mb(shown) : 0.0, 2)));
    if (!decision.restart && plan.total() > 0)
        write_resume_record();
    request.state = RequestState::receiving;
    let_in = let_in || !decision.restart; // a whole body lets in only once it proves a package
    wake.notify_all(); // the size is known: the other requests may start
    return {};
}

// Everything held belongs to a package that is no longer the server's: the other requests stop,
// the side files go and the archive is emptied before anything names the new package.
void Transfer::forget_package(Request& keep, Lock& lock) {
    restarting = true;
    if (plan.held_bytes() > 0) {
        log_warn(installer_text::PACKAGE_CHANGED_LOG);
        hooks.status(installer_text::PACKAGE_CHANGED_STATUS);
    }
    for (const auto& other : requests) {
        if (other.get() == &keep)
            continue;
        stop(*other);
        // One that ended just before, not reaped yet, answered for the package now forgotten: its
        // evaluation would end a segment of the new one that starts at the same byte.
        if (other->state == RequestState::ended)
            other->state = RequestState::stopped;
    }
    wait_for_writes(lock);
    restarting = false;
    remove_side_files(start.save_path);
    meter.restart_from_zero();
}

Status Transfer::restart_from_range(Request& request, Lock& lock, const HeadDecision& decision) {
    forget_package(request, lock);
    if (Status emptied = archive.empty(); !emptied)
        return emptied;
    plan.reset(decision.total_bytes);
    confirmed = true;
    if (decision.etag)
        etag = decision.etag;
    total_mb = to_mb(plan.total());
    write_resume_record();
    on_size_known();
    if (request.range.start != 0) {
        // Its bytes are of the new package but not where the archive starts: asked again from 0.
        stop(request);
        return stopped();
    }
    request.key = plan.begin(request.range);
    request.in_tail = false;
    return {};
}

Status Transfer::begin_whole_body(Request& request, Lock& lock, const char* data, qint64 size) {
    const HeadDecision decision = *request.whole_body;
    request.whole_body.reset();
    if (!can_begin_zip(data, size))
        return Failure::other(installer_text::page_instead_of_package(decision.content_type));
    let_in = true;
    forget_package(request, lock);
    if (request.state != RequestState::receiving)
        return stopped();
    if (Status emptied = archive.empty(); !emptied)
        return emptied;
    plan.restart_whole(decision.total_bytes);
    request.key = 0;
    request.range.start = 0;
    request.range.end = plan.find(0)->end;
    request.in_tail = false;
    confirmed = true;
    if (decision.etag)
        etag = decision.etag;
    total_mb = plan.total() > 0 ? to_mb(plan.total()) : 0.0;
    if (plan.total() > 0) {
        write_resume_record();
        on_size_known();
    } else {
        // The record names the package the archive held until now; it no longer does.
        QFile::remove(resume_record_path(start.save_path));
        recorded.clear();
    }
    return {};
}

Status Transfer::on_block(Request& request, const char* data, qint64 size) {
    Lock lock(mutex);
    if (request.state != RequestState::receiving)
        return stopped();
    if (request.whole_body) {
        if (Status begun = begin_whole_body(request, lock, data, size); !begun)
            return begun;
    }
    const Segment* segment = plan.find(request.key);
    if (!segment || !segment->active)
        return stopped();
    // Never past the range asked for, nor past the package's end.
    qint64 take = std::min(size, segment->room());
    if (plan.total() > 0)
        take = std::min(take, plan.total() - (segment->start + segment->held));
    if (take <= 0) {
        request.overlong = true;
        return Failure::other(QStringLiteral("el servidor envió más bytes de los pedidos"));
    }
    const bool to_archive = plan.writes_to_archive(request.key);
    const qint64 at = to_archive ? plan.prefix() : segment->held;
    const qint64 key = request.key;
    begin_write();
    lock.unlock();
    Status written;
    if (to_archive) {
        written = archive.write(at, data, take);
    } else {
        if (!request.side)
            request.side = std::make_unique<BlockFile>(side_file_path(start.save_path, key));
        written = request.side->write(at, data, take);
    }
    lock.lock();
    end_write();
    if (!written)
        return written;
    if (request.state != RequestState::receiving)
        return stopped(); // the package restarted meanwhile: these bytes are gone with it
    segment = plan.find(key);
    if (!segment)
        return stopped();
    plan.add(key, take, to_archive ? WrittenTo::archive : WrittenTo::side_file);
    const auto now = Clock::now();
    if (request.added == 0)
        request.first_data = now;
    request.added += take;
    request.last_data = now;
    if (const auto report = meter.on_block(now_seconds(), plan.held_bytes(), plan.total(), total_mb))
        hooks.progress(*report);
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    if (!request.in_tail &&
        segment->room() < next_request_lead(request.added, seconds(now - request.first_data),
                                            seconds(request.first_data - request.started))) {
        request.in_tail = true;
        wake.notify_all(); // the next range may start beside this one's tail
    }
    if (take < size) {
        request.overlong = true;
        return Failure::other(QStringLiteral("el servidor envió más bytes de los pedidos"));
    }
    if (const double wait = end_together_wait(request, *segment, now, take); wait > 0.0) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
    return {};
}

double Transfer::end_together_wait(Request& request, const Segment& segment, Clock::time_point now,
                                   qint64 block) {
    if (request.rate_since == Clock::time_point{}) {
        request.rate_since = now;
        request.added_at_rate_since = request.added;
    } else if (now - request.rate_since >= std::chrono::milliseconds(RATE_INTERVAL_MS)) {
        const double seconds = std::chrono::duration<double>(now - request.rate_since).count();
        const double sample = static_cast<double>(request.added - request.added_at_rate_since) / seconds;
        request.rate = request.rate > 0.0 ? (request.rate + sample) / 2.0 : sample;
        request.rate_since = now;
        request.added_at_rate_since = request.added;
    }
    if (request.rate <= 0.0 || !plan.all_asked())
        return 0.0;
    double slowest = 0.0;
    for (const auto& other : requests) {
        const Segment* theirs = plan.find(other->key);
        if (other->state == RequestState::receiving && other->rate > 0.0 && theirs)
            slowest = std::max(slowest, static_cast<double>(theirs->room()) / other->rate);
    }
    return end_together_pause(static_cast<double>(segment.room()) / request.rate, slowest, block,
                              request.rate);
}

void Transfer::wait_for_writes(Lock& lock) {
    writes_idle.wait(lock, [this] { return writes_in_progress == 0; });
}

void Transfer::end_write() {
    if (--writes_in_progress == 0)
        writes_idle.notify_all();
}

void Transfer::on_size_known() {
    // The user may free space while the transfer goes on, so this only warns, once, at the start.
    if (space_warned || plan.total() <= 0)
        return;
    const QString folder = QFileInfo(start.save_path).absolutePath();
    const QStorageInfo storage(folder);
    const qint64 available = storage.isValid() ? storage.bytesAvailable() : -1;
    const qint64 needed = plan.total() - plan.held_bytes();
    if (available < 0 || needed <= available)
        return;
    space_warned = true;
    const QString needed_mb = format_fixed(to_mb(needed), 1);
    const QString free_mb = format_fixed(to_mb(available), 1);
    log_warn(installer_text::disk_space_log(needed_mb, free_mb, folder));
    hooks.status(installer_text::disk_space_status(needed_mb, free_mb));
}

void Transfer::write_resume_record() {
    // Every response head reveals the size and the tag again; the record is rewritten only when
    // they name another package than the one it already names.
    const QByteArray content = encode_resume_record(start.download_url, plan.total(), etag);
    if (content == recorded)
        return;
    // Emptied, then written; a failure is ignored (the next run then starts from byte 0).
    QFile record;
    if (open_plain_file(record, resume_record_path(start.save_path), PlainOpen::rewrite).ok() &&
        record.write(content) == content.size())
        recorded = content;
    else
        recorded.clear();
}

} // namespace

qint64 next_request_lead(qint64 received, double receiving_seconds, double setup_seconds) {
    if (received <= 0 || receiving_seconds <= 0.0 || setup_seconds <= 0.0)
        return NEXT_REQUEST_LEAD_BYTES;
    const double lead =
        static_cast<double>(received) / receiving_seconds * setup_seconds * NEXT_REQUEST_LEAD_SETUPS;
    return std::clamp(static_cast<qint64>(std::min(lead, 1e15)), NEXT_REQUEST_LEAD_BYTES, SEGMENT_SIZE / 2);
}

double end_together_pause(double seconds_left, double slowest_seconds_left, qint64 block, double rate) {
    if (rate <= 0.0 || block <= 0 || seconds_left >= END_TOGETHER_AHEAD * slowest_seconds_left)
        return 0.0;
    return std::min(END_TOGETHER_MAX_PAUSE_S, END_TOGETHER_SLOWDOWN * static_cast<double>(block) / rate);
}

Status transfer_package(const TransferStart& start, const TransferSettings& settings,
                        const TransferHooks& hooks) {
    Transfer transfer(start, settings, hooks);
    return transfer.run();
}

} // namespace orvessa
