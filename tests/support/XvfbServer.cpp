/*
 * Starts Xvfb as a child process and learns which display it chose through a pipe named with
 * -displayfd. spawn creates the pipe, launches the server holding the write end, closes its own
 * copy, waits up to ten seconds for the number and returns ":N". start runs spawn with a log
 * inside the object's own temporary folder, then sets the scoped DISPLAY, WAYLAND_DISPLAY and
 * XDG_SESSION_TYPE values. The destructor terminates the process if one was started.
 */
#include "support/XvfbServer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace testsupport {

std::optional<std::string> XvfbServer::spawn(const std::filesystem::path& logFile, std::optional<ServerProcess>& process,
                                             std::string& whyNot, const std::vector<std::string>& extraArguments) {
    int pipeEnds[2];
    // O_CLOEXEC keeps both ends out of unrelated children; the write end reaches Xvfb only because
    // it is listed in the descriptors given to ServerProcess::spawn.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        whyNot = "no pipe for Xvfb";
        return std::nullopt;
    }
    // Xvfb picks a free display number itself and writes it to this descriptor once it accepts clients.
    std::vector<std::string> arguments = {"Xvfb", "-displayfd", std::to_string(pipeEnds[1]), "-nolisten", "tcp",
                                          "-ac", "-noreset", "-screen", "0", "640x480x24"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    process = ServerProcess::spawn(arguments, minimalEnvironment(), logFile, {pipeEnds[1]});
    ::close(pipeEnds[1]);
    if (!process) {
        ::close(pipeEnds[0]);
        // Any failure to launch is reported with this one reason.
        whyNot = "Xvfb is not installed";
        return std::nullopt;
    }
    // A timeout or a missing line becomes the empty string, which the check below treats as "did
    // not start"; trailing spaces are stripped, so "99 " becomes ":99".
    std::string number = readReadyLine(pipeEnds[0], std::chrono::seconds(10)).value_or("");
    ::close(pipeEnds[0]);
    while (!number.empty() && number.back() == ' ') number.pop_back();
    // The launched process is left in `process` here; in start, dropping the server then
    // terminates it through the destructor.
    if (number.empty()) {
        whyNot = "Xvfb did not start in time";
        return std::nullopt;
    }
    return ":" + number;
}

std::unique_ptr<XvfbServer> XvfbServer::start(std::string& whyNot, const std::vector<std::string>& extraArguments) {
    std::unique_ptr<XvfbServer> server(new XvfbServer());
    // The log path lies in the folder the server owns, so it lasts as long as the server does.
    const auto display = spawn(server->folder_.path() / "xvfb.log", server->process_, whyNot, extraArguments);
    if (!display) return nullptr;
    server->display_ = *display;
    server->environment_.emplace("DISPLAY", server->display_);
    // An X11 session: run from a Wayland desktop, the tests must not take its Wayland roads.
    server->waylandDisplay_.emplace("WAYLAND_DISPLAY", std::nullopt);
    server->sessionType_.emplace("XDG_SESSION_TYPE", "x11");
    return server;
}

XvfbServer::~XvfbServer() {
    if (process_) process_->terminate();
}

}  // namespace testsupport
