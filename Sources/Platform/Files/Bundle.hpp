#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform::files {

// A folder of resources found by name and extension.
class Bundle {
public:
    explicit Bundle(std::filesystem::path bundleURL) : bundleURL_(std::move(bundleURL)) {}

    // The folder of the running program.
    static const Bundle& main();

    const std::filesystem::path& bundleURL() const { return bundleURL_; }
    // bundleURL/name.ext (name alone for an empty extension) when that file exists; nothing otherwise, also
    // when the bundle folder itself is missing. A name that would leave the folder finds nothing.
    std::optional<std::filesystem::path> url(std::string_view forResource, std::string_view withExtension) const;

private:
    std::filesystem::path bundleURL_;
};

}  // namespace platform::files
