// The desktop session as the application model states it: the road per capability in the log and on the
// settings page, and the one step that opens a capability no road serves.

#include "Quendel/Core/App/AppModel.hpp"

#include "Quendel/Core/App/OffMain.hpp"
#include "Quendel/Core/Hotkeys/Hotkey.hpp"

#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Localization/Localization.hpp"

#include "Platform/Desktop/Gnome/GnomeCustomShortcut.hpp"

#include <utility>

namespace quendel {

using platform::desktop::Capability;
using platform::desktop::DesktopSession;
using platform::desktop::Remedy;
using platform::desktop::RoadChoice;

namespace {

// The steps that set the hotkey up as the desktop's custom shortcut by hand.
std::string desktopCommandSteps(const std::string& hotkeyText) {
    return L(Phrase::roadDesktopCommandSteps, platform::desktop::gnome::GnomeCustomShortcut::ownToggleCommand(),
             Hotkey::display(hotkeyText));
}

}  // namespace

void AppModel::stateDesktopRoads() {
    if (!roads_) return;
    const std::string kind = DesktopSession::name(roads_->kind());
    std::vector<RoadChoice> choices = roads_->choices();
    for (const RoadChoice& choice : choices) Log::logger().notice("Сеанс рабочего стола (" + kind + "): " + choice.statement());
    const auto hotkeyRoad = [](const std::vector<RoadChoice>& all) {
        for (const RoadChoice& choice : all)
            if (choice.capability == Capability::hotkey) return choice.chosen;
        return std::optional<platform::desktop::Road>();
    };
    const bool hotkeyRoadMoved = !desktopRoads_.get().empty() && hotkeyRoad(desktopRoads_.get()) != hotkeyRoad(choices);
    desktopRoads_.set(std::move(choices));
    // The desktop's answer to whether we may type (its dialog) grants or refuses the posting of input.
    refreshPosting();
    if (hotkeyOnDesktopShortcut()) readDesktopShortcut();
    refreshHotkeyStatus();
    // A road the desktop did not confirm was closed: the hotkeys go onto the next one.
    if (hotkeyRoadMoved) bindHotkeys();
    if (!watchingRoads_) {
        watchingRoads_ = true;
        roads_->watch([weak = weak()] { postTo<AppModel>(weak, [](AppModel& model) { model.stateDesktopRoads(); }); });
    }
}

void AppModel::setUpDesktopShortcut() {
    if (!roads_) return;
    runOffMain(weak(), [roads = roads_, hotkey = settings_.get().dictateHotkey](std::stop_token) {
                   return roads->installDesktopShortcut(hotkey);
               },
               [](AppModel& model, Outcome<std::optional<std::string>> outcome) {
                   const std::optional<std::string> problem =
                       outcome.value ? *outcome.value : std::optional<std::string>("the desktop's settings failed");
                   if (problem) Log::logger().error("Сочетание клавиш рабочего стола не настроено: " + *problem);
                   model.desktopShortcutFailed_ = problem.has_value();
                   model.show(problem ? L(Phrase::roadDesktopShortcutFailed)
                                      : L(Phrase::roadBound, Hotkey::display(model.settings_.get().dictateHotkey)));
                   model.stateDesktopRoads();
               });
}

void AppModel::addDesktopSteps(HotkeyStatus& status) const {
    if (desktopShortcutFailed_ && status.road == platform::desktop::Road::desktopCommand &&
        status.kind == HotkeyStatus::Kind::noRoad)
        status.desktopSteps = desktopCommandSteps(settings_.get().dictateHotkey);
}

void AppModel::readDesktopShortcut() {
    if (readingDesktopShortcut_) {
        readDesktopShortcutAgain_ = true;
        return;
    }
    readingDesktopShortcut_ = true;
    runOffMain(weak(), [roads = roads_](std::stop_token) { return roads->desktopBinding(); },
               [](AppModel& model, Outcome<std::optional<platform::desktop::PortalHotkeys::Binding>> outcome) {
                   model.readingDesktopShortcut_ = false;
                   model.desktopShortcut_ = outcome.value ? *outcome.value : std::nullopt;
                   if (std::exchange(model.readDesktopShortcutAgain_, false)) model.readDesktopShortcut();
                   model.refreshHotkeyStatus();
               });
}

bool AppModel::hotkeyOnDesktopShortcut() const {
    for (const RoadChoice& choice : desktopRoads_.get())
        if (choice.capability == Capability::hotkey) return choice.chosen == platform::desktop::Road::desktopCommand;
    return false;
}

bool AppModel::hotkeyHearsReleases() const { return !hotkeyOnDesktopShortcut(); }

void AppModel::toggleFromDesktopCommand(std::optional<double> startedAt, std::function<void(DesktopCommandOutcome)> told) {
    if (!told) told = [](DesktopCommandOutcome) {};
    // Repeats start a key-repeat delay after the press (GNOME's 0.5 s, an X server's 0.66 s), then every few
    // hundredths of a second: the window runs from the last one.
    const platform::Clock::Instant arrival = clock_->now();
    const bool streaming =
        lastDesktopCommandArrival_ &&
        arrival - *lastDesktopCommandArrival_ < std::chrono::duration<double>(desktopCommandRepeat);
    lastDesktopCommandArrival_ = arrival;
    const DesktopCommand command =
        startedAt ? DesktopCommand{*startedAt, true}
                  : DesktopCommand{std::chrono::duration<double>(arrival.time_since_epoch()).count(), false};
    // A process that took longer to load reaches us after later ones: a command that started before the latest
    // one seen belongs to a press already taken (a new press starts after everything before it), and the latest
    // start stays the mark.
    const bool comparable = lastDesktopCommand_ && lastDesktopCommand_->startTime == command.startTime;
    const double latestBefore = comparable ? lastDesktopCommand_->at : 0;
    bool repeat = comparable && command.at - latestBefore < desktopCommandRepeat;
    if (!comparable || command.at > latestBefore) lastDesktopCommand_ = command;
    // One that started in the gap before a press waiting to be taken, close to the start before the gap, carries
    // the earlier chain on; once the chain reaches the press, the press was one more repeat.
    if (auto& waiting = waitingDesktopPress_; waiting && comparable && command.at > waiting->after &&
                                             command.at < waiting->at && command.at - waiting->after < desktopCommandRepeat) {
        waiting->after = command.at;
        if (waiting->at - waiting->after < desktopCommandRepeat) {
            const auto waitingTold = std::exchange(waiting->told, {});
            waiting.reset();
            Log::logger().info("Повтор команды диктовки от рабочего стола пропущен (клавиши удерживаются)");
            waitingTold(DesktopCommandOutcome::repeat);
        }
    }
    // Where a window of ours with the focus (the panel) saw the shortcut's modifiers, that decides: GNOME runs
    // the commands of a held press for seconds after the keys came up, on a busy machine with pauses longer than
    // the window, and a new press among them comes as close to the one before as a repeat. Only where the
    // hotkey is that shortcut: elsewhere the command comes from a terminal or a shortcut of the user's own, and
    // the hotkey's modifiers say nothing of it.
    std::optional<bool> pressed;
    const auto hotkey = Hotkey::parse(settings_.get().dictateHotkey);
    if (roads_ && lastTakenDesktopCommandMark_ && hotkey && hotkey->second != 0 && hotkeyOnDesktopShortcut())
        pressed = roads_->pressSeenSince(*lastTakenDesktopCommandMark_, hotkey->second);
    if (pressed) repeat = !*pressed;
    if (repeat) {
        Log::logger().info("Повтор команды диктовки от рабочего стола пропущен (клавиши удерживаются)");
        return told(DesktopCommandOutcome::repeat);
    }
    if (!pressed && streaming && comparable) {
        // Commands are still coming, each as late as its process took to load: the ones that started in the gap
        // may still be on their way. The press is taken once they have had the time to come.
        if (waitingDesktopPress_) std::exchange(waitingDesktopPress_->told, {})(DesktopCommandOutcome::notToggled);
        waitingDesktopPress_ = WaitingPress{command.at, latestBefore, std::move(told)};
        afterDelay(desktopCommandSettle, [at = command.at](AppModel& model) {
            if (!model.waitingDesktopPress_ || model.waitingDesktopPress_->at != at) return;
            model.takeDesktopCommand(std::exchange(model.waitingDesktopPress_->told, {}));
        });
        return;
    }
    takeDesktopCommand(told);
}

void AppModel::takeDesktopCommand(const std::function<void(DesktopCommandOutcome)>& told) {
    // A press still waiting gives way to this one.
    if (waitingDesktopPress_ && waitingDesktopPress_->told) waitingDesktopPress_->told(DesktopCommandOutcome::notToggled);
    waitingDesktopPress_.reset();
    if (roads_) lastTakenDesktopCommandMark_ = roads_->keyboardMark();
    const Phase& phase = phase_.get();
    if (!phase.is(Phase::Kind::listening) && !phase.is(Phase::Kind::idle)) {
        // Nothing to start or finish while a dictation is being turned into text: the user hears why.
        Log::logger().info("Команда диктовки от рабочего стола пришла, пока диктовка превращается в текст");
        show(L(Phrase::roadDesktopCommandBusy));
        return told(DesktopCommandOutcome::notToggled);
    }
    toggleDictation();
    told(DesktopCommandOutcome::toggled);
}

HotkeyMode AppModel::effectiveHotkeyMode() const {
    return hotkeyHearsReleases() ? settings_.get().hotkeyMode : HotkeyMode::toggle;
}

void AppModel::toggleDictation() {
    if (phase_.get().is(Phase::Kind::listening)) {
        finishDictation();
    } else {
        startDictation();
    }
}

std::optional<platform::desktop::PortalHotkeys::Binding> AppModel::desktopBinding() const {
    if (!roads_) return std::nullopt;
    return roads_->desktopBinding();
}

// The step that opens a capability of this Wayland session that no road serves; nothing when one does (or the
// session is X11, where the existing messages say what is wrong). `forMonitor`: the hotkey refused is a lone
// modifier or a mouse button, which the desktop's portal cannot bind.
std::optional<std::string> AppModel::closedRoadStep(Capability capability, bool forMonitor) const {
    for (const RoadChoice& choice : desktopRoads_.get()) {
        if (choice.capability != capability) continue;
        if (forMonitor && (choice.chosen == platform::desktop::Road::portalGlobalShortcuts ||
                           choice.chosen == platform::desktop::Road::kdeShortcuts ||
                           choice.chosen == platform::desktop::Road::swayBindings))
            return L(Phrase::roadHotkeyKeysOnly);
        if (choice.chosen == platform::desktop::Road::desktopCommand) return desktopCommandSteps(settings_.get().dictateHotkey);
        if (choice.chosen) continue;
        if (choice.remedy == Remedy::joinInputGroup) return L(Phrase::roadHotkeyNoRoad);
        if (choice.remedy == Remedy::installPortal) return L(Phrase::permPasteNoWaylandRoad);
        if (choice.remedy == Remedy::allowTyping) return L(Phrase::permPasteDeclined);
    }
    return std::nullopt;
}

}  // namespace quendel
