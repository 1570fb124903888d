// Runs the launcher's archive phase on one archive as the worker does (the staged pass, then the
// placing) and prints the time of each half, split where every member has proved sound.
// --threads N sets the staged pass's threads (default: one per core). With --split it extracts
// nothing and instead times one check pass on one thread and the CRC-32 alone over the same
// volume, to say where time goes.
// usage: orvessa-archive-bench [--threads N] ZIP EXTRACT_DIR | orvessa-archive-bench --split ZIP
#include "installer/archive/archive_phase.h"
#include "installer/archive/zip_reader.h"
#include "installer/installer_texts.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <zlib.h>

#include <cstdio>
#include <vector>

using namespace orvessa;

namespace {

int fail(const Status& outcome) {
    std::fprintf(stderr, "%s\n", qPrintable(installer_text::archive_failure(outcome.failure())));
    return 1;
}

int split(const QString& zip_path) {
    quint64 volume = 0;
    auto opened = zip::ZipReader::open_file(zip_path);
    if (!opened) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.failure().message));
        return 1;
    }
    for (const auto& entry : (*opened)->entries())
        volume += entry.uncompressed_size;

    QElapsedTimer timer;
    timer.start();
    const Status single = verify_archive(zip_path, 1);
    const double single_s = timer.nsecsElapsed() / 1e9;
    if (!single.ok())
        return fail(single);

    std::vector<unsigned char> block(zip::ZipReader::DEFAULT_BUFFER_SIZE);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    timer.restart();
    uLong crc = 0;
    for (quint64 done = 0; done < volume; done += block.size())
        crc = crc32_z(crc, block.data(), block.size());
    const double crc_s = timer.nsecsElapsed() / 1e9;
    std::printf("volume_bytes=%llu single_thread_check_s=%.3f crc_alone_s=%.3f crc=%lx\n",
                static_cast<unsigned long long>(volume), single_s, crc_s, crc);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == u"--split")
        return split(args[2]);
    std::size_t threads = 0;
    if (args.size() == 5 && args[1] == u"--threads") {
        threads = args[2].toULong();
        args.remove(1, 2);
    }
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: orvessa-archive-bench [--threads N] ZIP EXTRACT_DIR | "
                             "orvessa-archive-bench --split ZIP\n");
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    double stage_s = 0;
    ArchiveHooks hooks;
    hooks.verified = [&] { stage_s = timer.nsecsElapsed() / 1e9; };
    const Status outcome = run_archive_phase(args[1], args[2], hooks, threads);
    const double place_s = timer.nsecsElapsed() / 1e9 - stage_s;
    if (!outcome.ok())
        return fail(outcome);
    std::printf("stage_s=%.3f place_s=%.3f\n", stage_s, place_s);
    return 0;
}
