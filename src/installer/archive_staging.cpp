// The single pass over the archive: each member inflated once, its CRC-32 checked, the files that
// land written into the staging folder, on up to one thread per core.
#include "installer/archive_internal.h"
#include "installer/archive_phase.h"
#include "installer/path_cleaning.h"
#include "installer/target_files.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace orvessa {

using namespace archive_internal;

namespace {

// Each thread's reader moves data through two buffers of this size: memory stays bounded per
// thread whatever the members' sizes.
constexpr std::size_t STAGE_BUFFER_SIZE = 256 * 1024;
constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

QVector<PlannedPosition> positions_of(const zip::ZipReader& reader) {
    QVector<PlannedPosition> positions;
    positions.reserve(reader.winners().size());
    for (const int winner : reader.winners()) {
        const zip::Entry& entry = reader.entries()[winner];
        positions.append({winner, entry.name, clean_member_path(entry.name), entry.is_directory()});
    }
    return positions;
}

class Stager {
public:
    Stager(const ExtractionPlan& plan, QString staging_dir, const StageSettings& settings)
        : plan_(plan), staging_(std::move(staging_dir)), settings_(settings),
          writing_(!plan.refused.has_value()) {}

    Status run(std::vector<std::unique_ptr<zip::ZipReader>>& readers) {
        if (writing_)
            prepare_folders();
        std::vector<std::thread> helpers;
        try {
            for (std::size_t t = 1; t < readers.size(); ++t)
                helpers.emplace_back([this, &readers, t] { work(*readers[t]); });
        } catch (const std::system_error&) {
            // No more threads to be had: the ones running (this one at least) do all the work.
        }
        work(*readers.front());
        for (std::thread& helper : helpers)
            helper.join();
        return outcome();
    }

private:
    void prepare_folders() {
        Status made = make_path(staging_);
        for (qsizetype i = 0; made && i < plan_.directories.size(); ++i)
            made = make_folder(staging_ + u'/' + plan_.directories[i]);
        if (!made)
            target_failed(0, made.failure().message);
    }

    // Items are taken in order and a thread finishes the item it holds, so every item before the
    // first bad one is read: the failure reported is the one a single pass would meet first.
    void work(zip::ZipReader& reader) {
        for (;;) {
            const std::size_t item = next_.fetch_add(1);
            if (item >= std::size_t(plan_.items.size()) || item > first_bad_.load() || cancelled_.load())
                return;
            if (settings_.is_cancelled && settings_.is_cancelled()) {
                cancelled_.store(true);
                return;
            }
            stage(reader, item);
        }
    }

    void stage(zip::ZipReader& reader, std::size_t index) {
        const PlannedItem& item = plan_.items[qsizetype(index)];
        const zip::Entry& entry = reader.entries()[item.entry];
        if (item.lands && writing_.load()) {
            if (write(reader, entry, index, staging_ + u'/' + item.relative))
                return;
        } else if (item.is_directory && entry.uncompressed_size == 0 && entry.compressed_size == 0) {
            return;
        }
        if (Status read = reader.read(entry, {}); !read)
            bad(index, read.failure());
    }

    // Writes the member into the staging folder; false when the write failed and the member still
    // has to be checked.
    bool write(zip::ZipReader& reader, const zip::Entry& entry, std::size_t index, const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            target_failed(index,
                          QStringLiteral("no se pudo crear «%1»: %2").arg(shown(path), file.errorString()));
            return false;
        }
        Status written;
        const auto write_failed = [&] {
            return Failure::other(
                QStringLiteral("no se pudo escribir «%1»: %2").arg(shown(path), file.errorString()));
        };
        const auto sink = [&](const char* data, std::size_t length) -> Status {
            if (file.write(data, qint64(length)) == qint64(length))
                return {};
            written = write_failed();
            return written;
        };
        const Status read = reader.read(entry, sink);
        if (!read && written) {
            bad(index, read.failure());
            return true;
        }
        if (written && (!file.flush() || (file.close(), file.error() != QFileDevice::NoError)))
            written = write_failed();
        if (written)
            return true;
        file.close();
        QFile::remove(path);
        target_failed(index, written.failure().message);
        return read.ok(); // read to its end: the CRC-32 was checked
    }

    void bad(std::size_t index, Failure failure) {
        const std::lock_guard lock(mutex_);
        bad_.emplace(index, std::move(failure));
        if (index < first_bad_.load())
            first_bad_.store(index);
    }

    // From here on nothing more is written; the remaining members are still checked.
    void target_failed(std::size_t index, QString error) {
        writing_.store(false);
        const std::lock_guard lock(mutex_);
        target_.emplace(index, std::move(error));
    }

    Status outcome() const {
        if (cancelled_.load())
            return Failure{FailureKind::cancelled, {}};
        if (!bad_.empty())
            return bad_.begin()->second;
        if (plan_.refused)
            return on_target(plan_.refused->error);
        if (!target_.empty())
            return on_target(target_.begin()->second);
        return {};
    }

    const ExtractionPlan& plan_;
    const QString staging_;
    const StageSettings& settings_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> first_bad_{NONE};
    std::atomic_bool writing_;
    std::atomic_bool cancelled_{false};
    std::mutex mutex_;
    std::map<std::size_t, Failure> bad_;
    std::map<std::size_t, QString> target_;
};

std::size_t thread_count(const StageSettings& settings, qsizetype items) {
    const std::size_t wanted =
        settings.threads > 0 ? settings.threads : std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(wanted, 1, std::max<std::size_t>(std::size_t(items), 1));
}

} // namespace

StagedArchive stage_archive(const QString& zip_path, const QString& extract_dir,
                            const StageSettings& settings) {
    StagedArchive staged;
    staged.extract_dir = QDir::cleanPath(QDir::fromNativeSeparators(extract_dir));
    staged.staging_dir = staging_directory_for(staged.extract_dir);
    target_files::remove_tree(staged.staging_dir);

    std::vector<std::unique_ptr<zip::ZipReader>> readers;
    auto opened = zip::ZipReader::open_file(zip_path, STAGE_BUFFER_SIZE);
    if (!opened) {
        staged.outcome = opened.failure();
        return staged;
    }
    readers.push_back(std::move(*opened));
    staged.plan = plan_extraction(positions_of(*readers.front()), platform_plan_rules());
    const Status more = archive_internal::add_sibling_readers(
        readers, zip_path, thread_count(settings, staged.plan.items.size()), STAGE_BUFFER_SIZE);
    if (!more.ok()) {
        staged.outcome = more;
        return staged;
    }
    Stager stager(staged.plan, staged.staging_dir, settings);
    staged.outcome = stager.run(readers);
    return staged;
}

} // namespace orvessa
