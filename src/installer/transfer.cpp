#include "installer/transfer.h"

#include "installer/installer_texts.h"
#include "installer/response_head.h"
#include "installer/resume_record.h"
#include "installer/transfer_files.h"
#include "installer/transfer_plan.h"
#include "startup/console_log.h"
#include "startup/layout.h"

#include <QFile>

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

const QByteArray USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                              "(KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

// Seconds on a steady clock: progress intervals must not jump with the wall clock.
double now_seconds() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double to_mb(qint64 bytes) {
    return static_cast<double>(bytes) / 1048576.0;
}

// One ranged request, run by https_get on a thread of its own.
struct Request {
    Segment range;          // the bytes asked for; the segment is named after range.start
    quint64 generation = 0; // a whole-body answer elsewhere makes this request stale
    bool restarted = false; // this answer is the whole package from byte 0
    bool first_block = true;
    qint64 added = 0;
    std::atomic_bool stop{false};
    bool done = false;
    GetResult result;
    std::thread thread;
};

class Transfer {
public:
    Transfer(const TransferStart& start, const TransferSettings& settings, const TransferHooks& hooks)
        : start(start), settings(settings), hooks(hooks), plan(start.downloaded_bytes),
          files(start.save_path), etag(start.etag), meter(now_seconds(), start.downloaded_bytes) {}

    Status run();

private:
    // Coordinator, with the lock held.
    void launch_requests();
    void start_request(const Segment& range);
    void reap_finished();
    void end_request(Request& request);
    void count_failure(const QString& error);
    static Failure cancellation() { return {FailureKind::cancelled, {}}; }
    // The answer to a request that another request's whole-body answer or the run's end stopped.
    static Failure stopped() { return Failure::other(QStringLiteral("petición detenida")); }
    void stop_all();
    Status drain();
    void write_resume_record();

    // Request threads.
    void run_request(Request& request);
    Status on_head(Request& request, const ResponseHead& head);
    Status on_block(Request& request, const char* data, qint64 size);
    Status restart_whole(Request& request, const HeadDecision& decision);

    const TransferStart start;
    const TransferSettings settings;
    const TransferHooks hooks;

    std::mutex mutex;
    std::condition_variable wake;
    TransferPlan plan;
    TransferFiles files;
    std::optional<QString> etag;
    QByteArray recorded; // the resume record as this run last wrote it
    ProgressMeter meter;
    double total_mb = 0.0;
    int retries = 0;
    Clock::time_point not_before;
    quint64 generation = 0;
    ConnectionShare share; // TLS sessions and lookups of this run's requests
    std::list<std::unique_ptr<Request>> requests;
    std::optional<Status> outcome; // set once the run ends
};

Status Transfer::run() {
    remove_side_files(start.save_path); // left by a killed run: their bytes cannot be proved
    {
        std::unique_lock lock(mutex);
        while (!outcome) {
            reap_finished();
            if (outcome)
                break;
            if (hooks.is_cancelled()) {
                outcome = cancellation();
            } else if (plan.complete()) {
                outcome = Status();
            } else {
                launch_requests();
                // Woken by a head, a request's end or the end of a retry wait; the timeout keeps
                // cancellation prompt.
                auto until = Clock::now() + std::chrono::milliseconds(50);
                if (not_before > Clock::now())
                    until = std::min(until, not_before);
                wake.wait_until(lock, until);
            }
        }
        stop_all();
    }
    for (const auto& request : requests) {
        if (request->thread.joinable())
            request->thread.join();
    }
    files.drop_all_sides();
    return *outcome;
}

void Transfer::launch_requests() {
    // The first request goes alone: it reveals the size and the tag. After a failure, one at a
    // time again until a response ends well, so that a server refusing extra connections cannot
    // end a run whose other requests make progress.
    const int limit = (plan.total() <= 0 || retries > 0) ? 1 : std::max(1, settings.requests_in_flight);
    const qint64 window = static_cast<qint64>(std::max(1, settings.requests_in_flight)) * SEGMENT_SIZE;
    while (!outcome && static_cast<int>(requests.size()) < limit && Clock::now() >= not_before) {
        const std::optional<Segment> range = plan.next_range(SEGMENT_SIZE, window);
        if (!range)
            return;
        start_request(*range);
    }
}

void Transfer::start_request(const Segment& range) {
    if (range.start > 0) {
        const QString mb = format_fixed(to_mb(range.start), 1);
        log_line(installer_text::range_log(range.start, mb));
        hooks.status(installer_text::downloading_status(mb));
    } else {
        log_line(installer_text::connecting_log(start.download_url));
        hooks.status(installer_text::connecting_status());
    }
    plan.begin(range);
    auto request = std::make_unique<Request>();
    request->range = range;
    request->generation = generation;
    Request* raw = request.get();
    try {
        raw->thread = std::thread([this, raw] { run_request(*raw); });
    } catch (const std::exception& error) {
        plan.end_request(range.start);
        count_failure(
            QStringLiteral("no se pudo iniciar la petición: %1").arg(QString::fromLocal8Bit(error.what())));
        return;
    }
    requests.push_back(std::move(request));
}

void Transfer::run_request(Request& request) {
    QList<QByteArray> headers{
        "User-Agent: " + USER_AGENT,
        "Range: bytes=" + QByteArray::number(request.range.start) + '-' +
            QByteArray::number(request.range.end),
    };
    {
        std::lock_guard lock(mutex);
        if (etag && !etag->isEmpty())
            headers.append("If-Range: " + etag->toLatin1());
    }
    headers.append("Accept-Encoding: identity");
    headers.append("Connection: close");

    GetHandlers handlers;
    handlers.share = &share;
    handlers.is_cancelled = [this, &request] { return request.stop.load() || hooks.is_cancelled(); };
    handlers.on_head = [this, &request](const ResponseHead& head) {
        std::lock_guard lock(mutex);
        return on_head(request, head);
    };
    handlers.on_block = [this, &request](const char* data, qint64 size) {
        std::lock_guard lock(mutex);
        return on_block(request, data, size);
    };
    GetResult result;
    try {
        result = https_get(start.download_url, headers, settings.limits, handlers);
    } catch (const std::exception& error) {
        // Nothing may escape a thread: the request failed.
        result.kind = GetResult::Kind::failed;
        result.error = QString::fromLocal8Bit(error.what());
    }
    {
        std::lock_guard lock(mutex);
        request.result = result;
        request.done = true;
    }
    wake.notify_all();
}

Status Transfer::on_head(Request& request, const ResponseHead& head) {
    if (request.generation != generation)
        return stopped();
    const Result<HeadDecision> interpreted = interpret_head(head.status, head.headers, request.range.start);
    if (!interpreted)
        return interpreted.failure();
    const HeadDecision& decision = *interpreted;
    if (decision.restart) {
        if (Status restarted = restart_whole(request, decision); !restarted)
            return restarted;
    } else if (plan.total() <= 0) {
        plan.set_total(decision.total_bytes);
    } else if (decision.size_from_range && decision.total_bytes != plan.total()) {
        // Ranges of two different sizes cannot be one package.
        return Failure::other(QStringLiteral("el servidor anunció otro tamaño total (%1 bytes, antes %2)")
                                  .arg(decision.total_bytes)
                                  .arg(plan.total()));
    }
    if (decision.etag)
        etag = decision.etag;
    total_mb = plan.total() > 0 ? to_mb(plan.total()) : 0.0;
    log_line(installer_text::server_answered_log(head.status, format_fixed(total_mb, 2)));
    if (plan.total() > 0)
        write_resume_record();
    wake.notify_all(); // the size is known: the other requests may start
    return {};
}

Status Transfer::restart_whole(Request& request, const HeadDecision& decision) {
    if (plan.held_bytes() > 0) {
        log_warn(installer_text::package_changed_log());
        hooks.status(installer_text::package_changed_status());
    }
    // Every other request is for the package as it was, or for ranges this body brings anyway.
    ++generation;
    for (const auto& other : requests) {
        if (other.get() != &request)
            other->stop = true;
    }
    request.generation = generation;
    request.restarted = true;
    request.range.start = 0;
    files.drop_all_sides();
    plan.restart_whole(decision.total_bytes);
    meter.restart_from_zero();
    // With a size, the record is rewritten now: the archive is emptied first, so that old bytes
    // are never paired with the new tag. Without one it is emptied when the first byte comes.
    if (decision.total_bytes > 0)
        return files.empty_archive();
    return {};
}

Status Transfer::on_block(Request& request, const char* data, qint64 size) {
    if (request.generation != generation)
        return stopped();
    const Segment* segment = plan.find(request.range.start);
    if (!segment)
        return stopped();
    if (request.first_block && request.restarted && plan.total() <= 0) {
        // The record names the package the archive held until now; it no longer does.
        QFile::remove(resume_record_path(start.save_path));
        recorded.clear();
    }
    request.first_block = false;
    const bool to_archive = plan.writes_to_archive(segment->start);
    const Status written = to_archive ? files.write_archive(plan.prefix(), data, size)
                                      : files.write_side(segment->start, segment->held, data, size);
    if (!written)
        return written;
    plan.add(request.range.start, size);
    request.added += size;
    if (const auto report = meter.on_block(now_seconds(), plan.held_bytes(), plan.total(), total_mb))
        hooks.progress(*report);
    return {};
}

Status Transfer::drain() {
    while (const std::optional<qint64> next = plan.drainable()) {
        const Segment* segment = plan.find(*next);
        if (Status appended = files.drain(*next, segment->held, plan.prefix()); !appended)
            return appended;
        plan.drained(*next);
    }
    return {};
}

void Transfer::reap_finished() {
    bool ended = false;
    for (auto it = requests.begin(); it != requests.end();) {
        Request& request = **it;
        if (!request.done) {
            ++it;
            continue;
        }
        request.thread.join(); // it only returns from its function now
        end_request(request);
        it = requests.erase(it);
        ended = true;
        if (outcome)
            return;
    }
    // Side files join the archive once a request has ended, on this thread; a failure (a full
    // disk) counts as a failed attempt and is tried again after the next request's end, or after
    // the retry wait when none is in flight.
    const bool idle = requests.empty() && Clock::now() >= not_before;
    if ((ended || idle) && plan.drainable()) {
        if (const Status drained = drain(); !drained)
            count_failure(drained.failure().message);
    }
}

void Transfer::end_request(Request& request) {
    if (request.generation != generation || request.stop)
        return; // stopped: its segment is gone already
    plan.end_request(request.range.start);
    if (request.result.kind == GetResult::Kind::cancelled) {
        outcome = cancellation();
        return;
    }
    if (request.result.kind == GetResult::Kind::completed) {
        if (request.added <= 0) {
            // Without this, an empty answer would be asked again at once, without end.
            count_failure(QStringLiteral("el servidor no envió ningún byte"));
            return;
        }
        if (plan.total() <= 0) {
            // A whole package whose length no header gave: its body ended normally, so its size
            // is what arrived.
            plan.set_total(plan.prefix());
            total_mb = to_mb(plan.total());
            write_resume_record();
        }
        retries = 0;
        return;
    }
    count_failure(request.result.error);
}

void Transfer::count_failure(const QString& error) {
    ++retries;
    log_warn(installer_text::attempt_failed_log(retries, MAX_RETRIES, error));
    if (retries < MAX_RETRIES) {
        hooks.status(installer_text::reconnecting_status(retries, MAX_RETRIES));
        not_before = Clock::now() + std::chrono::milliseconds(settings.retry_wait_ms);
        return;
    }
    outcome = Failure::other(installer_text::download_failed(error));
}

void Transfer::stop_all() {
    for (const auto& request : requests)
        request->stop = true;
}

void Transfer::write_resume_record() {
    // Every response head reveals the size and the tag again; the record is rewritten only when
    // they name another package than the one it already names.
    const QByteArray content = encode_resume_record(start.download_url, plan.total(), etag);
    if (content == recorded)
        return;
    // Emptied, then written; a failure is ignored (the next run then starts from byte 0).
    QFile record(resume_record_path(start.save_path));
    if (record.open(QIODevice::WriteOnly | QIODevice::Truncate) && record.write(content) == content.size())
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
