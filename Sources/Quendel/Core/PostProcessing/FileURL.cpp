#include "Quendel/Core/PostProcessing/FileURL.hpp"

#include "Platform/Text/PercentEncoding.hpp"

namespace quendel {

std::string fileURLString(const std::filesystem::path& path) {
    return "file://" + platform::text::percentEncodePath(path.string());
}

std::optional<std::filesystem::path> pathFromFileURL(std::string_view url) {
    constexpr std::string_view scheme = "file://";
    if (url.size() < scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return std::nullopt;
    }
    std::string_view rest = url.substr(scheme.size());
    if (rest.starts_with("localhost/")) rest.remove_prefix(std::string_view("localhost").size());
    if (!rest.starts_with('/')) return std::nullopt;
    // Query and fragment are not part of a file's path.
    if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
    return std::filesystem::path(platform::text::percentDecode(rest));
}

}  // namespace quendel
