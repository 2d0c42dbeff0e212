/*
 * Tests the path from kernel input events to the application's hotkeys and events: the shared key
 * map turns kernel key codes into virtual key codes, InputEventDecoder reads input_event records
 * device by device, and InputEventReader rebuilds whole records from a nonblocking byte stream.
 * The decoder yields a variant per result, either a HotKeyChange for a registered combination or
 * an Event for a modifier or an extra mouse button, and the helpers below split the two apart. A
 * decoder keeps the keys held on every device between calls, so each case builds a fresh one and
 * registers its hotkeys before any event is decoded. The last test feeds damaged bytes and random
 * events through reader and decoder and checks that no press, release or held key is left
 * inconsistent.
 */
#include "Platform/Desktop/InputDevices/EvdevKeyMap.hpp"
#include "Platform/Desktop/InputDevices/InputEventDecoder.hpp"
#include "Platform/Desktop/InputDevices/InputEventReader.hpp"
#include "Platform/Desktop/KeyCodes.hpp"

#include "support/Mutations.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace platform::desktop;

namespace {

// The virtual code every combination here uses; the key map test proves it comes only from KEY_D,
// so the combination registered throughout is Control+Option+D.
constexpr std::uint16_t comboKey = 2;  // virtual key codes
// Exactly these two flags must be held: the cases below show an extra Shift or a missing Option
// both keep the combination from firing.
constexpr std::uint32_t comboModifiers = HotKeyModifier::control | HotKeyModifier::option;

// Zero-initialized so the timestamp is zero; the value follows evdev: 0 release, 1 press, 2
// auto-repeat, and other values are fed only by the random test.
input_event keyEvent(std::uint16_t code, int value) {
    input_event event{};
    event.type = EV_KEY;
    event.code = code;
    event.value = value;
    return event;
}

// SYN_REPORT by default closes a packet; the lost-events test passes SYN_DROPPED instead.
input_event synEvent(std::uint16_t code = SYN_REPORT) {
    input_event event{};
    event.type = EV_SYN;
    event.code = code;
    return event;
}

// A whole key stroke sequence as a keyboard sends it: every change followed by its report.
std::vector<input_event> strokes(const std::vector<std::pair<std::uint16_t, int>>& changes) {
    // Each change gets a report of its own, so the decoder sees one change per packet; two changes
    // give four events.
    std::vector<input_event> events;
    for (const auto& [code, value] : changes) {
        events.push_back(keyEvent(code, value));
        events.push_back(synEvent());
    }
    return events;
}

// One device number for the whole stream, results appended in order; decode's return value, a
// request to resync, is dropped here, so streams with SYN_DROPPED call decode directly.
std::vector<DecodedInput> decodeAll(InputEventDecoder& decoder, int device, const std::vector<input_event>& events) {
    std::vector<DecodedInput> out;
    for (const input_event& event : events) decoder.decode(device, event, out);
    return out;
}

std::vector<HotKeyChange> hotKeyChanges(const std::vector<DecodedInput>& decoded) {
    std::vector<HotKeyChange> changes;
    for (const DecodedInput& input : decoded)
        if (const auto* change = std::get_if<HotKeyChange>(&input)) changes.push_back(*change);
    return changes;
}

std::vector<Event> decodedEvents(const std::vector<DecodedInput>& decoded) {
    std::vector<Event> found;
    for (const DecodedInput& input : decoded)
        if (const auto* event = std::get_if<Event>(&input)) found.push_back(*event);
    return found;
}

// Builds a failure message only, one "type/keyCode/flags/button" group per event, separated by
// spaces.
std::string describeEvents(const std::vector<Event>& found) {
    std::string text;
    for (const Event& event : found)
        text += std::to_string(static_cast<int>(event.type)) + "/" + std::to_string(event.keyCode) + "/" +
                std::to_string(event.modifierFlags) + "/" + std::to_string(event.buttonNumber) + " ";
    return text;
}

}  // namespace

// Needs the xkb data files installed; KEY_MAX + 1 lies past the kernel's range and yields no key
// code, and 9999 is a virtual code with no kernel key behind it.
TEST(InputDeviceDecodingTest, TheUsKeyboardDescriptionMapsKernelKeysToVirtualKeyCodes) {
    const EvdevKeyMap& keys = EvdevKeyMap::shared();
    ASSERT_FALSE(keys.isEmpty()) << "the xkb data files are missing";
    EXPECT_EQ(keys.keyCode(KEY_D), comboKey);
    EXPECT_EQ(keys.keyCode(KEY_V), VirtualKey::v);
    EXPECT_EQ(keys.keyCode(KEY_RIGHTCTRL), VirtualKey::rightControl);
    EXPECT_EQ(keys.keyCode(KEY_RIGHTALT), VirtualKey::rightOption);
    EXPECT_EQ(keys.keyCode(KEY_LEFTMETA), VirtualKey::command);
    EXPECT_EQ(keys.modifierFlag(KEY_RIGHTMETA), EventFlag::command);
    // A key that is no modifier has flag 0.
    EXPECT_EQ(keys.modifierFlag(KEY_D), 0u);
    EXPECT_EQ(std::vector<std::uint16_t>(keys.evdevCodes(comboKey).begin(), keys.evdevCodes(comboKey).end()),
              std::vector<std::uint16_t>{KEY_D});
    EXPECT_FALSE(keys.keyCode(KEY_MAX + 1));
    EXPECT_TRUE(keys.evdevCodes(9999).empty());
}

// Each case lists the released flags of the HotKeyChanges it expects in order, so {false, true} is
// one press and one release; auto-repeat, stray releases and doubled presses must add nothing.
TEST(InputDeviceDecodingTest, KeyCombinationsPressAndReleaseOnlyWithExactlyTheirModifiers) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint16_t, int>> changes;
        std::vector<bool> expected;  // false a press, true a release
    };
    const std::vector<Case> cases = {
        {"held with auto-repeat: one press, one release",
         {{KEY_LEFTCTRL, 1}, {KEY_LEFTALT, 1}, {KEY_D, 1}, {KEY_D, 2}, {KEY_D, 2}, {KEY_D, 0}, {KEY_LEFTALT, 0},
          {KEY_LEFTCTRL, 0}},
         {false, true}},
        {"the right-hand modifiers count as well",
         {{KEY_RIGHTCTRL, 1}, {KEY_RIGHTALT, 1}, {KEY_D, 1}, {KEY_D, 0}, {KEY_RIGHTALT, 0}, {KEY_RIGHTCTRL, 0}},
         {false, true}},
        {"modifiers let go first: released when the key goes up",
         {{KEY_LEFTCTRL, 1}, {KEY_LEFTALT, 1}, {KEY_D, 1}, {KEY_LEFTALT, 0}, {KEY_LEFTCTRL, 0}, {KEY_D, 0}},
         {false, true}},
        {"an extra modifier held: not this combination",
         {{KEY_LEFTCTRL, 1}, {KEY_LEFTALT, 1}, {KEY_LEFTSHIFT, 1}, {KEY_D, 1}, {KEY_D, 0}},
         {}},
        {"a modifier missing", {{KEY_LEFTCTRL, 1}, {KEY_D, 1}, {KEY_D, 0}}, {}},
        {"the key before the modifiers", {{KEY_D, 1}, {KEY_LEFTCTRL, 1}, {KEY_LEFTALT, 1}, {KEY_D, 0}}, {}},
        {"Caps Lock does not take part",
         {{KEY_CAPSLOCK, 1}, {KEY_LEFTCTRL, 1}, {KEY_LEFTALT, 1}, {KEY_D, 1}, {KEY_D, 0}},
         {false, true}},
        {"a stray release and a doubled press change nothing",
         {{KEY_D, 0}, {KEY_LEFTCTRL, 1}, {KEY_LEFTALT, 1}, {KEY_D, 1}, {KEY_D, 1}, {KEY_D, 0}, {KEY_D, 0}},
         {false, true}},
        {"pressed twice", {{KEY_LEFTCTRL, 1}, {KEY_LEFTALT, 1}, {KEY_D, 1}, {KEY_D, 0}, {KEY_D, 1}, {KEY_D, 0}},
         {false, true, false, true}},
    };
    // A new decoder per case, since held keys from the previous case would otherwise still count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputEventDecoder decoder(EvdevKeyMap::shared());
        // Token 7 is checked on every change below, so the decoder must report the token it was
        // given, not one of its own.
        ASSERT_EQ(decoder.addHotKey(7, comboKey, comboModifiers), HotKeyStatus::registered);
        std::vector<bool> seen;
        for (const HotKeyChange& change : hotKeyChanges(decodeAll(decoder, 1, strokes(c.changes)))) {
            EXPECT_EQ(change.token, 7u);
            seen.push_back(change.released);
        }
        EXPECT_EQ(seen, c.expected);
    }
}

TEST(InputDeviceDecodingTest, RegistrationRefusesUnknownKeysAndDuplicates) {
    InputEventDecoder decoder(EvdevKeyMap::shared());
    EXPECT_EQ(decoder.addHotKey(1, comboKey, comboModifiers), HotKeyStatus::registered);
    // The same key and modifiers under a second token is refused, while the same key with only
    // Control at 501 is a different combination.
    EXPECT_EQ(decoder.addHotKey(2, comboKey, comboModifiers), HotKeyStatus::taken);
    EXPECT_EQ(decoder.addHotKey(3, comboKey, HotKeyModifier::control), HotKeyStatus::registered);
    EXPECT_EQ(decoder.addHotKey(4, 52, comboModifiers), HotKeyStatus::keyNotOnKeyboard);  // 52: no such key
    // Removing token 1 frees its combination, so token 5 may take it.
    decoder.removeHotKey(1);
    EXPECT_EQ(decoder.addHotKey(5, comboKey, comboModifiers), HotKeyStatus::registered);
}

// Each expected Event is type, key code, modifier flags, button number; modifier keys give
// flagsChanged carrying the flags held after the change, and buttons give otherMouseDown and
// otherMouseUp with no key code.
TEST(InputDeviceDecodingTest, ModifierKeysGiveFlagsChangedAndExtraButtonsTheirNumbers) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint16_t, int>> changes;
        std::vector<Event> expected;
    };
    using enum EventType;
    const std::vector<Case> cases = {
        {"right Control alone, auto-repeat ignored",
         {{KEY_RIGHTCTRL, 1}, {KEY_RIGHTCTRL, 2}, {KEY_RIGHTCTRL, 0}},
         {{flagsChanged, VirtualKey::rightControl, EventFlag::control, 0},
          {flagsChanged, VirtualKey::rightControl, 0, 0}}},
        {"other keys in between give no events of their own",
         {{KEY_RIGHTCTRL, 1}, {KEY_C, 1}, {KEY_C, 0}, {KEY_RIGHTCTRL, 0}},
         {{flagsChanged, VirtualKey::rightControl, EventFlag::control, 0},
          {flagsChanged, VirtualKey::rightControl, 0, 0}}},
        {"both sides of a pair: the flag stays while one is held",
         {{KEY_LEFTMETA, 1}, {KEY_RIGHTMETA, 1}, {KEY_RIGHTMETA, 0}, {KEY_LEFTMETA, 0}},
         {{flagsChanged, VirtualKey::command, EventFlag::command, 0},
          {flagsChanged, VirtualKey::rightCommand, EventFlag::command, 0},
          {flagsChanged, VirtualKey::rightCommand, EventFlag::command, 0},
          {flagsChanged, VirtualKey::command, 0, 0}}},
        {"the extra buttons are numbered from 3, the middle one is 2",
         {{BTN_SIDE, 1}, {BTN_SIDE, 0}, {BTN_EXTRA, 1}, {BTN_EXTRA, 0}, {BTN_MIDDLE, 1}, {BTN_MIDDLE, 0}},
         {{otherMouseDown, 0, 0, 3}, {otherMouseUp, 0, 0, 3}, {otherMouseDown, 0, 0, 4}, {otherMouseUp, 0, 0, 4},
          {otherMouseDown, 0, 0, 2}, {otherMouseUp, 0, 0, 2}}},
        {"left and right buttons are not other buttons", {{BTN_LEFT, 1}, {BTN_LEFT, 0}, {BTN_RIGHT, 1}}, {}},
        {"a button carries the modifiers held",
         {{KEY_LEFTSHIFT, 1}, {BTN_FORWARD, 1}, {BTN_FORWARD, 0}},
         {{flagsChanged, VirtualKey::shift, EventFlag::shift, 0},
          {otherMouseDown, 0, EventFlag::shift, 5},
          {otherMouseUp, 0, EventFlag::shift, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputEventDecoder decoder(EvdevKeyMap::shared());
        const std::vector<Event> found = decodedEvents(decodeAll(decoder, 1, strokes(c.changes)));
        // Asserted first so the loop below never indexes past either vector.
        ASSERT_EQ(found.size(), c.expected.size()) << describeEvents(found);
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].type, c.expected[i].type) << i;
            EXPECT_EQ(found[i].keyCode, c.expected[i].keyCode) << i;
            EXPECT_EQ(found[i].modifierFlags, c.expected[i].modifierFlags) << i;
            EXPECT_EQ(found[i].buttonNumber, c.expected[i].buttonNumber) << i;
        }
    }
}

// Modifier flags are the union over all keyboards, while each key stays held by the device that
// pressed it, so removing a device releases only its own keys.
TEST(InputDeviceDecodingTest, KeyboardsShareModifiersAndAGoneDeviceLetsGoOfItsKeys) {
    InputEventDecoder decoder(EvdevKeyMap::shared());
    ASSERT_EQ(decoder.addHotKey(1, comboKey, comboModifiers), HotKeyStatus::registered);
    std::vector<DecodedInput> out;

    // Control and Option on one keyboard, D on the other.
    decodeAll(decoder, 1, strokes({{KEY_LEFTCTRL, 1}, {KEY_LEFTALT, 1}}));
    out = decodeAll(decoder, 2, strokes({{KEY_D, 1}}));
    // Control and Option from device 1 with D from device 2 still make the combination.
    EXPECT_EQ(hotKeyChanges(out), (std::vector<HotKeyChange>{{1, false}}));

    // The same modifier held on both: letting go on one keeps the flag.
    decodeAll(decoder, 2, strokes({{KEY_LEFTCTRL, 1}}));
    // Device 2 still holds Control, so releasing it on device 1 gives no flagsChanged.
    out = decodeAll(decoder, 1, strokes({{KEY_LEFTCTRL, 0}}));
    EXPECT_TRUE(decodedEvents(out).empty()) << "still held on the other keyboard";
    EXPECT_NE(decoder.heldFlags() & EventFlag::control, 0u);

    // Unplugging the keyboard that holds D releases the combination and its Control.
    out.clear();
    decoder.removeDevice(2, out);
    EXPECT_EQ(hotKeyChanges(out), (std::vector<HotKeyChange>{{1, true}}));
    // Removing device 2 releases D, ending the combination, and its Control; device 1 already let
    // go of Control, so only Option is left.
    EXPECT_EQ(decoder.heldFlags(), EventFlag::option);
    out.clear();
    decoder.removeDevice(1, out);
    // After the last device goes nothing is held.
    EXPECT_EQ(decoder.heldCount(), 0u);
    EXPECT_EQ(decoder.heldFlags(), 0u);
}

// After SYN_DROPPED, decode returns false and ignores events until the next SYN_REPORT, which
// returns true so the caller reads the device's current keys and passes them to resync; until then
// the old state stands.
TEST(InputDeviceDecodingTest, LostEventsAreSkippedUntilTheReportAndThenReadAnew) {
    InputEventDecoder decoder(EvdevKeyMap::shared());
    ASSERT_EQ(decoder.addHotKey(1, comboKey, comboModifiers), HotKeyStatus::registered);
    std::vector<DecodedInput> out = decodeAll(decoder, 1, strokes({{KEY_LEFTCTRL, 1}, {KEY_LEFTALT, 1}, {KEY_D, 1}}));
    ASSERT_EQ(hotKeyChanges(out).size(), 1u);

    out.clear();
    EXPECT_FALSE(decoder.decode(1, synEvent(SYN_DROPPED), out));
    EXPECT_FALSE(decoder.decode(1, keyEvent(KEY_D, 0), out));  // part of a broken packet: ignored
    EXPECT_TRUE(decoder.decode(1, synEvent(), out)) << "the report ending a gap asks for the keys held now";
    EXPECT_TRUE(out.empty());
    // The D release inside the gap was ignored, so the combination is still down until resync.
    EXPECT_TRUE(decoder.isHotKeyDown(1));

    // The device says only Control is down: D and Option went up in the gap.
    decoder.resync(1, {KEY_LEFTCTRL}, out);
    EXPECT_EQ(hotKeyChanges(out), (std::vector<HotKeyChange>{{1, true}}));
    EXPECT_EQ(decoder.heldFlags(), EventFlag::control);
}

// Seven bytes per write splits records across reads: on 64-bit Linux an input_event is 24 bytes,
// so the four records' 96 bytes go in thirteen 7-byte writes and a final 5-byte one.
TEST(InputDeviceDecodingTest, ThePipeReaderJoinsEventsCutIntoPieces) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    const std::vector<input_event> sent = strokes({{KEY_A, 1}, {KEY_A, 0}});
    const auto* bytes = reinterpret_cast<const char*>(sent.data());
    const std::size_t size = sent.size() * sizeof(input_event);

    InputEventReader reader;
    std::vector<input_event> received;
    for (std::size_t at = 0; at < size; at += 7) {  // seven bytes at a time
        ASSERT_EQ(::write(ends[1], bytes + at, std::min<std::size_t>(7, size - at)),
                  static_cast<ssize_t>(std::min<std::size_t>(7, size - at)));
        // While the write end is open the reader keeps any partial record and reports waiting.
        EXPECT_EQ(reader.read(ends[0], received), InputEventReader::Status::waiting);
    }
    ::close(ends[1]);
    // Only once the write end is closed and the pipe is drained does the reader report ended.
    EXPECT_EQ(reader.read(ends[0], received), InputEventReader::Status::ended);
    ::close(ends[0]);
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(received[i].type, sent[i].type);
        EXPECT_EQ(received[i].code, sent[i].code);
        EXPECT_EQ(received[i].value, sent[i].value);
    }
}

// Damaged and random event streams through the pipe reader and the decoder: never a crash, a combination is
// always pressed before it is released and never twice, and a device that goes away leaves nothing held.
TEST(InputDeviceDecodingTest, DamagedAndRandomStreamsLeaveTheStateSane) {
    // The checks every stream must pass: a resync request is answered as if only left Control were
    // held, and after both devices are removed every combination, key and flag must be released.
    const auto check = [](const std::vector<input_event>& stream) {
        InputEventDecoder decoder(EvdevKeyMap::shared());
        ASSERT_EQ(decoder.addHotKey(1, comboKey, comboModifiers), HotKeyStatus::registered);
        ASSERT_EQ(decoder.addHotKey(2, VirtualKey::v, HotKeyModifier::control), HotKeyStatus::registered);
        std::vector<DecodedInput> out;
        for (std::size_t i = 0; i < stream.size(); ++i) {
            // Even positions go to device 1, odd to device 2, so one stream exercises keys held
            // across two keyboards.
            const int device = 1 + static_cast<int>(i % 2);  // two keyboards taking turns
            if (decoder.decode(device, stream[i], out)) decoder.resync(device, {KEY_LEFTCTRL}, out);
        }
        decoder.removeDevice(1, out);
        decoder.removeDevice(2, out);
        // A missing token reads as up, so the first change seen for any token must be a press;
        // each change then must flip that state.
        std::map<std::uint64_t, bool> down;
        for (const HotKeyChange& change : hotKeyChanges(out)) {
            EXPECT_EQ(down[change.token], change.released) << "a press while down or a release while up";
            down[change.token] = !change.released;
        }
        for (const Event& event : decodedEvents(out)) {
            // Only the five known modifier bits may ever appear in an event's flags, whatever
            // codes arrive.
            EXPECT_EQ(event.modifierFlags & ~(EventFlag::shift | EventFlag::control | EventFlag::option |
                                              EventFlag::command | EventFlag::function),
                      0u);
            // Anything but flagsChanged is a button event, and left and right buttons never
            // produce one, so its number is at least 2.
            if (event.type != EventType::flagsChanged) {
                EXPECT_GE(event.buttonNumber, 2);
            }
        }
        EXPECT_FALSE(decoder.isHotKeyDown(1));
        EXPECT_FALSE(decoder.isHotKeyDown(2));
        EXPECT_EQ(decoder.heldCount(), 0u);
        EXPECT_EQ(decoder.heldFlags(), 0u);
    };

    // Bytes: a real typing sequence, damaged, read back through a pipe as the monitor reads a stream.
    const std::vector<input_event> typing =
        strokes({{KEY_LEFTCTRL, 1}, {KEY_LEFTALT, 1}, {KEY_D, 1}, {KEY_D, 2}, {KEY_D, 0}, {KEY_LEFTALT, 0},
                 {KEY_V, 1}, {KEY_V, 0}, {BTN_SIDE, 1}, {BTN_SIDE, 0}, {KEY_LEFTCTRL, 0}});
    // Raw bytes of the typing sequence, which runMutations damages before each call.
    std::vector<std::uint8_t> original(typing.size() * sizeof(input_event));
    std::memcpy(original.data(), typing.data(), original.size());
    testsupport::runMutations({"input event stream", 5, 300}, original, [&](const std::vector<std::uint8_t>& bytes) {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
        // The whole mutated buffer is written at once and the write end closed, so the reader
        // below ends instead of waiting forever.
        ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(ends[1]);
        InputEventReader reader;
        std::vector<input_event> stream;
        // Loops until the reader stops reporting waiting; trailing bytes too few for a record are
        // not passed on.
        while (reader.read(ends[0], stream) == InputEventReader::Status::waiting) {
        }
        ::close(ends[0]);
        check(stream);
    });

    // Events: random keys, buttons, reports and gaps with every kind of value.
    std::mt19937 random(11);
    // Includes KEY_MAX, KEY_MAX + 1 and 0xffff so the decoder sees codes at and beyond the key
    // map's range.
    const std::vector<std::uint16_t> codes = {KEY_LEFTCTRL, KEY_RIGHTCTRL, KEY_LEFTALT, KEY_LEFTSHIFT, KEY_LEFTMETA,
                                              KEY_D, KEY_V, KEY_FN, BTN_LEFT, BTN_MIDDLE, BTN_SIDE, BTN_TASK,
                                              KEY_MAX, KEY_MAX + 1, 0xffff};
    for (int run = 0; run < 200; ++run) {
        std::vector<input_event> stream;
        for (int i = 0; i < 60; ++i) {
            input_event event{};
            // Seven in ten events are keys, two in ten reports, and one in ten gets any type below
            // 0x20; SYN codes 0 to 3 include SYN_DROPPED, and values run from -1 to 3, past
            // evdev's 0, 1 and 2.
            const unsigned pick = random() % 10;
            event.type = pick < 7 ? EV_KEY : pick < 9 ? EV_SYN : static_cast<std::uint16_t>(random() % 0x20);
            event.code =
                event.type == EV_SYN ? static_cast<std::uint16_t>(random() % 4) : codes[random() % codes.size()];
            event.value = static_cast<int>(random() % 5) - 1;
            stream.push_back(event);
        }
        check(stream);
    }
}
