#pragma once

#include "Platform/Desktop/Portal/ShortcutService.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::desktop::sway {

// How long sway may take.
struct SwayTimeouts {
    // Connecting and the first answers, all together; again the removal of our bindings at the end.
    std::chrono::milliseconds probe{std::chrono::seconds(2)};
    // Each later answer, a reconnect included, and the rest of an event once it has begun.
    std::chrono::milliseconds reply{std::chrono::seconds(5)};
};

// Key combinations bound in sway itself through its IPC socket (SWAYSOCK): a runtime `bindsym` for the press and
// one with `--release` for the release, each running the no-op command that names our shortcut. sway reports
// every binding it runs as an event, so the running program hears presses and releases without the `input`
// group and without a process started per press. The bindings live as long as sway runs: they are removed when a
// later bind no longer asks for them and when this object goes. sway lists no runtime bindings, so a binding
// counts as bound only when sway answered success to both of its commands. sway would replace a binding of the
// user's own without a word, and ours is removed at the end: a combination sway's configuration binds (its
// included files too) is refused, and so is every one while the configuration cannot be read whole. Every wait
// on sway is bounded: the probe in the constructor (short, as the first road choice is made on the main thread),
// each later answer, the connects, and the rest of an event once the road goes. When sway's events end or arrive
// damaged the road closes (isAvailable() turns false, nothing is listed as bound) and `ended` hears why on the
// main queue. Blocking calls: run them off the main thread.
class SwayBindings : public portal::ShortcutService {
public:
    using Handler = portal::ShortcutDelivery::Handler;
    using Ended = portal::ShortcutDelivery::Ended;

    using Timeouts = SwayTimeouts;

    // Connects to sway's socket at `socketPath` (SWAYSOCK); the road is closed when it is empty or sway does
    // not answer in time.
    SwayBindings(Handler handler, std::string socketPath, Ended ended = {}, Timeouts timeouts = {});
    ~SwayBindings() override;
    SwayBindings(const SwayBindings&) = delete;
    SwayBindings& operator=(const SwayBindings&) = delete;

    bool isAvailable() const override;
    std::string unavailableReason() const override;
    portal::PortalOutcome bind(const std::vector<portal::ShortcutRequest>& shortcuts) override;
    std::vector<portal::BoundShortcut> boundShortcuts() const override;

    // The combination as sway's bindsym takes it ("Ctrl+Mod1+Mod4+d"); nothing for a key without a name.
    static std::optional<std::string> swayKeys(std::uint16_t keyCode, std::uint32_t modifiers);

    // A binding event's payload: the number of our binding that ran and whether it was the release; nothing
    // for another program's binding or a payload that is not one.
    struct Run {
        unsigned number = 0;
        bool released = false;
        bool operator==(const Run&) const = default;
    };
    static std::optional<Run> runIn(std::string_view payload);

    // Whether sway's configuration binds the combination (in any spelling, in any mode). `commands` is the
    // configuration as SwayConfigReader gives it, one command a line, its variables replaced. Takes time in
    // proportion to the text.
    static bool bindsInConfig(const std::string& commands, const std::string& combination);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform::desktop::sway
