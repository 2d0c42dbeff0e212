/*
 * Turns hotkey texts into a virtual key code and modifier bits, registers them with the shared
 * desktop event source, and sends the desktop's press and release callbacks back to the matching
 * Hotkey. A process-wide registry maps ids to weak pointers, so a callback that arrives after its
 * Hotkey has died finds nothing and does nothing. make parses the text, takes an id and a registry
 * entry under the mutex, then registers. The destructor unregisters and erases the entry. The key
 * tables are built once on first use, and result, display and displayHeld convert between captured
 * key events, stored texts and the labels the user sees.
 */
#include "Quendel/Core/Hotkeys/Hotkey.hpp"

#include "Platform/Desktop/GlobalEvents.hpp"
#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Text/Unicode.hpp"
#include "Quendel/Core/Hotkeys/HotkeyText.hpp"
#include "Quendel/Core/Hotkeys/ModifierHotkey.hpp"
#include "Quendel/Localization/Localization.hpp"

#include <mutex>

namespace quendel {

namespace EventFlag = platform::desktop::EventFlag;
using platform::desktop::GlobalEvents;
using platform::desktop::HotKeyStatus;

namespace {

// Ids are never reused while the process runs; the desktop's handler finds a hotkey through this table.
struct Registry {
    // Guards nextID and instances; make, the destructor and route all take it.
    std::mutex mutex;
    // Incremented for every make that parses, even when the desktop then refuses the registration,
    // so ids only grow.
    std::uint32_t nextID = 1;
    // Weak so the registry never keeps a hotkey alive; each entry is erased by that hotkey's
    // destructor.
    std::map<std::uint32_t, std::weak_ptr<Hotkey>> instances;
};

// A function-local static, built on first use, so the registry exists before any hotkey, whatever
// the order of static initialization.
Registry& registry() {
    static Registry shared;
    return shared;
}

// substr clamps to the text's length, so a text shorter than the prefix ("mo" against "mouse")
// compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isMousePart(std::string_view key) { return startsWith(key, "mouse"); }

// A hotkey text's modifiers, each once, in the order they are shown (Control, Option, Shift, Command), and its
// key part: the last part that is no modifier word (empty when there is none).
std::pair<std::vector<hotkeytext::ModifierWord>, std::string> modifiersAndKey(std::string_view text) {
    // Collecting bits drops repeated modifiers and forgets the order they were written in.
    std::uint32_t bits = 0;
    std::string key;
    for (const std::string& part : hotkeytext::parts(text)) {
        if (auto modifier = hotkeytext::modifierWord(part)) {
            bits |= modifier->hotKeyBit;
        } else {
            // The last non-modifier part wins: "a+b" gives key "b".
            key = part;
        }
    }
    std::vector<hotkeytext::ModifierWord> modifiers;
    // The four words are matched by modifierWord, so each lookup yields a value, and this loop
    // fixes the shown order.
    for (std::string_view word : {"ctrl", "alt", "shift", "cmd"}) {
        const auto modifier = hotkeytext::modifierWord(word);
        if (bits & modifier->hotKeyBit) modifiers.push_back(*modifier);
    }
    return {modifiers, key};
}

// The label of a hotkey text's key part: a mouse button's name, else the key's label or its name upper-cased.
std::string keyPartLabel(const std::string& key) {
    if (isMousePart(key)) {
        // Drops "mouse": "mouse4" leaves "4".
        const std::string rest = key.substr(5);
        // "mouse2" is shown as the wheel; any other rest is passed into the button phrase.
        return rest == "2" ? L(Phrase::hotkeyMouseWheel) : L(Phrase::hotkeyMouseButton, rest);
    }
    const auto label = Hotkey::keyLabels().find(key);
    // Keys without a label are upper-cased: "f5" becomes "F5".
    return label != Hotkey::keyLabels().end() ? label->second : platform::text::uppercased(key);
}

}  // namespace

// Order matters: parse takes the first entry whose name matches, and namesByKeyCode keeps the
// first name listed for each code.
const std::vector<std::pair<std::string, std::uint16_t>>& Hotkey::keyCodes() {
    static const std::vector<std::pair<std::string, std::uint16_t>> table = {
        {"a", 0}, {"s", 1}, {"d", 2}, {"f", 3}, {"h", 4}, {"g", 5}, {"z", 6}, {"x", 7}, {"c", 8}, {"v", 9},
        {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15}, {"y", 16}, {"t", 17}, {"1", 18}, {"2", 19},
        {"3", 20}, {"4", 21}, {"6", 22}, {"5", 23}, {"9", 25}, {"7", 26}, {"8", 28}, {"0", 29}, {"o", 31},
        {"u", 32}, {"i", 34}, {"p", 35}, {"l", 37}, {"j", 38}, {"k", 40}, {"n", 45}, {"m", 46}, {"return", 36},
        {"enter", 36}, {"tab", 48}, {"space", 49}, {"delete", 51}, {"escape", 53}, {"f1", 122}, {"f2", 120},
        {"f3", 99}, {"f4", 118}, {"f5", 96}, {"f6", 97}, {"f7", 98}, {"f8", 100}, {"f9", 101}, {"f10", 109},
        {"f11", 103}, {"f12", 111}, {"f13", 105}, {"f14", 107}, {"f15", 113}, {"f16", 106}, {"f17", 64},
        {"f18", 79}, {"f19", 80}, {"f20", 90}, {"pageup", 116}, {"pagedown", 121}, {"home", 115}, {"end", 119},
        {"forwarddelete", 117}, {"help", 114}, {"left", 123}, {"right", 124}, {"down", 125}, {"up", 126},
        {"num0", 82}, {"num1", 83}, {"num2", 84}, {"num3", 85}, {"num4", 86}, {"num5", 87}, {"num6", 88},
        {"num7", 89}, {"num8", 91}, {"num9", 92}, {"numplus", 69}, {"numminus", 78}, {"nummultiply", 67},
        {"numdivide", 75}, {"numenter", 76}, {"numdecimal", 65}, {"numclear", 71}, {"numequals", 81},
        {"section", 10}, {"-", 27}, {"=", 24}, {"[", 33}, {"]", 30}, {";", 41}, {"'", 39}, {",", 43}, {".", 47},
        {"/", 44}, {"\\", 42}, {"`", 50},
    };
    return table;
}

const std::map<std::uint16_t, std::string>& Hotkey::namesByKeyCode() {
    // Inverts keyCodes once; "return" and "enter" share a code, so only one of them comes back
    // from a key press.
    static const std::map<std::uint16_t, std::string> names = [] {
        std::map<std::uint16_t, std::string> built;
        for (const auto& [name, code] : keyCodes()) built.emplace(code, name);  // the first name wins: "return"
        return built;
    }();
    return names;
}

const std::set<std::string>& Hotkey::standaloneKeys() {
    static const std::set<std::string> keys = [] {
        // result warns about a key taken without Control, Option or Command unless it is in this
        // set.
        std::set<std::string> built = {"pageup", "pagedown", "home", "end", "help", "numclear", "numequals",
                                       "numdivide", "nummultiply", "numplus", "numminus", "numdecimal", "numenter"};
        // Appended, not added: g++ 12 at -O3 gives a false -Wrestrict for "literal" + std::string.
        for (int i = 1; i <= 20; ++i) built.insert(std::string("f").append(std::to_string(i)));
        // Adds "num0" through "num9", as the loop above adds "f1" through "f20".
        for (int i = 0; i <= 9; ++i) built.insert(std::string("num").append(std::to_string(i)));
        return built;
    }();
    return keys;
}

const std::map<std::string, std::string>& Hotkey::keyLabels() {
    static const std::map<std::string, std::string> labels = [] {
        std::map<std::string, std::string> built = {
            {"pageup", "PageUp"}, {"pagedown", "PageDown"}, {"home", "Home"}, {"end", "End"},
            {"numplus", "Num +"}, {"numminus", "Num -"}, {"nummultiply", "Num *"}, {"numdivide", "Num /"},
            {"numenter", "Num Enter"}, {"numdecimal", "Num ."}, {"numclear", "Num Clear"}, {"section", "§"},
            {"forwarddelete", "Delete"}, {"help", "Insert"}, {"left", "Left"}, {"right", "Right"}, {"down", "Down"},
            {"up", "Up"}, {"return", "Enter"}, {"enter", "Enter"}, {"tab", "Tab"}, {"space", "Space"},
            {"delete", "Backspace"}, {"escape", "Esc"},
        };
        // emplace never overwrites, so these "Num 0" to "Num 9" labels only fill names the list
        // above left out.
        for (int i = 0; i <= 9; ++i) built.emplace("num" + std::to_string(i), "Num " + std::to_string(i));
        return built;
    }();
    return labels;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> Hotkey::parse(std::string_view text) {
    const std::vector<std::string> parts = hotkeytext::parts(text);
    // An empty text, or one made only of "+", parses to nothing.
    if (parts.empty()) return std::nullopt;
    std::uint32_t modifiers = 0;
    std::optional<std::string> key;
    for (const std::string& part : parts) {
        // Parts are already lower-cased but not trimmed, so this lets " Ctrl + D " parse like
        // "ctrl+d".
        const std::string word = hotkeytext::trimmed(part);
        if (auto modifier = hotkeytext::modifierWord(word)) {
            modifiers |= modifier->hotKeyBit;
        } else {
            key = word;
        }
    }
    // Modifiers alone, such as "ctrl+alt", name no key and parse to nothing.
    if (!key) return std::nullopt;
    // A linear search, so the first table entry with the name gives the code; "ctrl+a" returns the
    // code listed for "a" with the control bit.
    for (const auto& [name, code] : keyCodes())
        if (name == *key) return std::make_pair(static_cast<std::uint32_t>(code), modifiers);
    return std::nullopt;
}

std::variant<Hotkey::Choice, Hotkey::Rejection> Hotkey::result(const KeyEvent& event) {
    const auto found = namesByKeyCode().find(event.keyCode);
    // A key code the table does not list cannot be written as text, so the press is rejected.
    if (found == namesByKeyCode().end()) return Rejection{};
    const std::string& name = found->second;
    std::string text;
    // The same order display uses, so stored texts look alike however the keys were pressed.
    const std::pair<std::uint64_t, const char*> order[] = {
        {EventFlag::control, "ctrl"}, {EventFlag::option, "alt"}, {EventFlag::shift, "shift"}, {EventFlag::command, "cmd"}};
    for (const auto& [flag, word] : order) {
        // Control and Shift held with the key named "d" give "ctrl+shift+d".
        if (event.modifierFlags & flag) text += std::string(word) + "+";
    }
    text += name;
    Choice choice{text, std::nullopt};
    // Shift alone does not guard: with "shift+a" the key would still stop that typing elsewhere.
    const bool guarded = event.modifierFlags & (EventFlag::control | EventFlag::option | EventFlag::command);
    // "shift+a" or "a" gets the warning; "f5" or "pageup" does not.
    if (!guarded && !standaloneKeys().count(name)) choice.warning = L(Phrase::hotkeyShadowsTyping);
    return choice;
}

std::string Hotkey::display(std::string_view text) {
    // Side names such as "rcmd" have their own labels; the lookup is on the lower-cased text, so
    // "RCMD" matches too.
    const auto labels = ModifierHotkey::labels();
    if (auto label = labels.find(platform::text::lowercased(text)); label != labels.end()) return label->second;

    // Modifiers come back deduplicated and reordered: "shift+ctrl+d" shows as "Ctrl+Shift+D".
    const auto [modifiers, key] = modifiersAndKey(text);
    std::string result;
    for (const auto& modifier : modifiers) {
        if (!result.empty()) result += "+";
        result += modifier.keyName;
    }
    // Modifiers alone show without a key part, as "Ctrl+Alt".
    if (key.empty()) return result;
    return result.empty() ? keyPartLabel(key) : result + "+" + keyPartLabel(key);
}

std::string Hotkey::displayHeld(std::uint64_t modifierFlags) {
    std::string text;
    for (std::string_view word : {"ctrl", "alt", "shift", "cmd"}) {
        // Control and Shift held build "ctrl+shift+"; parts drops the empty last part, so display
        // gives "Ctrl+Shift", and then "+…" is added.
        if (modifierFlags & hotkeytext::modifierWord(word)->eventFlag) text += std::string(word) + "+";
    }
    return text.empty() ? text : display(text) + "+…";
}

// Private: only make creates a Hotkey, so every one has a registry entry and an id.
Hotkey::Hotkey(std::uint32_t id, Callback onFire, Callback onRelease)
    : onFire_(std::move(onFire)), onRelease_(std::move(onRelease)), id_(id) {}

std::shared_ptr<Hotkey> Hotkey::make(const std::string& text, Callback onFire, Callback onRelease) {
    const auto parsed = parse(text);
    // Returns before taking an id, so a text that does not parse uses none.
    if (!parsed) return nullptr;
    Registry& shared = registry();
    std::shared_ptr<Hotkey> hotkey;
    {
        std::lock_guard lock(shared.mutex);
        hotkey.reset(new Hotkey(shared.nextID++, std::move(onFire), std::move(onRelease)));
        // The entry goes in before registering, so a callback arriving during registration can
        // already find it.
        shared.instances[hotkey->id_] = hotkey;
    }
    // The shared event source is kept so that the destructor can still unregister through it.
    hotkey->events_ = GlobalEvents::shared();
    const std::uint32_t id = hotkey->id_;
    // The callback captures the id, not the hotkey, so a late callback goes through the registry
    // and finds an expired or erased entry.
    const auto registration = hotkey->events_->registerHotKey(
        static_cast<std::uint16_t>(parsed->first), parsed->second, [id](bool released) { route(id, released); });
    // A portal registration counts at once: the desktop binds it when the user confirms in its dialog.
    if (registration.status != HotKeyStatus::registered && registration.status != HotKeyStatus::pendingConfirmation)
        return nullptr;  // the destructor drops the entry
    // The token is stored only on success; the destructor unregisters only when it is set.
    hotkey->ref_ = registration.token;
    return hotkey;
}

Hotkey::~Hotkey() {
    if (ref_ && events_) events_->unregisterHotKey(*ref_);
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    // Runs after unregistering, so no new callback for this registration can come once the id is
    // gone.
    shared.instances.erase(id_);
}

void Hotkey::route(std::uint32_t id, bool released) {
    std::shared_ptr<Hotkey> hotkey;
    {
        Registry& shared = registry();
        std::lock_guard lock(shared.mutex);
        const auto found = shared.instances.find(id);
        if (found == shared.instances.end()) return;
        // lock yields nothing while the last owner is destroying the hotkey and has not yet erased
        // its entry.
        hotkey = found->second.lock();
    }
    // The callbacks run outside the lock, because a callback that makes or drops a hotkey takes
    // the same mutex; the local shared pointer keeps the hotkey alive until its callback returns.
    if (!hotkey) return;
    if (released) {
        if (hotkey->onRelease_) hotkey->onRelease_();
    } else if (hotkey->onFire_) {
        hotkey->onFire_();
    }
}

}  // namespace quendel
