/*
 * Lists the sound server's capture sources by opening a PulseConnection for each call and turning
 * each SourceInfo into an InputDevice; a PulseError from the server gives an empty list or no
 * device instead of an exception.
 */
#include "Platform/Audio/AudioDevices.hpp"

#include "Platform/Audio/PulseConnection.hpp"

namespace platform::audio {

namespace {

InputDevice makeDevice(const detail::SourceInfo& source) {
    // The server's index becomes id, its stable name uid and its description name.
    return InputDevice{source.index, source.name, source.description};
}

}  // namespace

std::vector<InputDevice> inputDevices() {
    std::vector<InputDevice> devices;
    try {
        detail::PulseConnection connection;
        for (const detail::SourceInfo& source : connection.sources()) {
            // Monitors, sources without channels and sources without a name are not offered as
            // devices.
            if (source.isMonitor || source.format.channelCount == 0 || source.name.empty()) continue;
            devices.push_back(makeDevice(source));
        }
    } catch (const detail::PulseError&) {
        // Devices gathered before the failure are dropped too.
        return {};
    }
    return devices;
}

std::optional<InputDevice> defaultInputDevice() {
    try {
        detail::PulseConnection connection;
        const std::optional<std::string> name = connection.defaultSourceName();
        if (!name) return std::nullopt;
        const std::optional<detail::SourceInfo> source = connection.source(*name);
        if (!source || source->name.empty()) return std::nullopt;
        return makeDevice(*source);
    } catch (const detail::PulseError&) {
        return std::nullopt;
    }
}

CapturePermission capturePermission() { return CapturePermission::granted; }

bool requestCaptureAccess() { return true; }

}  // namespace platform::audio
