#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dozoduz::TextUtilities {

// How repetitive output is: raw byte count over the raw-DEFLATE (level 5) compressed byte count. Token ids
// count 4 bytes each (32-bit little-endian). A compression failure gives +infinity (counts as too
// repetitive); an empty token list gives 0, which exceeds no positive threshold.
float compressionRatio(const std::vector<std::int64_t>& of);
// The same over the text's UTF-8 bytes; an empty text gives +infinity at once.
float compressionRatio(const std::string& of);

}  // namespace dozoduz::TextUtilities
