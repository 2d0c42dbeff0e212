#pragma once

#include <functional>

namespace quendel {

// A window of ours that may hold the keyboard focus when a paste is due (the panel, on a desktop that gives it
// the focus), and how it hands the focus back. The paste waits for it: keys typed then would reach our window.
struct FocusHolder {
    std::function<bool()> holdsFocus;  // empty: nothing of ours ever holds it
    std::function<void()> stepAside;
};

}  // namespace quendel
