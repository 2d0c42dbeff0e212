#pragma once

#include <optional>
#include <string>

namespace quendel {

// One release offered by the update feed.
struct Release {
    std::string version;  // dot-separated integers
    std::string url;      // where its disk image is downloaded from
    std::string sha256;   // hexadecimal, compared without regard to case
    std::optional<std::string> minimumSystem;

    bool operator==(const Release&) const = default;
};

// The self-update state the application model publishes.
struct UpdateState {
    enum class Kind { available, downloading, installing, failed, idle, checking, current };

    Kind kind = Kind::idle;
    std::optional<Release> offered;  // available, downloading, installing
    double fraction = 0;             // downloading
    std::string message;             // failed: the error's description

    static UpdateState idle() { return {}; }
    static UpdateState checking() { return {Kind::checking, std::nullopt, 0, {}}; }
    static UpdateState current() { return {Kind::current, std::nullopt, 0, {}}; }
    static UpdateState available(Release release) { return {Kind::available, std::move(release), 0, {}}; }
    static UpdateState downloading(Release release, double fraction) {
        return {Kind::downloading, std::move(release), fraction, {}};
    }
    static UpdateState installing(Release release) { return {Kind::installing, std::move(release), 0, {}}; }
    static UpdateState failed(std::string message) { return {Kind::failed, std::nullopt, 0, std::move(message)}; }

    // The release of available, downloading and installing; nothing otherwise.
    const std::optional<Release>& release() const { return offered; }

    bool operator==(const UpdateState&) const = default;
};

}  // namespace quendel
