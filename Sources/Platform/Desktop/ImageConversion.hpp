#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace platform::desktop {

// The image in the file encoded as PNG, or nothing when the file cannot be read as an image.
std::optional<std::vector<std::uint8_t>> pngDataForImage(const std::filesystem::path& file);

}  // namespace platform::desktop
