#pragma once

// Bytes and files as the fixture writers of this folder lay them down; internal to the test support library.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

// The value's bytes in host order, as the weight files hold them.
template <typename T> void appendBytes(std::vector<std::uint8_t>& bytes, T value) {
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

// Replaces `file` with `size` bytes, creating its folder; throws when the write fails.
inline void writeFileBytes(const std::filesystem::path& file, const void* data, std::size_t size) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

inline void writeFileText(const std::filesystem::path& file, const std::string& text) { writeFileBytes(file, text.data(), text.size()); }

}  // namespace testsupport
