#pragma once

// Internal to the audio stand-in: one client connection to the PulseAudio server on its own event thread.

#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::audio::detail {

// A failure reported by the sound server; code() is PulseAudio's error number.
class PulseError : public LocalizedError {
public:
    PulseError(std::string what, int code);
    int code() const { return code_; }

private:
    int code_;
};

struct SourceInfo {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    AudioFormat format;
    pa_channel_map channelMap{};
    bool isMonitor = false;
};

// The default source the server's answer names; nothing when it names none.
std::optional<std::string> defaultSourceOf(const pa_server_info* info);

class PulseConnection {
public:
    static constexpr std::chrono::seconds timeout{5};

    // Connects to the server the environment names (PULSE_SERVER, else the user's runtime folder). Never
    // starts a server. Throws PulseError when no server answers within the timeout.
    PulseConnection();
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Holds the event thread's lock; every call into the context and its streams happens under it.
    class Lock {
    public:
        explicit Lock(PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* mainloop_;
    };

    bool isReady();  // false once the server went away
    pa_context* context() { return context_; }
    pa_threaded_mainloop* mainloop() { return mainloop_; }
    int errorCode();

    // Waits (lock held) until ready() holds or the timeout passes; returns ready().
    bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit = timeout);
    // Wakes every waiter (callbacks call this after changing what a waiter looks at).
    void signal();

    std::vector<SourceInfo> sources();
    // "@DEFAULT_SOURCE@" names the server's default source.
    std::optional<SourceInfo> source(const std::string& name);
    std::optional<std::string> defaultSourceName();
    // Whether the server answers a question within the timeout; a server shutting down no longer does.
    bool answers();

    // Waits (lock held) until the operation is done, cancelling it at the timeout, and releases it; false when
    // it was not done or there was none. Its callback must signal().
    bool waitForOperation(pa_operation* operation);

private:
    void close();
    // The server's answer to a question about itself: the default source it names (or none); nothing when it
    // did not answer.
    std::optional<std::optional<std::string>> serverInfo();

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace platform::audio::detail
