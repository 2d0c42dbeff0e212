#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace platform {

class CompressionError : public LocalizedError {
public:
    using LocalizedError::LocalizedError;
};

// gzip (RFC 1952) and raw deflate (RFC 1951) through zlib. Decompression of corrupt or truncated data throws
// CompressionError; `maxOutput` bounds the decompressed size (0: no bound) so hostile input cannot exhaust memory.
std::vector<std::uint8_t> gzipCompress(std::span<const std::uint8_t> data, int level = 6);
std::vector<std::uint8_t> gzipDecompress(std::span<const std::uint8_t> data, std::size_t maxOutput = 0);
std::vector<std::uint8_t> deflateRaw(std::span<const std::uint8_t> data, int level = 6);
std::vector<std::uint8_t> inflateRaw(std::span<const std::uint8_t> data, std::size_t maxOutput = 0);

}  // namespace platform
