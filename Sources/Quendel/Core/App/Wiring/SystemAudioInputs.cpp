/*
 * Adapts the platform audio layer to AudioInputs, turning each platform input device into an
 * AudioInput of its id, uid and name.
 */
#include "Quendel/Core/App/Wiring/SystemAudioInputs.hpp"

#include "Platform/Audio/AudioDevices.hpp"

namespace quendel {

namespace {

AudioInput input(const platform::audio::InputDevice& device) {
    return AudioInput{device.id, device.uid, device.name};
}

}  // namespace

MicrophonePermission SystemAudioInputs::permission() const {
    switch (platform::audio::capturePermission()) {
    case platform::audio::CapturePermission::granted: return MicrophonePermission::granted;
    case platform::audio::CapturePermission::denied: return MicrophonePermission::denied;
    case platform::audio::CapturePermission::undetermined: return MicrophonePermission::undetermined;
    }
    // Reached only for a value outside the three enumerators, which is then treated as denied.
    return MicrophonePermission::denied;
}

bool SystemAudioInputs::requestPermission() {
    return platform::audio::requestCaptureAccess();
}

std::vector<AudioInput> SystemAudioInputs::inputs() const {
    std::vector<AudioInput> result;
    for (const auto& device : platform::audio::inputDevices()) result.push_back(input(device));
    return result;
}

// Lists the devices afresh on every call and returns the first whose uid matches exactly, so a
// device that has gone away gives nothing.
std::optional<AudioInput> SystemAudioInputs::device(const std::string& uid) const {
    for (const auto& device : platform::audio::inputDevices()) {
        if (device.uid == uid) return input(device);
    }
    return std::nullopt;
}

std::optional<AudioInput> SystemAudioInputs::systemDefault() const {
    // Passes on whatever default device the platform reports, without checking its uid or name.
    if (const auto device = platform::audio::defaultInputDevice()) return input(*device);
    return std::nullopt;
}

}  // namespace quendel
