// Reads every member of a ZIP archive through the launcher's ZIP reader, checking sizes and CRC-32
// and writing nothing, and prints the time and the volume; bench/deflate64 runs it beside `7z t`.
// usage: orvessa-deflate64-bench ZIP
#include "installer/archive/zip_reader.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace orvessa;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "usage: orvessa-deflate64-bench ZIP\n");
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    auto opened = zip::ZipReader::open_file(app.arguments()[1]);
    if (!opened) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.failure().message));
        return 1;
    }
    zip::ZipReader& reader = **opened;
    quint64 volume = 0;
    int deflate64_members = 0;
    for (const zip::Entry& entry : reader.entries()) {
        if (const Status read = reader.read(entry, {}); !read) {
            std::fprintf(stderr, "%s\n", qPrintable(read.failure().message));
            return 1;
        }
        volume += entry.uncompressed_size;
        deflate64_members += entry.method == 9;
    }
    std::printf("seconds=%.3f volume_bytes=%llu members=%lld deflate64_members=%d\n",
                timer.nsecsElapsed() / 1e9, static_cast<unsigned long long>(volume),
                static_cast<long long>(reader.entries().size()), deflate64_members);
    return 0;
}
