#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace quendel {

// What the post-processing needs to know of an image file without decoding it: its type and its size.
// Reads PNG, JPEG, GIF, BMP and WebP headers; anything else is "not an image".
struct ImageProbe {
    struct Info {
        std::string mimeType;  // "image/png", ...
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };

    // The image's type and size from its bytes; none for bytes that are not one of the known image formats.
    static std::optional<Info> probe(std::span<const std::uint8_t> bytes);

    // The MIME type from the first bytes of the file alone (the file is not read whole); none when the file
    // cannot be opened or is not a known image.
    static std::optional<std::string> sniffType(const std::filesystem::path& file);
};

}  // namespace quendel
