#pragma once

#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::audio {

// The engine could not do what was asked; code() is the sound server's error number (0 when none applies).
class AudioEngineError : public LocalizedError {
public:
    AudioEngineError(std::string message, int code) : LocalizedError(std::move(message)), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// Records from one capture device of the sound server and hands its samples, as 32-bit floats in the device's
// own rate and channel layout, to one tap. It remembers the chosen device between recordings; when that device
// is gone at the start of a recording it records from the server's default source instead.
class AudioEngine {
public:
    using TapBlock = std::function<void(const AudioBuffer&)>;

    AudioEngine();
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // The chosen device's stable name; nothing: the server's default source.
    std::optional<std::string> inputDevice() const;
    // Chooses the device for the next recording. Returns 0, or the server's error code (no such device, no
    // server); the choice is unchanged on failure.
    int setInputDevice(const std::string& uid);
    // The same by the device's index in the server's list (InputDevice::id); a monitor of an output is not
    // a device.
    int setInputDevice(std::uint32_t deviceID);
    // Drops the choice: each recording from the next one on takes the source that is the server's default
    // when it starts.
    void useDefaultInput();

    // The format of the buffers the tap will receive in the next recording: the chosen device's, or the
    // default source's when that device is gone. Invalid (zero) when no server answers or no source exists.
    AudioFormat inputFormat();

    // One tap per engine: installing a second one throws AudioEngineError. Buffers hold bufferSize frames,
    // except the last one of a recording. The block runs on the engine's audio thread.
    void installTap(std::uint32_t bufferSize, TapBlock block);
    void removeTap();
    bool hasTap() const;

    // Starts recording. Throws AudioEngineError (no server, no source, the server refused the stream).
    void start();
    // How a recording ended on its own: the server went away, or it ended the stream and went on (its source
    // went, with no other to move the stream to).
    enum class Interruption { serverGone, streamEnded };

    // Hands what is still buffered to the tap and stops; once it returns the tap is not called again. Returns
    // how the recording had already ended, when it had.
    std::optional<Interruption> stop();
    bool isRunning() const;
    // Whether the running recording has ended on its own: no more buffers come until the next start. Any thread.
    bool isInterrupted() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform::audio
