/*
 * Compresses and decompresses gzip and raw deflate data with zlib. The four public functions each
 * choose a window-bits value and call one shared compress or decompress routine. Both routines
 * grow a byte vector one 64 KiB chunk at a time through stepInto, and feed hands zlib the input in
 * slices its 32-bit counters can hold. Decompression checks the output bound after every step and
 * accepts back-to-back gzip members only when asked. It tells corrupt input from truncated input
 * by whether zlib stalls after all the input has been handed over. zlib failures become
 * CompressionError, and the inflate state is ended on every exit through a small scope guard.
 */
#include "Platform/System/Compression.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include <zlib.h>

namespace platform {

namespace {

constexpr int kGzipWindow = 15 + 16;  // zlib's way of asking for a gzip wrapper
constexpr int kRawWindow = -15;       // and for no wrapper at all
// The output room added before each zlib step.
constexpr std::size_t kChunk = 64 * 1024;

// zlib's own message for the stream when it set one, else the generic text for the return code.
std::string zlibMessage(const z_stream& stream, int code) {
    if (stream.msg) return stream.msg;
    return zError(code);
}

// zlib counts in 32-bit units: very large inputs are fed in slices.
void feed(z_stream& stream, std::span<const std::uint8_t> data, std::size_t& consumed) {
    // Refills only once zlib has used up the previous slice, so it is harmless to call on every
    // loop turn. With a 32-bit uInt, a 5 GiB input goes in slices of just under 2 GiB.
    if (stream.avail_in != 0 || consumed == data.size()) return;
    std::size_t slice = std::min<std::size_t>(data.size() - consumed, std::numeric_limits<uInt>::max() / 2);
    stream.next_in = const_cast<Bytef*>(data.data() + consumed);
    stream.avail_in = static_cast<uInt>(slice);
    consumed += slice;
}

// Runs one zlib step with a fresh chunk of output room at the end of `out`.
template <typename Step>
int stepInto(std::vector<std::uint8_t>& out, z_stream& stream, Step step) {
    // The vector is grown by one chunk and then cut back to what zlib actually wrote: with 100
    // bytes before and 40 written, it ends at 140.
    std::size_t before = out.size();
    out.resize(before + kChunk);
    stream.next_out = out.data() + before;
    stream.avail_out = static_cast<uInt>(kChunk);
    int code = step();
    out.resize(before + kChunk - stream.avail_out);
    return code;
}

// A gzip member ends with its decompressed size (modulo 2^32): room for it up front spares the output its
// repeated growth. Only a hint: never more than deflate can expand the input to, nor than the caller's bound.
void reserveForGzip(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> data, std::size_t maxOutput,
                    int windowBits) {
    constexpr std::size_t kDeflateMaxRatio = 1032;
    // Below 18 bytes there is no complete gzip header and trailer to read a size from.
    if (windowBits != kGzipWindow || data.size() < 18) return;
    const auto* tail = data.data() + data.size() - 4;
    // The last four bytes, read little-endian.
    std::size_t stated = std::size_t(tail[0]) | std::size_t(tail[1]) << 8 | std::size_t(tail[2]) << 16 |
                         std::size_t(tail[3]) << 24;
    // The stated size is capped at 1032 times the input, with the multiplication guarded against
    // overflow. For example, 1000 input bytes claiming 4 GB reserve only 1,032,000.
    std::size_t hint = std::min(stated, data.size() > std::numeric_limits<std::size_t>::max() / kDeflateMaxRatio
                                                   ? std::numeric_limits<std::size_t>::max()
                                                   : data.size() * kDeflateMaxRatio);
    if (maxOutput != 0) hint = std::min(hint, maxOutput);
    // One extra chunk, so the first stepInto past the hint does not reallocate.
    out.reserve(hint + kChunk);
}

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> data, int level, int windowBits) {
    z_stream stream{};
    // The level is clamped into zlib's 0 to 9. 8 is the memory level.
    int code = deflateInit2(&stream, std::clamp(level, 0, 9), Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    if (code != Z_OK) throw CompressionError("Compression could not start: " + zlibMessage(stream, code));
    std::vector<std::uint8_t> out;
    std::size_t consumed = 0;
    int flush = Z_NO_FLUSH;
    do {
        feed(stream, data, consumed);
        // Z_FINISH is asked for only once the last slice has been handed over. Until then deflate
        // keeps returning without ending the stream.
        flush = consumed == data.size() ? Z_FINISH : Z_NO_FLUSH;
        code = stepInto(out, stream, [&] { return deflate(&stream, flush); });
        // Only a stream error ends the loop early. A no-progress return just loops with fresh
        // output room.
        if (code == Z_STREAM_ERROR) {
            deflateEnd(&stream);
            throw CompressionError("Compression failed: " + zlibMessage(stream, code));
        }
    } while (code != Z_STREAM_END);
    deflateEnd(&stream);
    return out;
}

std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> data, std::size_t maxOutput, int windowBits,
                                     bool allowMembers) {
    z_stream stream{};
    int code = inflateInit2(&stream, windowBits);
    if (code != Z_OK) throw CompressionError("Decompression could not start: " + zlibMessage(stream, code));
    // inflateEnd runs on return and on every throw below.
    struct End {
        z_stream& stream;
        ~End() { inflateEnd(&stream); }
    } end{stream};

    std::vector<std::uint8_t> out;
    reserveForGzip(out, data, maxOutput, windowBits);
    std::size_t consumed = 0;
    for (;;) {
        feed(stream, data, consumed);
        code = stepInto(out, stream, [&] { return inflate(&stream, Z_NO_FLUSH); });
        // Checked after each step, so at most one chunk beyond the bound is produced before the
        // throw.
        if (maxOutput != 0 && out.size() > maxOutput)
            throw CompressionError("Decompressed data exceeds the limit of " + std::to_string(maxOutput) + " bytes");
        if (code == Z_STREAM_END) {
            // Input is left over if zlib still holds unread bytes or if slices remain unfed.
            bool moreInput = stream.avail_in > 0 || consumed < data.size();
            if (!moreInput) return out;
            if (!allowMembers) throw CompressionError("Compressed data is followed by unexpected bytes");
            // The reset keeps the window bits, so the next member is read with its own gzip
            // header.
            inflateReset(&stream);  // gzip allows several members one after the other
            continue;
        }
        if (code == Z_NEED_DICT || code == Z_DATA_ERROR || code == Z_MEM_ERROR || code == Z_STREAM_ERROR)
            throw CompressionError("Compressed data is corrupt: " + zlibMessage(stream, code));
        // zlib has stalled if it reports no progress, or if it left output room unused while
        // holding no input. With nothing left to feed, the data ended early.
        bool stalled = code == Z_BUF_ERROR || (stream.avail_out != 0 && stream.avail_in == 0);
        if (stalled && consumed == data.size() && stream.avail_in == 0)
            throw CompressionError("Compressed data is truncated");
    }
}

}  // namespace

std::vector<std::uint8_t> gzipCompress(std::span<const std::uint8_t> data, int level) {
    return compress(data, level, kGzipWindow);
}

std::vector<std::uint8_t> gzipDecompress(std::span<const std::uint8_t> data, std::size_t maxOutput) {
    // gzip output may be several members in a row.
    return decompress(data, maxOutput, kGzipWindow, true);
}

std::vector<std::uint8_t> deflateRaw(std::span<const std::uint8_t> data, int level) {
    return compress(data, level, kRawWindow);
}

std::vector<std::uint8_t> inflateRaw(std::span<const std::uint8_t> data, std::size_t maxOutput) {
    // Raw deflate has exactly one stream; trailing bytes throw.
    return decompress(data, maxOutput, kRawWindow, false);
}

}  // namespace platform
