#include "Platform/Desktop/Sway/SwayBindings.hpp"

#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Desktop/Sway/SwayConfigReader.hpp"
#include "Platform/Desktop/Sway/SwayIpc.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>
#include <thread>

namespace platform::desktop::sway {

namespace {

constexpr std::uint32_t runCommand = 0;
constexpr std::uint32_t subscribe = 2;
constexpr std::uint32_t getVersion = 7;
constexpr std::uint32_t getConfig = 9;
constexpr std::uint32_t bindingEvent = 0x80000005u;
constexpr char commandWord[] = "nop quendel-hotkey";

using Clock = std::chrono::steady_clock;

// Whether every command of a RUN_COMMAND reply succeeded; sway's error of the first that did not.
std::optional<std::string> failureIn(const std::string& reply, std::size_t commands) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(reply));
    if (!document.isArray()) return "sway's answer is not a list of results";
    const QJsonArray results = document.array();
    if (static_cast<std::size_t>(results.size()) != commands) return "sway answered " + std::to_string(results.size()) + " results for " + std::to_string(commands) + " commands";
    for (const QJsonValue& result : results) {
        if (result.toObject().value(QStringLiteral("success")).toBool(false)) continue;
        const QString error = result.toObject().value(QStringLiteral("error")).toString();
        return "sway refused the binding" + (error.isEmpty() ? std::string() : ": " + error.toStdString());
    }
    return std::nullopt;
}

// A combination in one spelling: lower case, modifiers by their canonical names in order, the key last.
std::string canonical(const std::string& combination) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : combination + "+") {
        if (c != '+') {
            part += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            continue;
        }
        if (part == "control") part = "ctrl";
        if (part == "alt") part = "mod1";
        if (part == "super" || part == "logo") part = "mod4";
        parts.push_back(part);
        part.clear();
    }
    if (parts.empty()) return {};
    std::string key = parts.back();
    parts.pop_back();
    std::sort(parts.begin(), parts.end());
    std::string text;
    for (const std::string& modifier : parts) text += modifier + "+";
    return text + key;
}

}  // namespace

struct SwayBindings::State {
    std::string socketPath;
    Timeouts timeouts;
    portal::ShortcutDelivery delivery;

    // The command connection and what was sent through it; held through a whole conversation with sway.
    std::mutex commandMutex;
    std::unique_ptr<SwayIpc> commands;
    std::vector<std::string> keys;  // sway's keys of each bound shortcut, by binding number

    mutable std::mutex mutex;  // what the event reader and the callers read
    std::string whyNot;
    std::vector<std::string> ids;  // by binding number
    std::vector<portal::BoundShortcut> bound;

    std::unique_ptr<SwayIpc> events;
    int wake[2] = {-1, -1};
    std::thread reader;

    State(Handler handler, Ended ended) : delivery(std::move(handler), std::move(ended)) {}

    // One request on the command connection, made anew when the last one failed or is out of step (a late
    // answer waits in it): its answer, or else why not. Under the command lock.
    std::optional<std::string> ask(std::uint32_t type, const std::string& payload, SwayIpc::Deadline deadline,
                                   std::string& whyNotAnswered) {
        if (commands && !commands->inStep()) commands.reset();
        if (!commands) {
            auto fresh = std::make_unique<SwayIpc>(socketPath, deadline);
            if (!fresh->isOpen()) {
                whyNotAnswered = fresh->failure();
                return std::nullopt;
            }
            commands = std::move(fresh);
        }
        auto reply = commands->request(type, payload, deadline);
        if (!reply) {
            whyNotAnswered = commands->failure();
            commands.reset();
        }
        return reply;
    }

    // Runs sway commands joined with ';': nothing when each succeeded, else why not. Under the command lock.
    std::optional<std::string> run(const std::vector<std::string>& list, SwayIpc::Deadline deadline) {
        if (list.empty()) return std::nullopt;
        std::string joined;
        for (const std::string& command : list) joined += (joined.empty() ? "" : "; ") + command;
        std::string whyNotAnswered;
        const auto reply = ask(runCommand, joined, deadline, whyNotAnswered);
        if (!reply) return whyNotAnswered;
        return failureIn(*reply, list.size());
    }

    std::optional<std::string> run(const std::vector<std::string>& list) {
        return run(list, Clock::now() + timeouts.reply);
    }

    void read() {
        while (const auto message = events->next(wake[0], timeouts.reply)) {
            if (message->type != bindingEvent) continue;
            const auto ran = runIn(message->payload);
            if (!ran) continue;
            std::string id;
            {
                std::lock_guard lock(mutex);
                if (ran->number < ids.size()) id = ids[ran->number];
            }
            if (!id.empty()) delivery.post(id, ran->released);
        }
        if (events->woken()) return;  // the road goes
        // No press is heard any more: the road is closed, and nothing is bound for the caller.
        const std::string reason = events->failure() + " (sway's key bindings are no longer heard)";
        {
            std::lock_guard lock(mutex);
            whyNot = reason;
            bound.clear();
        }
        delivery.end(reason);
    }

    static std::vector<std::string> unbindCommands(const std::string& combination) {
        return {"unbindsym " + combination, "unbindsym --release " + combination};
    }
};

SwayBindings::SwayBindings(Handler handler, std::string socketPath, Ended ended, Timeouts timeouts)
    : state_(std::make_unique<State>(std::move(handler), std::move(ended))) {
    state_->socketPath = std::move(socketPath);
    state_->timeouts = timeouts;
    if (state_->socketPath.empty()) {
        state_->whyNot = "not a sway session (SWAYSOCK is not set)";
        return;
    }
    // The probe as a whole has a short time: the first road choice waits for it on the main thread.
    const auto deadline = Clock::now() + timeouts.probe;
    state_->commands = std::make_unique<SwayIpc>(state_->socketPath, deadline);
    if (!state_->commands->isOpen()) {
        state_->whyNot = state_->commands->failure();
        state_->commands.reset();
        return;
    }
    if (!state_->commands->request(getVersion, {}, deadline)) {
        state_->whyNot = "sway does not answer on " + state_->socketPath + " (" + state_->commands->failure() + ")";
        state_->commands.reset();
        return;
    }
    state_->events = std::make_unique<SwayIpc>(state_->socketPath, deadline);
    const auto subscribed = state_->events->request(subscribe, "[\"binding\"]", deadline);
    if (!subscribed || subscribed->find("true") == std::string::npos ||
        ::pipe2(state_->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        state_->whyNot = "sway does not report its bindings";
        if (!state_->events->failure().empty()) state_->whyNot += ": " + state_->events->failure();
        return;
    }
    state_->reader = std::thread([state = state_.get()] { state->read(); });
}

SwayBindings::~SwayBindings() {
    {
        // Bounded as the probe is: the road may go on the main thread.
        std::lock_guard lock(state_->commandMutex);
        std::vector<std::string> commands;
        for (const std::string& combination : state_->keys)
            for (std::string& command : State::unbindCommands(combination)) commands.push_back(std::move(command));
        state_->run(commands, Clock::now() + state_->timeouts.probe);
    }
    state_->delivery.clear();
    if (state_->reader.joinable()) {
        [[maybe_unused]] auto written = ::write(state_->wake[1], "x", 1);
        state_->reader.join();
    }
    for (int fd : state_->wake)
        if (fd >= 0) ::close(fd);
}

bool SwayBindings::isAvailable() const {
    std::lock_guard lock(state_->mutex);
    return state_->whyNot.empty();
}

std::string SwayBindings::unavailableReason() const {
    std::lock_guard lock(state_->mutex);
    return state_->whyNot;
}

portal::PortalOutcome SwayBindings::bind(const std::vector<portal::ShortcutRequest>& shortcuts) {
    using portal::PortalOutcome;
    using portal::PortalStatus;
    if (!isAvailable()) return PortalOutcome{PortalStatus::unavailable, unavailableReason()};
    std::vector<std::string> ids;
    std::vector<std::string> keys;
    std::vector<std::string> described;  // as people write them: "Ctrl+Alt+Super+D"
    for (const portal::ShortcutRequest& shortcut : shortcuts) {
        const auto combination = shortcut.keyCode ? swayKeys(*shortcut.keyCode, shortcut.modifiers) : std::nullopt;
        if (!combination) return PortalOutcome{PortalStatus::denied, "sway binds named keys only (" + shortcut.id + ")"};
        ids.push_back(shortcut.id);
        keys.push_back(*combination);
        std::string text = combinationText(*shortcut.keyCode, shortcut.modifiers, {"Ctrl+", "Alt+", "Shift+", "Super+"}).value_or(*combination);
        if (const std::size_t key = text.rfind('+') == std::string::npos ? 0 : text.rfind('+') + 1; key + 1 == text.size())
            text[key] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[key])));
        described.push_back(std::move(text));
    }
    std::lock_guard commandLock(state_->commandMutex);
    // sway overwrites a binding of the user's own without a word, and ours is removed at the end: a combination
    // the user's configuration binds is left to it.
    std::string whyNotAnswered;
    const auto config = state_->ask(getConfig, {}, Clock::now() + state_->timeouts.reply, whyNotAnswered);
    if (!config) return PortalOutcome{PortalStatus::denied, whyNotAnswered};
    const std::string configText =
        QJsonDocument::fromJson(QByteArray::fromStdString(*config)).object().value(QStringLiteral("config")).toString().toStdString();
    // The answer holds the main file only: its includes are read as sway read them.
    const auto reading = SwayConfigReader::read(configText, SwayConfigSource::ofProcess(state_->commands->peerProcess()));
    for (std::size_t number = 0; number < keys.size(); ++number) {
        const std::string& combination = keys[number];
        if (std::find(state_->keys.begin(), state_->keys.end(), combination) != state_->keys.end()) continue;
        if (!reading.unreadable.empty())
            return PortalOutcome{PortalStatus::denied,
                                 "sway's configuration cannot be read whole (" + reading.unreadable +
                                     "), and a hotkey bound there could replace a binding of its own",
                                 ConfigurationConflict{ConfigurationConflict::Kind::unreadable, reading.unreadable}};
        if (bindsInConfig(reading.commands, combination))
            return PortalOutcome{PortalStatus::denied, "sway's configuration binds " + combination + " already",
                                 ConfigurationConflict{ConfigurationConflict::Kind::bindsKeys, described[number]}};
    }
    // Those of the earlier set that are no longer asked for go first.
    std::vector<std::string> commands;
    for (const std::string& old : state_->keys)
        if (std::find(keys.begin(), keys.end(), old) == keys.end())
            for (std::string& command : State::unbindCommands(old)) commands.push_back(std::move(command));
    if (auto problem = state_->run(commands)) return PortalOutcome{PortalStatus::denied, *problem};
    {
        std::lock_guard lock(state_->mutex);
        state_->ids = ids;
        state_->bound.clear();
    }
    state_->keys.clear();
    for (std::size_t number = 0; number < keys.size(); ++number) {
        const std::string word = std::string(commandWord) + " " + std::to_string(number);
        const auto problem = state_->run({"bindsym --no-repeat " + keys[number] + " " + word + " press",
                                          "bindsym --release " + keys[number] + " " + word + " release"});
        // Removed later even when half of it took, or sway ran it and answered too late.
        state_->keys.push_back(keys[number]);
        if (problem) return PortalOutcome{PortalStatus::denied, *problem};
        std::lock_guard lock(state_->mutex);
        if (!state_->whyNot.empty()) return PortalOutcome{PortalStatus::unavailable, state_->whyNot};
        state_->bound.push_back({ids[number], "Quendel: " + ids[number], described[number]});
    }
    return PortalOutcome{PortalStatus::success, {}};
}

bool SwayBindings::bindsInConfig(const std::string& commands, const std::string& combination) {
    const std::string wanted = canonical(combination);
    const std::string_view text(commands);
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        SwayConfigReader::Words words(text.substr(start, end - start));
        start = end + 1;
        std::string_view command = words.next();
        // A binding of a mode is taken as the user's too: sway binds ours in whichever mode it is in.
        if (SwayConfigReader::isCommand(command, "mode")) {
            std::string_view mode = words.next();
            while (mode.rfind("--", 0) == 0) mode = words.next();
            command = words.next();
        }
        if (!SwayConfigReader::isCommand(command, "bindsym")) continue;
        std::string_view keys = words.next();
        while (keys.rfind("--", 0) == 0) keys = words.next();
        if (!keys.empty() && canonical(std::string(keys)) == wanted) return true;
    }
    return false;
}

std::vector<portal::BoundShortcut> SwayBindings::boundShortcuts() const {
    std::lock_guard lock(state_->mutex);
    return state_->bound;
}

std::optional<std::string> SwayBindings::swayKeys(std::uint16_t keyCode, std::uint32_t modifiers) {
    auto text = combinationText(keyCode, modifiers, {"Ctrl+", "Mod1+", "Shift+", "Mod4+"});
    // Keysym names are letters, digits and underscores: anything else would change the command.
    if (!text || text->empty()) return std::nullopt;
    for (char c : *text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '+') return std::nullopt;
    return text;
}

std::optional<SwayBindings::Run> SwayBindings::runIn(std::string_view payload) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(payload.data(), static_cast<qsizetype>(payload.size())));
    const QJsonObject event = document.object();
    if (event.value(QStringLiteral("change")).toString() != QStringLiteral("run")) return std::nullopt;
    const std::string command = event.value(QStringLiteral("binding")).toObject().value(QStringLiteral("command")).toString().toStdString();
    const std::string prefix = std::string(commandWord) + " ";
    if (command.rfind(prefix, 0) != 0) return std::nullopt;
    const std::string rest = command.substr(prefix.size());
    const std::size_t space = rest.find(' ');
    if (space == 0 || space == std::string::npos || space > 6) return std::nullopt;
    unsigned number = 0;
    for (std::size_t i = 0; i < space; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return std::nullopt;
        number = number * 10 + static_cast<unsigned>(rest[i] - '0');
    }
    const std::string what = rest.substr(space + 1);
    if (what != "press" && what != "release") return std::nullopt;
    return Run{number, what == "release"};
}

}  // namespace platform::desktop::sway
