#include "installer/transfer/transfer.h"

#include "base/console_log.h"
#include "base/layout.h"
#include "base/plain_files.h"
#include "installer/installer_texts.h"
#include "installer/transfer/request_head.h"
#include "installer/transfer/request_pacing.h"
#include "installer/transfer/response_head.h"
#include "installer/transfer/resume_record.h"
#include "installer/transfer/transfer_files.h"
#include "installer/transfer/transfer_plan.h"

#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

namespace orvessa {

namespace {

using Clock = TransferClock;

// While no request runs (a retry wait), nothing else wakes the coordinator to see a cancellation.
constexpr auto IDLE_CANCEL_CHECK = std::chrono::milliseconds(200);

// Seconds on a steady clock: progress intervals must not jump with the wall clock.
double now_seconds() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

double to_mb(qint64 bytes) {
    return static_cast<double>(bytes) / 1048576.0;
}

// The moves RequestState's table allows.
bool allowed_move(RequestState from, RequestState to) {
    switch (to) {
    case RequestState::asking:
        return false;
    case RequestState::receiving:
        return from == RequestState::asking;
    case RequestState::stopping:
    case RequestState::ended:
        return from == RequestState::asking || from == RequestState::receiving;
    case RequestState::stopped:
        return from == RequestState::stopping || from == RequestState::ended;
    }
    return false;
}

// One request: what the policy reads of it, and what only its own thread uses.
struct Request {
    RequestFacts facts;
    RateMeter rate;
    std::optional<HeadDecision>
        whole_body;                  // a 200: judged at its first bytes, which tell a package from a page
    qint64 skip = 0;                 // body bytes before the range: a whole body of the package held
    std::unique_ptr<BlockFile> side; // used by the request's thread only, closed when it is reaped
    std::thread thread;
};

// A hook call waiting for the lock to be released.
using PendingHook = std::variant<QString, ProgressReport, Millis>;

class Transfer {
public:
    Transfer(const TransferStart& start, const TransferSettings& settings, const TransferHooks& hooks)
        : start(start), settings(settings), hooks(hooks), plan(start.downloaded_bytes),
          archive(start.save_path), identity(start.etag, start.recorded_total), policy(settings),
          meter(now_seconds(), start.downloaded_bytes) {}

    Status run();

private:
    using Lock = std::unique_lock<std::mutex>;

    // Coordinator thread, with the lock held.
    void adopt_side_files();
    void reap_ended(Lock& lock);
    void settle(Request& request);
    void act(const Verdict& verdict);
    void drain_if_due(Lock& lock, bool request_ended);
    Status drain(Lock& lock);
    void launch_requests();
    void launch_first_wave();
    // The rest of a request far behind the others goes to a new one. False when a request was told
    // to stop for it: nothing starts before it has ended.
    bool hand_over();
    bool first_wave_fits() const;
    void abandon_quiet_requests();
    // It stops, and its range's rest is wanted again once it has ended (its side file must be closed
    // before another request writes on).
    void let_go(Request& request);
    void start_request(Segment range, bool in_first_wave = false, bool blind = false);
    Clock::time_point next_wake();
    RequestViews views() const;
    static Failure cancellation() { return {FailureKind::cancelled, {}}; }
    // The answer to a request that was told to stop.
    static Failure stopped() { return Failure::other(QStringLiteral("petición detenida")); }

    // Request threads.
    void run_request(Request& request);
    Status on_head(Request& request, Lock& lock, const ResponseHead& head);
    Status on_block(Request& request, const char* data, qint64 size);
    Status receive_block(Request& request, Lock& lock, const char* data, qint64 size);
    Status write_block(Request& request, Lock& lock, const char* data, qint64 size);
    void account_block(Request& request, qint64 size);
    // How long the request waits before reading on, so that the last requests end together.
    double end_together_wait(const Request& request, qint64 block) const;
    Status begin_whole_body(Request& request, Lock& lock, const char* data, qint64 size);
    Status restart_from_range(Request& request, Lock& lock, const HeadDecision& answer);

    // Either thread, with the lock held.
    void move_to(Request& request, RequestState to);
    void adopt(const HeadDecision& answer);
    void forget_package(Request& keep, Lock& lock);
    void wait_for_writes(Lock& lock);
    void begin_write() { ++writes_in_progress; }
    void end_write();
    void on_size_known();
    void write_resume_record();
    void post(PendingHook hook) { pending_hooks.push_back(std::move(hook)); }
    // Calls the hooks posted so far with the lock released, in order, one thread at a time.
    void deliver(Lock& lock);
    void wake_coordinator();

    const TransferStart start;
    const TransferSettings settings;
    const TransferHooks hooks;

    std::mutex mutex;
    std::condition_variable wake;        // the coordinator: a head, a request's end, a range's tail
    std::uint64_t events = 0;            // counts the wakes, so that none is missed while hooks run
    std::condition_variable writes_idle; // a restart: every block write in progress has ended
    int writes_in_progress = 0;
    bool restarting = false; // a restart waits for writes in progress: no request starts meanwhile
    std::vector<PendingHook> pending_hooks;
    bool delivering = false;

    TransferPlan plan;
    BlockFile archive; // one writer at a time: the front segment's request, or the coordinator's drain
    PackageIdentity identity;
    TransferPolicy policy;
    QByteArray recorded; // the resume record as this run last wrote it
    ProgressMeter meter;
    double total_mb = 0.0;
    bool space_warned = false;
    bool first_wave_launched = false;
    ConnectionShare share; // TLS sessions and lookups of this run's requests

    std::list<std::unique_ptr<Request>> requests;
    std::optional<Status> outcome; // set once the run ends
};

Status Transfer::run() {
    adopt_side_files();
    Lock lock(mutex);
    while (!outcome) {
        const std::uint64_t seen = events;
        reap_ended(lock);
        if (!outcome && hooks.is_cancelled())
            outcome = cancellation();
        else if (!outcome && plan.complete())
            outcome = Status();
        else if (!outcome)
            launch_requests();
        deliver(lock);
        if (!outcome)
            wake.wait_until(lock, next_wake(), [&] { return events != seen; });
    }
    for (const auto& request : requests)
        move_to(*request, RequestState::stopping);
    lock.unlock();
    for (const auto& request : requests) {
        if (request->thread.joinable())
            request->thread.join();
    }
    // What a run that does not finish holds stays in the archive and side files for the next one.
    requests.clear();
    archive.close();
    lock.lock();
    deliver(lock);
    return *outcome;
}

void Transfer::adopt_side_files() {
    const std::vector<SideFileOnDisk> found = find_side_files(start.save_path);
    // Without the tag they were written under, their bytes cannot be tied to the package.
    const qint64 total = start.etag ? start.recorded_total.value_or(0) : -1;
    for (const SideFileOnDisk& side : found) {
        const bool fits = total == 0 || (total > 0 && side.size <= total - side.start);
        if (!fits || !plan.adopt(side.start, side.size))
            QFile::remove(side_file_path(start.save_path, side.start));
    }
}

RequestViews Transfer::views() const {
    RequestViews all;
    all.reserve(requests.size());
    for (const auto& request : requests)
        all.push_back(&request->facts);
    return all;
}

void Transfer::reap_ended(Lock& lock) {
    bool ended = false;
    // A request judged may settle a refusal passed over before it: the list is walked again.
    for (bool again = true; again && !outcome;) {
        again = false;
        bool passed_over = false;
        for (auto it = requests.begin(); it != requests.end() && !outcome;) {
            Request& request = **it;
            const RequestState state = request.facts.state;
            const bool waits =
                state == RequestState::ended && policy.awaits_judgement(request.facts, views());
            passed_over = passed_over || waits;
            if ((state != RequestState::ended && state != RequestState::stopped) || waits) {
                ++it;
                continue;
            }
            lock.unlock();
            request.thread.join(); // it only returns from its function now
            request.side.reset();
            lock.lock();
            if (request.facts.state == RequestState::ended)
                settle(request);
            it = requests.erase(it);
            ended = true;
            again = again || passed_over;
        }
    }
    if (!outcome)
        drain_if_due(lock, ended);
}

void Transfer::settle(Request& request) {
    plan.end_request(request.facts.key);
    if (request.facts.side_file_lost) {
        // Removed or cut under the run (an antivirus, a cleaner): its bytes are asked again.
        plan.forget(request.facts.key);
        QFile::remove(side_file_path(start.save_path, request.facts.key));
    }
    act(policy.judge(request.facts, views(), plan, Clock::now(), QDateTime::currentDateTimeUtc()));
}

void Transfer::act(const Verdict& verdict) {
    switch (verdict.kind) {
    case Verdict::Kind::ignore:
        return;
    case Verdict::Kind::cancelled:
        outcome = cancellation();
        return;
    case Verdict::Kind::lowered_limit:
        if (verdict.warn_limit)
            log_warn(installer_text::connection_limit_log(verdict.limit));
        post(verdict.wait);
        return;
    case Verdict::Kind::failed_attempt:
        log_warn(installer_text::attempt_failed_log(verdict.attempt, MAX_RETRIES, verdict.error));
        post(installer_text::reconnecting_status(verdict.attempt, MAX_RETRIES));
        post(verdict.wait);
        return;
    case Verdict::Kind::run_failed:
        log_warn(installer_text::attempt_failed_log(verdict.attempt, MAX_RETRIES, verdict.error));
        outcome = Failure::other(installer_text::download_failed(verdict.error));
        return;
    case Verdict::Kind::completed:
        if (verdict.size_from_body) {
            plan.set_total(plan.prefix());
            total_mb = to_mb(plan.total());
            write_resume_record();
        }
        return;
    }
}

void Transfer::drain_if_due(Lock& lock, bool request_ended) {
    // Side files join the archive once their request has ended, on this thread; a failure (a full
    // disk) counts as a failed attempt and is tried again after the next request's end, or after
    // the retry wait when none is in flight.
    const bool idle = requests.empty() && !policy.in_retry_wait(Clock::now());
    if ((request_ended || idle) && identity.confirmed() && plan.drainable()) {
        if (const Status drained = drain(lock); !drained)
            act(policy.count_failure(drained.failure().message, Clock::now()));
    }
}

Status Transfer::drain(Lock& lock) {
    while (const std::optional<qint64> next = plan.drainable()) {
        const qint64 held = plan.find(*next)->held;
        const qint64 prefix = plan.prefix();
        const QString side = side_file_path(start.save_path, *next);
        if (const QFileInfo found(side); !found.isFile() || found.size() < held) {
            // Removed or cut under the run: its bytes are asked again.
            plan.forget(*next);
            QFile::remove(side);
            continue;
        }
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
    if (restarting)
        return;
    if (!first_wave_launched && !policy.in_retry_wait(Clock::now())) {
        first_wave_launched = true;
        if (first_wave_fits()) {
            launch_first_wave();
            return;
        }
    }
    const int cap = 2 * std::max(1, settings.requests_in_flight) + 1;
    while (!outcome && static_cast<int>(requests.size()) < cap &&
           policy.may_start(views(), plan, Clock::now())) {
        // A request far behind gives its rest first: those bytes are the lowest wanted.
        if (!hand_over())
            return;
        const std::optional<Segment> range = plan.next_range(settings.segment_size, policy.window());
        if (!range)
            return;
        start_request(*range);
    }
}

bool Transfer::hand_over() {
    const auto room = [this](const RequestFacts& facts) {
        const Segment* segment = plan.find(facts.key);
        return segment ? segment->room() : 0;
    };
    const std::optional<TransferPolicy::HandOver> handed =
        policy.hand_over(views(), plan, Clock::now(), room);
    if (!handed)
        return true;
    for (const auto& request : requests) {
        if (&request->facts != handed->request)
            continue;
        if (handed->whole_rest) {
            let_go(*request);
            return false;
        }
        plan.cut(request->facts.key, handed->at);
        request->facts.range.end = handed->at - 1;
        return true;
    }
    return true;
}

bool Transfer::first_wave_fits() const {
    // A fresh package, or a resume whose record names the package's size.
    return settings.first_wave && plan.total() <= 0 &&
           (plan.held_bytes() == 0 || identity.recorded_total().value_or(0) > 0);
}

// The first requests go out together instead of the first going alone until its answer gives the
// size: their handshakes and slow starts overlap, which on a long link brings the line rate about
// a quarter of a second sooner. The ranges after the first are asked blind; on a package smaller
// than they reach, the server answers them 416 and they are forgotten.
void Transfer::launch_first_wave() {
    const std::optional<qint64> recorded = identity.recorded_total();
    for (int launched = 0; launched < policy.in_flight_limit() && !outcome; ++launched) {
        std::optional<Segment> range =
            plan.next_range(settings.segment_size, policy.window(), TransferPlan::UnknownSize::ranges_ahead);
        if (!range || (recorded && range->start >= *recorded))
            return;
        if (recorded)
            range->end = std::min(range->end, *recorded - 1);
        start_request(*range, true, launched > 0);
    }
}

void Transfer::abandon_quiet_requests() {
    const auto now = Clock::now();
    for (const auto& request : requests) {
        if (policy.is_abandoned(request->facts, now))
            let_go(*request);
    }
}

void Transfer::let_go(Request& request) {
    move_to(request, RequestState::stopping);
    plan.end_request(request.facts.key);
}

void Transfer::start_request(Segment range, bool in_first_wave, bool blind) {
    const qint64 held = plan.held_bytes();
    if (range.start > 0 || held > 0) {
        const QString mb = format_fixed(to_mb(held), 1);
        log_line(installer_text::range_log(range.start, mb));
        if (!in_first_wave || !blind) // one status for the wave
            post(installer_text::downloading_status(mb));
    } else {
        log_line(installer_text::connecting_log(start.download_url));
        post(installer_text::CONNECTING_STATUS);
    }
    auto request = std::make_unique<Request>();
    RequestFacts& facts = request->facts;
    facts.range = range;
    facts.in_first_wave = in_first_wave;
    facts.blind = blind;
    facts.key = plan.begin(range);
    facts.started = facts.last_data = Clock::now();
    Request* raw = request.get();
    try {
        raw->thread = std::thread([this, raw] { run_request(*raw); });
    } catch (const std::exception& error) {
        plan.end_request(facts.key);
        act(policy.count_failure(
            QStringLiteral("no se pudo iniciar la petición: %1").arg(QString::fromLocal8Bit(error.what())),
            Clock::now()));
        return;
    }
    requests.push_back(std::move(request));
}

Clock::time_point Transfer::next_wake() {
    const auto now = Clock::now();
    Clock::time_point until = policy.next_wake(views(), now);
    const bool running = std::any_of(requests.begin(), requests.end(),
                                     [](const auto& request) { return request->facts.running(); });
    if (!running)
        until = std::min(until, now + IDLE_CANCEL_CHECK);
    // At the end of a package rates change without an event: a hand-over is looked for as they do.
    if (plan.all_asked())
        until = std::min(until, now + std::chrono::milliseconds(RateMeter::RATE_INTERVAL_MS));
    return until;
}

void Transfer::move_to(Request& request, RequestState to) {
    if (allowed_move(request.facts.state, to))
        request.facts.state = to;
}

void Transfer::wake_coordinator() {
    ++events;
    wake.notify_all();
}

void Transfer::deliver(Lock& lock) {
    if (delivering)
        return; // the thread delivering now takes these too
    delivering = true;
    while (!pending_hooks.empty()) {
        std::vector<PendingHook> batch;
        batch.swap(pending_hooks);
        lock.unlock();
        for (const PendingHook& hook : batch) {
            if (const auto* status = std::get_if<QString>(&hook); status && hooks.status)
                hooks.status(*status);
            else if (const auto* report = std::get_if<ProgressReport>(&hook); report && hooks.progress)
                hooks.progress(*report);
            else if (const auto* wait = std::get_if<Millis>(&hook); wait && hooks.waits)
                hooks.waits(*wait);
        }
        lock.lock();
    }
    delivering = false;
}

void Transfer::run_request(Request& request) {
    std::optional<QString> tag;
    Segment range;
    {
        Lock lock(mutex);
        tag = identity.tag();
        range = request.facts.range;
    }
    GetHandlers handlers;
    handlers.share = &share;
    handlers.is_cancelled = [this, &request] {
        {
            Lock lock(mutex);
            if (request.facts.state == RequestState::stopping)
                return true;
        }
        return hooks.is_cancelled();
    };
    handlers.on_head = [this, &request](const ResponseHead& head) {
        Lock lock(mutex);
        const Status taken = on_head(request, lock, head);
        deliver(lock);
        return taken;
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
    Lock lock(mutex);
    request.facts.result = result;
    move_to(request,
            request.facts.state == RequestState::stopping ? RequestState::stopped : RequestState::ended);
    wake_coordinator();
    deliver(lock);
}

// The one place where an answer's tag and size become the package's.
void Transfer::adopt(const HeadDecision& answer) {
    identity.adopt(answer);
    policy.let_in();
    if (plan.total() <= 0 && answer.total_bytes > 0)
        plan.set_total(answer.total_bytes);
    total_mb = plan.total() > 0 ? to_mb(plan.total()) : 0.0;
    if (plan.total() > 0) {
        write_resume_record();
        on_size_known();
    } else {
        // The record names the package the archive held until now; it no longer does.
        QFile::remove(resume_record_path(start.save_path));
        recorded.clear();
    }
}

Status Transfer::on_head(Request& request, Lock& lock, const ResponseHead& head) {
    if (request.facts.state != RequestState::asking)
        return stopped();
    request.facts.answered = request.facts.last_data = Clock::now();
    policy.answered_after(request.facts.answered - request.facts.started);
    const Result<HeadDecision> interpreted = interpret_head(
        head.status, head.headers, RequestedRange{request.facts.range.start, request.facts.range.end});
    if (!interpreted)
        return interpreted.failure();
    const HeadDecision& answer = *interpreted;
    const qint64 shown =
        answer.restart || answer.size_from_range || plan.total() <= 0 ? answer.total_bytes : plan.total();
    log_line(
        installer_text::server_answered_log(head.status, format_fixed(shown > 0 ? to_mb(shown) : 0.0, 2)));
    if (answer.restart) {
        // Only its first bytes tell a package from a page: until then nothing held is touched.
        request.whole_body = answer;
    } else if (identity.compare(answer, plan.total()) == PackageIdentity::Match::changed) {
        if (!policy.allow_restart())
            return Failure::other(installer_text::PACKAGE_CHANGED_AGAIN);
        return restart_from_range(request, lock, answer);
    } else {
        adopt(answer);
        policy.confirmed();
    }
    move_to(request, RequestState::receiving);
    wake_coordinator(); // the size is known: the other requests may start
    return {};
}

// Everything held belongs to a package that is no longer the server's: the other requests stop,
// the side files go and the archive is emptied before anything names the new package.
void Transfer::forget_package(Request& keep, Lock& lock) {
    restarting = true;
    if (plan.held_bytes() > 0) {
        log_warn(installer_text::PACKAGE_CHANGED_LOG);
        post(installer_text::PACKAGE_CHANGED_STATUS);
    }
    for (const auto& other : requests) {
        if (other.get() == &keep)
            continue;
        move_to(*other, RequestState::stopping);
        // One that ended just before, not reaped yet, answered for the package now forgotten: its
        // judgement would end a segment of the new one that starts at the same byte.
        move_to(*other, RequestState::stopped);
    }
    wait_for_writes(lock);
    restarting = false;
    remove_side_files(start.save_path);
    meter.restart_from_zero();
}

Status Transfer::restart_from_range(Request& request, Lock& lock, const HeadDecision& answer) {
    forget_package(request, lock);
    if (request.facts.state != RequestState::asking)
        return stopped();
    if (Status emptied = archive.empty(); !emptied)
        return emptied;
    plan.reset(answer.total_bytes);
    adopt(answer);
    policy.await_confirmation();
    if (request.facts.range.start != 0) {
        // Its bytes are of the new package but not where the archive starts: asked again from 0.
        move_to(request, RequestState::stopping);
        return stopped();
    }
    request.facts.range.end = std::min(request.facts.range.end, plan.total() - 1);
    request.facts.key = plan.begin(request.facts.range);
    request.facts.in_tail = false;
    move_to(request, RequestState::receiving);
    wake_coordinator();
    return {};
}

Status Transfer::begin_whole_body(Request& request, Lock& lock, const char* data, qint64 size) {
    const HeadDecision answer = *request.whole_body;
    request.whole_body.reset();
    if (!can_begin_zip(data, size))
        return Failure::other(installer_text::page_instead_of_package(answer.content_type));
    const PackageIdentity::Match match = identity.compare(answer, plan.total());
    if (match == PackageIdentity::Match::same) {
        // The package held, from a server that ignores ranges: the bytes before the range are held
        // already, and the body is read on to the next bytes held.
        adopt(answer);
        policy.confirmed();
        policy.ranges_ignored();
        request.skip = request.facts.range.start;
        plan.extend_to_gap(request.facts.key);
        request.facts.range.end = plan.find(request.facts.key)->end;
        return {};
    }
    if (match == PackageIdentity::Match::changed && !policy.allow_restart())
        return Failure::other(installer_text::PACKAGE_CHANGED_AGAIN);
    forget_package(request, lock);
    if (request.facts.state != RequestState::receiving)
        return stopped();
    if (Status emptied = archive.empty(); !emptied)
        return emptied;
    plan.restart_whole(answer.total_bytes);
    request.facts.key = 0;
    request.facts.range = {0, plan.find(0)->end, 0, true};
    request.facts.in_tail = false;
    adopt(answer);
    if (match == PackageIdentity::Match::changed)
        policy.await_confirmation();
    else
        policy.ranges_ignored(); // the first answer, a 200 to a range: the server ignores ranges
    return {};
}

Status Transfer::on_block(Request& request, const char* data, qint64 size) {
    Lock lock(mutex);
    const Status received = receive_block(request, lock, data, size);
    const double wait = received ? end_together_wait(request, size) : 0.0;
    deliver(lock);
    lock.unlock();
    if (wait > 0.0)
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    return received;
}

Status Transfer::receive_block(Request& request, Lock& lock, const char* data, qint64 size) {
    if (request.facts.state != RequestState::receiving)
        return stopped();
    if (request.whole_body) {
        if (Status begun = begin_whole_body(request, lock, data, size); !begun)
            return begun;
    }
    if (request.skip > 0) {
        const qint64 skipped = std::min(request.skip, size);
        request.skip -= skipped;
        data += skipped;
        size -= skipped;
        request.facts.last_data = Clock::now();
        if (size == 0)
            return {};
    }
    const Segment* segment = plan.find(request.facts.key);
    if (!segment || !segment->active)
        return stopped();
    // Never past the range asked for, nor past the package's end.
    qint64 take = std::min(size, segment->room());
    if (plan.total() > 0)
        take = std::min(take, plan.total() - (segment->start + segment->held));
    if (take > 0) {
        if (Status written = write_block(request, lock, data, take); !written)
            return written;
    }
    if (take < size) {
        request.facts.overlong = true;
        return Failure::other(QStringLiteral("el servidor envió más bytes de los pedidos"));
    }
    return {};
}

Status Transfer::write_block(Request& request, Lock& lock, const char* data, qint64 size) {
    const qint64 key = request.facts.key;
    const bool to_archive = plan.writes_to_archive(key);
    const qint64 at = to_archive ? plan.prefix() : plan.find(key)->held;
    begin_write();
    lock.unlock();
    Status written;
    if (to_archive) {
        written = archive.write(at, data, size);
    } else {
        if (!request.side)
            request.side = std::make_unique<BlockFile>(side_file_path(start.save_path, key));
        written = request.side->write(at, data, size);
        // Removed or cut under the run: the range is asked again, no attempt is lost.
        request.facts.side_file_lost = !written && QFileInfo(request.side->path()).size() < at;
    }
    lock.lock();
    end_write();
    if (!written)
        return written;
    if (request.facts.state != RequestState::receiving || !plan.find(key))
        return stopped(); // the package restarted meanwhile: these bytes are gone with it
    plan.add(key, size, to_archive ? WrittenTo::archive : WrittenTo::side_file);
    account_block(request, size);
    return {};
}

void Transfer::account_block(Request& request, qint64 size) {
    RequestFacts& facts = request.facts;
    const auto now = Clock::now();
    if (facts.added == 0)
        facts.first_data = now;
    facts.added += size;
    facts.last_data = now;
    request.rate.on_bytes(now, facts.added);
    facts.rate = request.rate.rate();
    if (const auto report = meter.on_block(now_seconds(), plan.held_bytes(), plan.total(), total_mb))
        post(*report);
    const Segment* segment = plan.find(facts.key);
    if (!facts.in_tail && segment &&
        segment->room() < next_request_lead(facts.added, seconds(now - facts.first_data),
                                            seconds(facts.first_data - facts.started),
                                            settings.segment_size)) {
        facts.in_tail = true;
        wake_coordinator(); // the next range may start beside this one's tail
    }
}

double Transfer::end_together_wait(const Request& request, qint64 block) const {
    const Segment* segment = plan.find(request.facts.key);
    if (!segment || request.rate.rate() <= 0.0 || !plan.all_asked())
        return 0.0;
    double slowest = 0.0;
    for (const auto& other : requests) {
        const Segment* theirs = plan.find(other->facts.key);
        if (other->facts.state == RequestState::receiving && other->rate.rate() > 0.0 && theirs)
            slowest = std::max(slowest, static_cast<double>(theirs->room()) / other->rate.rate());
    }
    return end_together_pause(static_cast<double>(segment->room()) / request.rate.rate(), slowest, block,
                              request.rate.rate());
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
    post(installer_text::disk_space_status(needed_mb, free_mb));
}

void Transfer::write_resume_record() {
    // Every response head reveals the size and the tag again; the record is rewritten only when
    // they name another package than the one it already names.
    const QByteArray content = encode_resume_record(start.download_url, plan.total(), identity.tag());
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

Status transfer_package(const TransferStart& start, const TransferSettings& settings,
                        const TransferHooks& hooks) {
    Transfer transfer(start, settings, hooks);
    return transfer.run();
}

} // namespace orvessa
