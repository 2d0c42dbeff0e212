#pragma once

#include <cstdint>
#include <string>

namespace platform::text {

// How a byte count is scaled: files in powers of 1000, memory in powers of 1024 (both labelled KB, MB, GB, ...).
enum class ByteCountStyle { file, memory };

// A byte count as people read it, in English: "Zero KB", "1 byte", "999 bytes", "2 KB", "1.5 MB", "1.23 GB".
// Kilobytes show no fraction digits, megabytes one, larger units two; trailing zeros are dropped.
std::string formatByteCount(std::uint64_t bytes, ByteCountStyle style);

}  // namespace platform::text
