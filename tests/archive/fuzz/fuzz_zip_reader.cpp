// libFuzzer entry for the ZIP reader: open the input as an archive and read every member.
#include "installer/archive/zip_reader.h"

#include <cstddef>
#include <cstdint>

using namespace orvessa;
using namespace orvessa::zip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Small buffers: cheap per run, and every refill boundary gets exercised.
    auto opened = ZipReader::open(memory_source(reinterpret_cast<const char*>(data), size), 4096);
    if (!opened)
        return 0;
    ZipReader& reader = **opened;
    // A few kilobytes can legitimately inflate to gigabytes; past this much output a member's read
    // is stopped, as a full disk would stop it, so the fuzzer spends its time on the parsing.
    constexpr std::size_t OUTPUT_BUDGET = 8u << 20;
    for (const int winner : reader.winners()) {
        std::size_t written = 0;
        const auto sink = [&](const char* block, std::size_t length) -> Status {
            volatile char first = block[0];
            volatile char last = block[length - 1];
            (void)first;
            (void)last;
            written += length;
            if (written > OUTPUT_BUDGET)
                return Failure::other(QStringLiteral("budget"));
            return {};
        };
        (void)reader.read(reader.entries()[winner], sink);
    }
    return 0;
}
