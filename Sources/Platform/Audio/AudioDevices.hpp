#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::audio {

// A capture device of the sound server: its index (valid while the server runs), its stable name (what
// settings store) and the description people see.
struct InputDevice {
    std::uint32_t id = 0;
    std::string uid;
    std::string name;

    bool operator==(const InputDevice&) const = default;
};

enum class CapturePermission { granted, denied, undetermined };

// The sources that capture sound, in the server's order; monitors of outputs are left out. Empty when no
// sound server answers.
std::vector<InputDevice> inputDevices();

// The server's default source, or nothing when there is no server or no default.
std::optional<InputDevice> defaultInputDevice();

// Linux has no per-application microphone permission: access is always granted.
CapturePermission capturePermission();
bool requestCaptureAccess();

}  // namespace platform::audio
