#pragma once

#include "support/TemporaryFolder.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// A stand-in for sway's IPC socket on a private path, for the failures the real sway cannot be made to show:
// answers that come late, damaged, oversized or out of step, and event streams that break. Unless told
// otherwise it answers as sway does: its version, a subscription, its configuration, and success for each
// command of a RUN_COMMAND.
class SwayPeer {
public:
    static constexpr std::uint32_t runCommand = 0;
    static constexpr std::uint32_t subscribe = 2;
    static constexpr std::uint32_t getVersion = 7;
    static constexpr std::uint32_t getConfig = 9;

    // What the peer does with one request instead of answering it as sway does.
    struct Reply {
        std::string bytes;     // written as they are
        bool later = false;    // held until release()
        bool close = false;    // the connection is closed once they are written
    };
    // Called on the peer's thread for each request on a connection that did not subscribe; nothing: sway's
    // own answer.
    using Answering = std::function<std::optional<Reply>(std::uint32_t type, const std::string& payload)>;

    SwayPeer();
    ~SwayPeer();
    SwayPeer(const SwayPeer&) = delete;
    SwayPeer& operator=(const SwayPeer&) = delete;

    std::string socketPath() const;
    void answer(Answering answering);
    void setConfig(std::string config);
    // Writes the held replies on the connections they were asked on, where those are still open.
    void release();
    // Writes the bytes on every connection that subscribed to events, closing it after when `thenClose`.
    void sendEvents(const std::string& bytes, bool thenClose = false);
    // Returns once the peer has done all it does with a reply the client has read (a close after it included).
    void settle() const;

    // A message as sway frames it.
    static std::string message(std::uint32_t type, const std::string& payload);
    // A binding event for our binding `number` (sway's "nop quendel-hotkey <n> press|release").
    static std::string bindingEvent(unsigned number, bool released);
    // sway's answer to a RUN_COMMAND of `commands` commands, each a success.
    static std::string successes(std::size_t commands);

private:
    struct State;
    testsupport::TemporaryFolder folder_;
    std::shared_ptr<State> state_;
};
