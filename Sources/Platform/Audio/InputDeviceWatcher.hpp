#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::audio {

namespace detail {
class PulseConnection;
}

// Tells when the sound server's inputs change: a source comes or goes, another source becomes the default, or
// the server goes away. Changes of a source's own state (its volume, a recording starting) are not told. The
// callback runs on the watcher's connection thread and must not block; once the watcher is destroyed it is not
// called again.
class InputDeviceWatcher {
public:
    using Changed = std::function<void()>;

    // Watches the server the environment names; nullptr when no server answers.
    static std::unique_ptr<InputDeviceWatcher> start(Changed changed);
    ~InputDeviceWatcher();
    InputDeviceWatcher(const InputDeviceWatcher&) = delete;
    InputDeviceWatcher& operator=(const InputDeviceWatcher&) = delete;

private:
    explicit InputDeviceWatcher(Changed changed);
    void subscribe();

    Changed changed_;
    std::optional<std::string> defaultSource_;  // the connection thread's, under the connection's lock
    std::unique_ptr<detail::PulseConnection> connection_;
};

}  // namespace platform::audio
