#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small X client as a text editor would be to the user: one window that takes the input focus, and on
// Ctrl+V asks the clipboard's owner for its text (UTF8_STRING) and keeps what arrives. It runs on a thread
// of its own with a connection of its own, so the clipboard's owner can be on the test's thread.
class PastingClient {
public:
    explicit PastingClient(std::string display);
    ~PastingClient();
    PastingClient(const PastingClient&) = delete;
    PastingClient& operator=(const PastingClient&) = delete;

    // The window is on screen and holds the input focus.
    bool hasFocus() const { return focused_; }
    // The texts pasted so far, in order.
    std::vector<std::string> pastes() const;
    // What went wrong, if anything: no display, a refused conversion.
    std::string failure() const;

private:
    void run();
    void fail(const std::string& why);

    std::string display_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> focused_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> pastes_;
    std::string failure_;
    std::thread thread_;
};
