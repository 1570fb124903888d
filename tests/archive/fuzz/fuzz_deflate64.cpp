// libFuzzer entry for the Deflate64 decoder on raw streams. The stream (the input after its first
// byte) is decoded in one piece and again with input and output cut into small pieces whose sizes
// come from the first byte; both must give the same bytes and end the same way.
#include "installer/archive/deflate64.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace orvessa::zip;

namespace {

// A few bytes can stand for megabytes of output; past this much both runs stop and compare that far.
constexpr std::size_t OUTPUT_BUDGET = 1u << 20;

struct Run {
    std::vector<std::uint8_t> out;
    Deflate64Decoder::Status status = Deflate64Decoder::Status::more;
    Deflate64Error error = Deflate64Error::none;
};

Run decode(Deflate64Decoder& decoder, const std::uint8_t* data, std::size_t size, std::size_t in_piece,
           std::size_t out_piece) {
    decoder.reset();
    Run run;
    std::vector<std::uint8_t> buffer(out_piece);
    std::size_t pos = 0;
    while (run.out.size() < OUTPUT_BUDGET) {
        const std::size_t n = std::min(in_piece, size - pos);
        const std::size_t room = std::min(out_piece, OUTPUT_BUDGET - run.out.size());
        const auto step = decoder.decode(data + pos, n, buffer.data(), room, pos + n == size);
        pos += step.consumed;
        run.out.insert(run.out.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(step.produced));
        run.status = step.status;
        if (step.status != Deflate64Decoder::Status::more)
            break;
        if (step.consumed == 0 && step.produced == 0)
            std::abort(); // a call with input and room that does nothing
    }
    run.error = decoder.error();
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static Deflate64Decoder decoder;
    const std::size_t in_piece = 1 + (data[0] & 15);
    const std::size_t out_piece = 1 + (data[0] >> 4) * 97;
    const Run whole = decode(decoder, data + 1, size - 1, size, OUTPUT_BUDGET);
    const Run pieces = decode(decoder, data + 1, size - 1, in_piece, out_piece);
    if (whole.out != pieces.out)
        std::abort();
    if (whole.out.size() < OUTPUT_BUDGET && (whole.status != pieces.status || whole.error != pieces.error))
        std::abort();
    return 0;
}
