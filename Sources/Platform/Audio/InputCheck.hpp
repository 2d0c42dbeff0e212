#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace platform::audio {

// What a short test recording found on the input a dictation would use.
enum class InputCheck {
    ready,     // the input delivers sound
    noSource,  // the sound server has no capture source (or no server answers)
    silent,    // the input delivers only silence: muted, turned all the way down, or not the microphone
};

// Records `length` from the input with this stable name (nothing, or a name the server no longer has: the
// server's default source, as a recording would) and says whether it can be dictated into. A live microphone
// always carries some noise; a muted or dead source gives exact zeros or next to nothing. Blocking, any
// thread; bounded in time even when the source delivers nothing at all.
InputCheck checkInput(const std::optional<std::string>& uid,
                      std::chrono::milliseconds length = std::chrono::milliseconds(500));

}  // namespace platform::audio
