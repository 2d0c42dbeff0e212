#pragma once

#include "Platform/Audio/InputCheck.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::audio {
class InputDeviceWatcher;
}

namespace quendel {

// The audio input devices and the microphone permission.
struct AudioDevices {
    // An input device: the sound server's index (valid while it runs), its persistent identifier (the value
    // the settings store) and its display name.
    struct Input {
        std::uint32_t id = 0;
        std::string uid;
        std::string name;
        bool operator==(const Input&) const = default;
    };

    enum class Permission { granted, denied, undetermined };
    // What a short test recording found on an input: ready, no source at all, or only silence.
    using InputCheck = platform::audio::InputCheck;

    // The devices that capture sound, in the server's order; empty when the list cannot be read.
    static std::vector<Input> inputs();
    // The first input whose identifier equals uid exactly, or nothing.
    static std::optional<Input> device(const std::string& uid);
    // The default input, or nothing.
    static std::optional<Input> systemDefault();
    // Runs `changed` (on a thread of its own) whenever an input comes or goes, another input becomes the
    // default or the sound server goes away, for as long as the returned watch lives; nothing when no sound
    // server answers.
    static std::unique_ptr<platform::audio::InputDeviceWatcher> watch(std::function<void()> changed);
    static Permission permission();
    // Asks for microphone access; true when it is granted.
    static bool requestPermission();
    // Blocking (about half a second): records from the input with this identifier (none, or one not present:
    // the default input) and says whether it delivers sound.
    static InputCheck check(const std::optional<std::string>& uid);
};

std::string_view caseName(AudioDevices::Permission permission);  // "granted", "denied", "undetermined"

}  // namespace quendel

template <>
struct std::hash<quendel::AudioDevices::Input> {
    std::size_t operator()(const quendel::AudioDevices::Input& input) const noexcept;
};
