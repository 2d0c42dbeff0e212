#pragma once

#include "support/HeadlessDesktop.hpp"

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// One window as KWin itself holds it.
struct KWinWindow {
    int pid = 0;
    std::string id;            // KWin's own identifier
    std::string transientFor;  // the identifier of the window it stays over, empty when none
    bool minimized = false;
    bool active = false;
    int stacking = 0;          // higher is nearer the front
};

// The windows of one process, read from KWin by a script of its own that prints them to its log; nullopt when
// the script does not run. Only for HeadlessDesktop::Kind::kde.
std::optional<std::vector<KWinWindow>> kwinWindows(const HeadlessDesktop& kde, int pid);
// Minimises the windows of one process, as the title bar's button does.
bool kwinMinimize(const HeadlessDesktop& kde, int pid);

}  // namespace testsupport
