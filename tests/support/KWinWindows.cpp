/*
 * Reads and changes KWin's windows by loading a generated JavaScript into the running KWin over
 * D-Bus and, for reads, scraping the script's prints from the desktop's log. Each call gets a
 * fresh marker from nextMarker, which names the script and starts every line it prints, so one
 * call's lines can be told apart from earlier calls' lines in the same log.
 */
#include "support/KWinWindows.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include <unistd.h>

namespace testsupport {

namespace {

// Loads and starts a script; its prints go to KWin's log marked with `marker`.
bool runScript(const HeadlessDesktop& kde, const std::string& body, const std::string& marker) {
    // The script file goes into the desktop's runtime directory and is loaded under this name; the
    // && skips the start call when loading fails, since start runs only what was loaded.
    const std::string name = "quendel-test-" + marker;
    const auto script = kde.runtimeDirectory() / (name + ".js");
    std::ofstream(script) << body;
    auto environment = minimalEnvironment();
    environment["DBUS_SESSION_BUS_ADDRESS"] = kde.busAddress();
    const std::string bus = "--bus=" + kde.busAddress();
    return runCommand({"dbus-send", bus, "--print-reply", "--dest=org.kde.KWin", "/Scripting",
                       "org.kde.kwin.Scripting.loadScript", "string:" + script.string(), "string:" + name},
                      environment) &&
           runCommand({"dbus-send", bus, "--print-reply", "--dest=org.kde.KWin", "/Scripting",
                       "org.kde.kwin.Scripting.start"},
                      environment);
}

// Unique per process and per call: pid 4242 on its third call gives "q4242n3". The atomic counter
// keeps two threads from getting the same marker.
std::string nextMarker() {
    static std::atomic<int> count = 0;
    return "q" + std::to_string(::getpid()) + "n" + std::to_string(++count);
}

}  // namespace

std::optional<std::vector<KWinWindow>> kwinWindows(const HeadlessDesktop& kde, int pid) {
    const std::string marker = nextMarker();
    const std::string body =
        "var all = workspace.clientList();\n"
        "for (var i = 0; i < all.length; i++) {\n"
        "  var c = all[i];\n"
        "  if (c.pid != " + std::to_string(pid) + ") continue;\n"
        "  print('" + marker + " ' + c.internalId + ' ' + (c.transientFor ? c.transientFor.internalId : '-') +\n"
        "        ' ' + c.minimized + ' ' + c.active + ' ' + c.stackingOrder);\n"
        "}\n"
        "print('" + marker + " end');\n";
    if (!runScript(kde, body, marker)) return std::nullopt;
    const std::regex line(marker + " (\\S+) (\\S+) (true|false) (true|false) (-?\\d+)");
    // Polls the log up to 200 times, 25 ms apart (about five seconds), until the script's closing
    // "end" line appears, so all its window lines are in by then. The end line never matches the
    // pattern, which needs five fields after the marker.
    for (int tries = 0; tries < 200; ++tries) {
        const std::string log = kde.log();
        if (log.find(marker + " end") == std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            continue;
        }
        std::vector<KWinWindow> windows;
        for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
            const auto& found = *it;
            // The script prints "-" for a window with no transientFor, which becomes an empty id
            // here.
            windows.push_back({pid, found[1], found[2] == "-" ? std::string() : found[2].str(), found[3] == "true",
                               found[4] == "true", std::stoi(found[5])});
        }
        return windows;
    }
    return std::nullopt;
}

// Windows that stay over another window are left alone. The result is only that of loading and
// starting the script; it does not wait for any window to change.
bool kwinMinimize(const HeadlessDesktop& kde, int pid) {
    const std::string marker = nextMarker();
    return runScript(kde,
                     "var all = workspace.clientList();\n"
                     "for (var i = 0; i < all.length; i++) {\n"
                     "  if (all[i].pid == " + std::to_string(pid) + " && !all[i].transientFor) all[i].minimized = true;\n"
                     "}\n",
                     marker);
}

}  // namespace testsupport
