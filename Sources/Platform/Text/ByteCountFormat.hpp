#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::text {

// How a byte count is scaled: files in powers of 1000, memory in powers of 1024 (both labelled KB, MB, GB, ...).
enum class ByteCountStyle { file, memory };

// A byte count as people read it, in English: "Zero KB", "1 byte", "999 bytes", "2 KB", "1.5 MB", "1.23 GB".
// Kilobytes show no fraction digits, megabytes one, larger units two; trailing zeros are dropped.
std::string formatByteCount(std::uint64_t bytes, ByteCountStyle style);

// The same scaling and rounding in a locale's own words: its decimal separator, grouping and unit
// abbreviations ("ru": "1,5 МБ", "fr": "1,5 Mo", "de": "1,5 MB"). Zero is shown as zero kilobytes.
std::string formatByteCount(std::uint64_t bytes, ByteCountStyle style, std::string_view localeIdentifier);

}  // namespace platform::text
