// The single pass over the archive: each member inflated once, its CRC-32 checked, the files that
// land written into the staging folder, on up to one thread per core.
#include "base/file_tree.h"
#include "installer/archive/archive_internal.h"
#include "installer/archive/path_cleaning.h"
#include "installer/archive/target_files.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace orvessa::archive_internal {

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

// Adds readers of `zip_path` until there are `count`, each with its own file handle and buffers
// but sharing the first reader's parsed central directory.
Status add_sibling_readers(std::vector<std::unique_ptr<zip::ZipReader>>& readers, const QString& zip_path,
                           std::size_t count) {
    while (readers.size() < count) {
        auto source = zip::open_file_source(zip_path);
        if (!source)
            return source.failure();
        readers.push_back(readers.front()->sibling(std::move(*source), STAGE_BUFFER_SIZE));
    }
    return {};
}

std::size_t thread_count(std::size_t threads, qsizetype items) {
    const std::size_t wanted = threads > 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(wanted, 1, std::max<std::size_t>(std::size_t(items), 1));
}

// Reads the plan's items in order on one thread per reader. With a staging folder the files that
// land are written there, each into a file created new; without one, or once writing has failed,
// the items are only checked.
class Stager {
public:
    Stager(const ExtractionPlan& plan, QString staging_dir, std::function<bool()> is_cancelled)
        : plan(plan), staging(std::move(staging_dir)), is_cancelled(std::move(is_cancelled)),
          writing(!staging.isEmpty()) {}

    Status run(std::vector<std::unique_ptr<zip::ZipReader>>& readers) {
        if (writing)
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

    // A disk-side failure at item `index`: from here on nothing more is written, and the remaining
    // members are still checked.
    void target_failed(std::size_t index, QString error) {
        writing.store(false);
        const std::lock_guard lock(mutex);
        target.emplace(index, std::move(error));
    }

private:
    void prepare_folders() {
        Status made = make_path(staging);
        for (qsizetype i = 0; made && i < plan.directories.size(); ++i)
            made = make_folder(staging + u'/' + plan.directories[i]);
        if (!made)
            target_failed(0, made.failure().message);
    }

    // Items are taken in order and a thread finishes the item it holds, so every item before the
    // first bad one is read: the failure reported is the one a single pass would meet first.
    void work(zip::ZipReader& reader) {
        for (;;) {
            const std::size_t item = next.fetch_add(1);
            if (item >= std::size_t(plan.items.size()) || item > first_bad.load() || cancelled.load())
                return;
            if (is_cancelled && is_cancelled()) {
                cancelled.store(true);
                return;
            }
            stage(reader, item);
        }
    }

    void stage(zip::ZipReader& reader, std::size_t index) {
        const PlannedItem& item = plan.items[qsizetype(index)];
        const zip::Entry& entry = reader.entries()[item.entry];
        if (item.lands && writing.load()) {
            const Status written = write(reader, entry, staging + u'/' + item.relative);
            if (written.ok())
                return;
            if (written.failure().kind != FailureKind::target) {
                archive_failed(index, written.failure());
                return;
            }
            target_failed(index, written.failure().message);
        }
        if (Status read = reader.read(entry, {}); !read)
            archive_failed(index, read.failure());
    }

    // The member read into a file created new in the staging folder. A failure of the file is
    // `target` (what was written is removed); any other is the archive's, from the reader.
    static Status write(zip::ZipReader& reader, const zip::Entry& entry, const QString& path) {
        Result<target_files::NewFile> created = target_files::NewFile::create(path);
        if (!created)
            return on_target(
                QStringLiteral("no se pudo crear «%1»: %2").arg(shown(path), created.failure().message));
        target_files::NewFile& file = *created;
        Status written;
        const auto sink = [&](const char* data, std::size_t length) -> Status {
            written = file.write(data, length);
            return written;
        };
        const Status read = reader.read(entry, sink);
        if (written)
            written = file.close();
        if (!written) {
            (void)file.close();
            QFile::remove(path);
            return on_target(
                QStringLiteral("no se pudo escribir «%1»: %2").arg(shown(path), written.failure().message));
        }
        return read;
    }

    void archive_failed(std::size_t index, Failure failure) {
        const std::lock_guard lock(mutex);
        bad.emplace(index, std::move(failure));
        if (index < first_bad.load())
            first_bad.store(index);
    }

    Status outcome() const {
        if (cancelled.load())
            return Failure{FailureKind::cancelled, {}};
        if (!bad.empty())
            return bad.begin()->second;
        if (!target.empty())
            return on_target(target.begin()->second);
        return {};
    }

    const ExtractionPlan& plan;
    const QString staging;
    const std::function<bool()> is_cancelled; // called from every thread
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> first_bad{NONE};
    std::atomic_bool writing;
    std::atomic_bool cancelled{false};
    std::mutex mutex;
    std::map<std::size_t, Failure> bad;    // failures of the archive, by item
    std::map<std::size_t, QString> target; // failures of the disk, by item
};

} // namespace

StagedArchive stage_archive(const QString& zip_path, const QString& extract_dir, bool write_files,
                            const std::function<bool()>& is_cancelled, std::size_t threads) {
    StagedArchive staged;
    std::vector<std::unique_ptr<zip::ZipReader>> readers;
    auto opened = zip::ZipReader::open_file(zip_path, STAGE_BUFFER_SIZE);
    if (!opened) {
        staged.outcome = opened.failure();
        return staged;
    }
    readers.push_back(std::move(*opened));
    staged.plan = plan_extraction(positions_of(*readers.front()), platform_plan_rules());
    if (Status more = add_sibling_readers(readers, zip_path, thread_count(threads, staged.plan.items.size()));
        !more) {
        staged.outcome = more;
        return staged;
    }

    // A name that cannot become a file or folder is known from the central directory: then
    // nothing is written, and the members are only checked.
    const bool writing = write_files && !staged.plan.refused;
    Status cleared;
    if (writing) {
        staged.extract_dir = QDir::cleanPath(QDir::fromNativeSeparators(extract_dir));
        staged.staging_dir = staging_directory_for(staged.extract_dir);
        // A leftover that stays (a folder that cannot be listed, say) could hold links that files
        // would be written through: the pass then only checks, and the phase fails on the disk side.
        cleared = remove_tree(staged.staging_dir);
    }
    Stager stager(staged.plan, writing && cleared ? staged.staging_dir : QString(), is_cancelled);
    if (!cleared)
        stager.target_failed(0, QStringLiteral("no se pudo vaciar la carpeta de preparación «%1»: %2")
                                    .arg(shown(staged.staging_dir), cleared.failure().message));
    const Status pass = stager.run(readers);
    if (!pass && pass.failure().kind != FailureKind::target)
        staged.outcome = pass;
    else if (write_files && staged.plan.refused)
        staged.outcome = Failure::other(staged.plan.refused->error);
    else
        staged.outcome = pass;
    return staged;
}

} // namespace orvessa::archive_internal
