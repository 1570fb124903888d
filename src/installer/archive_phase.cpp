#include "installer/archive_phase.h"

#include "installer/archive_internal.h"
#include "installer/target_files.h"
#include "installer/zip_reader.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace orvessa {

Status archive_internal::make_folder(const QString& path) {
    if (Status made = target_files::make_directory(path); !made)
        return on_target(
            QStringLiteral("no se pudo crear la carpeta «%1»: %2").arg(shown(path), made.failure().message));
    return {};
}

Status archive_internal::make_path(const QString& path) {
    if (QFileInfo(path).isDir())
        return {};
    const QString parent = QFileInfo(path).path();
    if (parent != path) {
        if (Status made = make_path(parent); !made)
            return made;
    }
    return make_folder(path);
}

QString staging_directory_for(const QString& extract_dir) {
    return QDir::cleanPath(QDir::fromNativeSeparators(extract_dir)) + QStringLiteral(".staging");
}

void remove_staging_leftovers(const QString& extract_dir) {
    target_files::remove_tree(staging_directory_for(extract_dir));
}

StagedArchive::StagedArchive(StagedArchive&& other) noexcept
    : outcome(std::move(other.outcome)), extract_dir(std::move(other.extract_dir)),
      staging_dir(std::exchange(other.staging_dir, QString())), plan(std::move(other.plan)) {}

StagedArchive::~StagedArchive() {
    if (!staging_dir.isEmpty())
        target_files::remove_tree(staging_dir);
}

namespace {

// The entries to check, in the order of the first position naming them: positions sharing a name
// all stand for the same entry, which is checked once. `volume` receives their uncompressed size.
std::vector<int> check_order(const zip::ZipReader& reader, std::uint64_t& volume) {
    std::vector<int> order;
    std::vector<bool> seen(reader.entries().size(), false);
    volume = 0;
    for (const int winner : reader.winners()) {
        if (!seen[winner]) {
            seen[winner] = true;
            order.push_back(winner);
            volume += reader.entries()[winner].uncompressed_size;
        }
    }
    return order;
}

} // namespace

Status verify_archive(const QString& zip_path, std::size_t threads) {
    auto opened = zip::ZipReader::open_file(zip_path);
    if (!opened)
        return opened.failure();
    std::vector<std::unique_ptr<zip::ZipReader>> readers;
    readers.push_back(std::move(*opened));
    const auto& entries = readers.front()->entries();
    std::uint64_t volume = 0;
    const std::vector<int> order = check_order(*readers.front(), volume);

    // Checking is inflate and CRC-32 bound, so it spreads over a few threads, each with its own
    // reader and buffers. Items are taken in order and each thread finishes the item it holds, so
    // every item before the first failing one has been checked: the failure reported is the same
    // as a single pass in central-directory order would report.
    constexpr std::uint64_t PARALLEL_FROM = 64ull << 20;
    if (threads == 0)
        threads =
            volume < PARALLEL_FROM ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    threads = std::min(threads, std::max<std::size_t>(order.size(), 1));
    if (const Status more = archive_internal::add_sibling_readers(readers, zip_path, threads,
                                                                  zip::ZipReader::DEFAULT_BUFFER_SIZE);
        !more.ok())
        return more;

    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> first_failure{order.size()};
    std::mutex failure_mutex;
    std::map<std::size_t, Failure> failures;
    const auto check = [&](zip::ZipReader& reader) {
        for (;;) {
            const std::size_t item = next.fetch_add(1);
            if (item >= order.size() || item > first_failure.load())
                return;
            if (Status read = reader.read(entries[order[item]], {}); !read) {
                const std::lock_guard lock(failure_mutex);
                failures.emplace(item, read.failure());
                if (item < first_failure.load())
                    first_failure.store(item);
                return;
            }
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t)
        helpers.emplace_back(check, std::ref(*readers[t]));
    check(*readers.front());
    for (std::thread& helper : helpers)
        helper.join();
    if (!failures.empty())
        return failures.begin()->second;
    return {};
}

Status extract_archive(const QString& zip_path, const QString& extract_dir, const ExtractHooks& hooks,
                       std::size_t threads) {
    StagedArchive staged = stage_archive(zip_path, extract_dir, {threads, hooks.is_cancelled});
    if (!staged.outcome.ok())
        return staged.outcome;
    return place_staged(staged, hooks);
}
bool reports_status_at(qsizetype idx, qsizetype total) {
    return idx % 50 == 0 || idx == total - 1;
}

} // namespace orvessa
