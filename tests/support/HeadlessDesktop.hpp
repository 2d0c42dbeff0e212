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

// A desktop's own services without a screen, as Debian packages them, on a private session bus that starts
// nothing by itself: KDE Plasma's compositor (kwin_wayland --virtual, which runs KDE's shortcut service; its blur
// on, its screenshots open to the session's programs) with the desktop portal and its KDE backend, or GNOME's
// (mutter --headless) with the portal and its GNOME backend. GNOME's shell instead of mutter (gnome-shell
// --headless, which hears the keys of GNOME's own shortcuts; a private system bus stands where it looks for
// logins) comes with GNOME's media-keys service (gsd-media-keys, which runs the commands of custom shortcuts) and
// its own notifications service (which the shell would have the bus start), and without the portal. Nothing in this process's environment changes: clients take
// clientEnvironment(), busAddress() and the socket's path.
class HeadlessDesktop {
public:
    // gnomeShellNested: GNOME Shell as gnomeShell, but nested (gnome-shell --nested) in a window of the X server
    // `outerDisplay` names, where a test sees and answers its dialogs, and with the portal and its GNOME backend.
    enum class Kind { kde, gnome, gnomeShell, gnomeShellNested };

    // Nullptr with the reason in `whyNot` when a service is not installed or does not come up in time.
    static std::unique_ptr<HeadlessDesktop> start(Kind kind, std::string& whyNot, const std::string& outerDisplay = {});
    ~HeadlessDesktop();

    const std::string& busAddress() const { return busAddress_; }
    const std::filesystem::path& runtimeDirectory() const { return runtimeDirectory_; }
    const std::string& displayName() const { return displayName_; }
    std::filesystem::path socketPath() const { return runtimeDirectory_ / displayName_; }
    // The environment a program of this desktop's session starts with.
    std::map<std::string, std::string> clientEnvironment() const;
    // Whether a name is owned on the session bus now.
    bool hasOwner(const std::string& name) const;
    // The services' logs, for failure messages.
    std::string log() const;

private:
    HeadlessDesktop() = default;
    bool startService(const std::string& name, const std::vector<std::string>& command,
                      const std::map<std::string, std::string>& environment, const std::string& waitFor,
                      std::string& whyNot);
    // A bus listening on the socket `name` in the desktop's folder: its address, or nullopt.
    std::optional<std::string> startBus(const std::string& name);

    TemporaryFolder folder_;
    std::string busAddress_;
    std::filesystem::path runtimeDirectory_;
    std::string displayName_;
    std::map<std::string, std::string> sessionEnvironment_;
    std::vector<std::string> logNames_;
    // Stopped in reverse order: the portal before its backend before the compositor before the bus.
    std::vector<ServerProcess> services_;
};

}  // namespace testsupport
