/*
 * Implements AudioDevices over the platform audio layer. Device lists, lookup and the default are
 * converted into Input values; permission, capture requests, input checks and device watching are
 * passed through.
 */
#include "Quendel/Core/Capture/AudioDevices.hpp"

#include "Platform/Audio/AudioDevices.hpp"
#include "Platform/Audio/InputDeviceWatcher.hpp"

#include <functional>

namespace quendel {

namespace {

AudioDevices::Input makeInput(const platform::audio::InputDevice& device) {
    return AudioDevices::Input{device.id, device.uid, device.name};
}

}  // namespace

std::vector<AudioDevices::Input> AudioDevices::inputs() {
    std::vector<Input> result;
    for (const auto& device : platform::audio::inputDevices()) result.push_back(makeInput(device));
    return result;
}

std::optional<AudioDevices::Input> AudioDevices::device(const std::string& uid) {
    // Searches a fresh list from inputs(), so an unreadable, empty list also yields nothing.
    for (Input& input : inputs())
        if (input.uid == uid) return input;
    return std::nullopt;
}

std::optional<AudioDevices::Input> AudioDevices::systemDefault() {
    const auto device = platform::audio::defaultInputDevice();
    // A default with an empty uid or name is rejected, so callers never get an Input they could
    // not store or show.
    if (!device || device->uid.empty() || device->name.empty()) return std::nullopt;
    return makeInput(*device);
}

std::unique_ptr<platform::audio::InputDeviceWatcher> AudioDevices::watch(std::function<void()> changed) {
    return platform::audio::InputDeviceWatcher::start(std::move(changed));
}

AudioDevices::Permission AudioDevices::permission() {
    switch (platform::audio::capturePermission()) {
        case platform::audio::CapturePermission::granted: return Permission::granted;
        case platform::audio::CapturePermission::undetermined: return Permission::undetermined;
        // Denied and any value outside the enumerators both end as denied.
        case platform::audio::CapturePermission::denied: break;
    }
    return Permission::denied;
}

bool AudioDevices::requestPermission() { return platform::audio::requestCaptureAccess(); }

AudioDevices::InputCheck AudioDevices::check(const std::optional<std::string>& uid) {
    return platform::audio::checkInput(uid);
}

std::string_view caseName(AudioDevices::Permission permission) {
    switch (permission) {
        case AudioDevices::Permission::granted: return "granted";
        case AudioDevices::Permission::denied: return "denied";
        case AudioDevices::Permission::undetermined: return "undetermined";
    }
    // Reached only for a value outside the enumerators.
    return "undetermined";
}

}  // namespace quendel

// Mixes id, uid and name, the three fields operator== compares, so equal inputs hash equal; each
// string hash is folded into the seed together with shifts of the seed itself.
std::size_t std::hash<quendel::AudioDevices::Input>::operator()(const quendel::AudioDevices::Input& input) const noexcept {
    std::size_t seed = std::hash<std::uint32_t>()(input.id);
    for (const std::string* text : {&input.uid, &input.name})
        seed ^= std::hash<std::string>()(*text) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}
