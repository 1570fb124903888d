// A streaming decoder of Deflate64, the ZIP compression method 9.
//
// Why our own: Deflate64 is deflate (RFC 1951) with a 64 KiB window, length code 285 meaning 3
// plus 16 extra bits (lengths up to 65538), and distance codes 30 and 31 (bases 32769 and 49153,
// 14 extra bits). Windows writes it for large archives, but no library at hand reads it: zlib calls
// its contrib/infback9 unsupported and Debian's zlib source leaves it out.
//
// The decoder writes into its own buffer (the 64 KiB of history plus room ahead) and hands the
// bytes out in whatever amounts the caller has room for, so input and output may be cut anywhere
// and each call resumes exactly where the previous one stopped. Every read and write of the input,
// the history and the Huffman tables is bounded by construction; bad data ends in a sticky error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvessa::zip {

enum class Deflate64Error {
    none,
    block_type,           // block type 3
    stored_length,        // a stored block whose length and its complement disagree
    too_many_codes,       // more than 286 literal/length codes
    code_length_code,     // the code of the code lengths is over-subscribed or incomplete
    length_repeat,        // a repeat with no previous length, or past the last length
    literal_code,         // the literal/length code is over-subscribed or incomplete
    distance_code,        // the distance code is over-subscribed or incomplete
    missing_end_of_block, // the literal/length code has no end-of-block symbol
    invalid_symbol,       // a bit pattern no symbol has, or literal/length symbol 286 or 287
    distance_too_far,     // a match reaching before the first byte produced
    data_after_end,       // input goes on after the final block
    input_ended,          // the input ended before the final block did
};

// A short Spanish description of `error`, UTF-8.
const char* describe(Deflate64Error error);

class Deflate64Decoder {
public:
    enum class Status {
        more,  // call again: with more input, or with more output room
        end,   // the final block is decoded, all of its bytes handed out, and no input follows
        error, // see error(): everything decoded before it has been handed out; further calls return the same
    };
    struct Step {
        std::size_t consumed = 0;
        std::size_t produced = 0;
        Status status = Status::more;
    };
    // What the stream used. Only tests read it: whether a stream written by another tool really
    // exercised a feature (long lengths, far distances, a block type) cannot be seen in its output.
    struct Counters {
        std::uint64_t stored_blocks = 0;
        std::uint64_t fixed_blocks = 0;
        std::uint64_t dynamic_blocks = 0;
        std::uint64_t long_lengths = 0;  // matches with length code 285
        std::uint64_t far_distances = 0; // matches with distance code 30 or 31
        std::uint64_t longest_match = 0;
        std::uint64_t farthest_match = 0;
    };

    Deflate64Decoder();
    ~Deflate64Decoder();
    Deflate64Decoder(const Deflate64Decoder&) = delete;
    Deflate64Decoder& operator=(const Deflate64Decoder&) = delete;

    // Starts a new stream; the buffers are kept.
    void reset();

    // Decodes from `in` into `out`. `last_input` says no input follows this call's: a stream that
    // still needs input then fails with input_ended once everything decoded has been handed out.
    // A call with input and output room always consumes, produces, or ends.
    Step decode(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size,
                bool last_input);

    Deflate64Error error() const;
    const Counters& counters() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace orvessa::zip
