/*
 * Measures how repetitive a token sequence or a text is, as the ratio of its raw byte count to its
 * size after zlib's raw DEFLATE. Both public overloads turn their input into bytes and pass them
 * to ratioOf. ratioOf asks deflatedSize for the compressed length and turns a compressor failure
 * into infinity.
 */
#include "Dozoduz/Utilities/TextUtilities.hpp"

#include "Dozoduz/Utilities/Logging.hpp"

#include <zlib.h>

#include <cstring>
#include <limits>
#include <optional>

namespace dozoduz::TextUtilities {

namespace {

// The compressed size of the bytes as one raw DEFLATE stream at level 5, or nothing on a compressor error.
std::optional<std::size_t> deflatedSize(const std::vector<unsigned char>& bytes) {
    z_stream stream{};
    // Window bits of -15 select raw DEFLATE with a 32 KiB window and no zlib header or checksum,
    // so only the compressed data is counted.
    int status = deflateInit2(&stream, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (status != Z_OK) {
        Logging::debug("Compression error: " + std::string(zError(status)));
        return std::nullopt;
    }
    // deflateBound is the most that one Z_FINISH call can write, so a single call is expected to
    // end the stream; the 16 extra bytes add headroom.
    std::vector<unsigned char> output(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 16);
    stream.next_in = const_cast<unsigned char*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    status = deflate(&stream, Z_FINISH);
    // total_out is read before deflateEnd releases the stream's state.
    const std::size_t written = stream.total_out;
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        Logging::debug("Compression error: " + std::string(zError(status)));
        return std::nullopt;
    }
    return written;
}

float ratioOf(const std::vector<unsigned char>& bytes) {
    const auto compressed = deflatedSize(bytes);
    if (!compressed) return std::numeric_limits<float>::infinity();
    // For example, 400 bytes that compress to 50 give a ratio of 8.0.
    return static_cast<float>(bytes.size()) / static_cast<float>(*compressed);
}

}  // namespace

float compressionRatio(const std::vector<std::int64_t>& of) {
    std::vector<unsigned char> bytes;
    bytes.reserve(of.size() * 4);
    for (const auto id : of) {
        // Casting through int32_t keeps the low 32 bits, and the shifts emit them least
        // significant first: id 258 gives the bytes 02 01 00 00.
        const auto value = static_cast<std::uint32_t>(static_cast<std::int32_t>(id));
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<unsigned char>(value >> shift));
    }
    return ratioOf(bytes);
}

float compressionRatio(const std::string& of) {
    if (of.empty()) return std::numeric_limits<float>::infinity();
    return ratioOf(std::vector<unsigned char>(of.begin(), of.end()));
}

}  // namespace dozoduz::TextUtilities
