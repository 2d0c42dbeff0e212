#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quendel {

// "file:///tmp/a%20b.png" for /tmp/a b.png: the absolute URL text of a file path, percent-escaping every byte
// outside the characters a URL path may hold as they are.
std::string fileURLString(const std::filesystem::path& path);

// The path of a "file:" URL (empty host or "localhost"), percent escapes decoded; none for any other URL or a
// URL whose path is not absolute.
std::optional<std::filesystem::path> pathFromFileURL(std::string_view url);

}  // namespace quendel
