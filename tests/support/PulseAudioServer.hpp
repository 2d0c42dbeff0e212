#pragma once

#include "support/ServerProcess.hpp"
#include "support/TemporaryFolder.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A private PulseAudio daemon for one test program: its own runtime folder, no configuration file, anonymous
// access over its own socket, and the given modules ("module-sine-source rate=48000 source_name=sine", ...).
// While it lives, PULSE_SERVER points at it; the previous value comes back when it dies.
class PulseAudioServer {
public:
    // Nullptr with the reason in `whyNot` when pulseaudio is not installed or does not come up in time.
    static std::unique_ptr<PulseAudioServer> start(const std::vector<std::string>& modules, std::string& whyNot);
    ~PulseAudioServer();

    const std::string& address() const { return address_; }   // "unix:<folder>/pulse/native"
    const std::filesystem::path& folder() const { return folder_.path(); }

    // Runs pactl against this daemon; its standard output, or nullopt when it failed.
    std::optional<std::string> pactl(const std::vector<std::string>& arguments) const;

    // Ends the daemon with this signal, as a shutdown (SIGTERM) or a crash (SIGKILL) ends the user's, and waits
    // until it is gone.
    void end(int signal);
    // Starts it again on the same socket with the same modules; false, with the reason in `whyNot`, when it
    // does not come up in time.
    bool restart(std::string& whyNot);

private:
    PulseAudioServer() = default;
    bool launch(std::string& whyNot);

    TemporaryFolder folder_;
    std::string address_;
    std::vector<std::string> arguments_;
    std::map<std::string, std::string> launchEnvironment_;
    std::optional<ServerProcess> process_;
    std::optional<ScopedEnvironment> environment_;
};

}  // namespace testsupport
