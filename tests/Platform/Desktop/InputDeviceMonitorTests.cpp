/*
 * Tests a monitor that reads kernel input events from keyboard devices and hands hot-key presses
 * and watched events to handlers on the main queue, and the availability and reason text it and a
 * virtual keyboard report. The fixture makes a pumped main queue the shared one before each test
 * and clears it after, so handlers run only while the test pumps. Fake keyboards are pipes given
 * to the monitor through addEventStream: the test writes input_event records into the other end
 * and closes it to unplug. The last test runs only where /dev/uinput is writable and /dev/input
 * readable.
 */
#include "Platform/Desktop/InputDevices/InputDeviceMonitor.hpp"
#include "Platform/Desktop/InputDevices/UinputKeyboard.hpp"
#include "Platform/Desktop/KeyCodes.hpp"

#include "Platform/Concurrency/MainQueue.hpp"
#include "Platform/Concurrency/PumpedMainQueue.hpp"

#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using namespace platform::desktop;

namespace {

// Code 2 is the key the test presses as KEY_D; the key-code table also maps keysym d to 2.
constexpr std::uint16_t monitoredKey = 2;  // virtual key codes
// Control and Option come from the left keyboard and the key from the right, so the combination is
// held across two devices.
constexpr std::uint32_t monitoredModifiers = HotKeyModifier::control | HotKeyModifier::option;

// One end of a pipe that the monitor reads as a keyboard; the test writes kernel input events into the other.
class FakeKeyboard {
public:
    // If pipe2 fails, the monitor gets no stream and writeEnd_ stays -1, so every send returns
    // false and the test's ASSERT stops it.
    explicit FakeKeyboard(InputDeviceMonitor& monitor) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        monitor.addEventStream(ends[0]);
        writeEnd_ = ends[1];
    }
    ~FakeKeyboard() { unplug(); }

    // Each (code, value) becomes an EV_KEY event followed by a zeroed event, which reads as
    // EV_SYN/SYN_REPORT since both are 0; value 1 is press, 2 autorepeat, 0 release. Three changes
    // give six events, written in one write; true only if all bytes went out.
    bool send(const std::vector<std::pair<std::uint16_t, int>>& changes) {
        std::vector<input_event> events;
        for (const auto& [code, value] : changes) {
            input_event event{};
            event.type = EV_KEY;
            event.code = code;
            event.value = value;
            events.push_back(event);
            events.push_back(input_event{});  // SYN_REPORT
        }
        const auto size = static_cast<ssize_t>(events.size() * sizeof(input_event));
        return writeEnd_ >= 0 && ::write(writeEnd_, events.data(), static_cast<std::size_t>(size)) == size;
    }

    // Closing the write end gives the monitor end-of-file on its read end, which the test expects
    // to count as the keyboard going away. Calling it twice is harmless, since the end is reset to
    // -1.
    void unplug() {
        if (writeEnd_ >= 0) ::close(writeEnd_);
        writeEnd_ = -1;
    }

private:
    int writeEnd_ = -1;
};

class InputDeviceMonitorTest : public ::testing::Test {
protected:
    // Handlers posted through the shared main queue land in queue_ and run only when the test
    // pumps it.
    void SetUp() override {
        queue_ = std::make_shared<platform::PumpedMainQueue>();
        platform::MainQueue::setShared(queue_);
    }
    void TearDown() override { platform::MainQueue::setShared(nullptr); }

    // Returns false after ten seconds without the condition, so a lost event fails the assertion
    // instead of hanging.
    bool pumpUntil(const std::function<bool()>& condition) {
        return queue_->pumpUntil(condition, std::chrono::seconds(10));
    }

    std::shared_ptr<platform::PumpedMainQueue> queue_;
    // Given to the monitor as its device folder; it starts with no event nodes, hence noKeyboard
    // below.
    testsupport::TemporaryFolder folder_;
};

}  // namespace

TEST_F(InputDeviceMonitorTest, CombinationsAndButtonsFromTwoKeyboardsReachTheHandlersOnTheMainQueue) {
    InputDeviceMonitor monitor(folder_.path());
    EXPECT_EQ(monitor.availability(), InputDeviceMonitor::Availability::noKeyboard);

    std::vector<bool> combo;
    const auto registration =
        monitor.registerHotKey(monitoredKey, monitoredModifiers, [&](bool released) { combo.push_back(released); });
    ASSERT_EQ(registration.status, HotKeyStatus::registered);
    // A second registration of the same key and modifiers is refused as taken.
    EXPECT_EQ(monitor.registerHotKey(monitoredKey, monitoredModifiers, [](bool) {}).status, HotKeyStatus::taken);
    std::vector<Event> seen;
    const std::uint64_t watching = monitor.addMonitor(EventMask::flagsChanged | EventMask::otherMouseDown,
                                                      [&](const Event& event) { seen.push_back(event); });

    FakeKeyboard left(monitor);
    FakeKeyboard right(monitor);
    // Availability changes only after the streams were added, so the queue must be pumped to see
    // it.
    ASSERT_TRUE(pumpUntil([&] { return monitor.isAvailable(); }));
    EXPECT_EQ(monitor.unavailableReason(), "");

    // Two modifier presses give two flagsChanged events for the watcher.
    ASSERT_TRUE(left.send({{KEY_LEFTCTRL, 1}, {KEY_LEFTALT, 1}}));
    ASSERT_TRUE(pumpUntil([&] { return seen.size() == 2; }));
    // D press, repeat and release give one press (false) and one release (true); the repeat adds
    // nothing, as combo stops at two. Only the BTN_EXTRA press is watched, reported as button 4
    // and carrying the modifiers held on the left keyboard.
    ASSERT_TRUE(right.send({{KEY_D, 1}, {KEY_D, 2}, {KEY_D, 0}, {BTN_EXTRA, 1}, {BTN_EXTRA, 0}}));
    ASSERT_TRUE(pumpUntil([&] { return combo.size() == 2 && seen.size() == 3; }));
    EXPECT_EQ(combo, (std::vector<bool>{false, true}));
    EXPECT_EQ(seen[0].keyCode, VirtualKey::control);
    EXPECT_EQ(seen[1].modifierFlags, EventFlag::control | EventFlag::option);
    EXPECT_EQ(seen[2].type, EventType::otherMouseDown);  // the up is not watched
    EXPECT_EQ(seen[2].buttonNumber, 4);
    EXPECT_EQ(seen[2].modifierFlags, EventFlag::control | EventFlag::option);

    // A keyboard unplugged while the combination is held lets go of it; removed handlers hear nothing.
    ASSERT_TRUE(right.send({{KEY_D, 1}}));
    ASSERT_TRUE(pumpUntil([&] { return combo.size() == 3; }));
    // D is still held here, so unplugging the right keyboard must deliver its release.
    right.unplug();
    ASSERT_TRUE(pumpUntil([&] { return combo.size() == 4; }));
    EXPECT_EQ(combo.back(), true);
    // After removal, the Control release and the unplug below must reach no handler.
    monitor.removeMonitor(watching);
    monitor.unregisterHotKey(registration.token);
    ASSERT_TRUE(left.send({{KEY_LEFTCTRL, 0}}));
    left.unplug();
    // Unplugging the last keyboard makes the monitor unavailable.
    ASSERT_TRUE(pumpUntil([&] { return !monitor.isAvailable(); }));
    // One more pump runs anything still queued before the counts are checked.
    queue_->pump();
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(combo.size(), 4u);
}

TEST_F(InputDeviceMonitorTest, TheReasonNamesWhatIsMissingAndTheStepThatHelps) {
    {
        // A folder that does not exist gives noDeviceFolder, with its path in the reason.
        InputDeviceMonitor monitor(folder_ / "input");
        EXPECT_FALSE(monitor.isAvailable());
        EXPECT_EQ(monitor.availability(), InputDeviceMonitor::Availability::noDeviceFolder);
        EXPECT_NE(monitor.unavailableReason().find((folder_ / "input").string() + " does not exist"), std::string::npos)
            << monitor.unavailableReason();
    }
    {
        // Event nodes that are no devices (plain files) are skipped.
        std::ofstream(folder_ / "event0") << "not a device";
        InputDeviceMonitor monitor(folder_.path());
        EXPECT_EQ(monitor.availability(), InputDeviceMonitor::Availability::noKeyboard);
        EXPECT_NE(monitor.unavailableReason().find("No keyboard"), std::string::npos);
    }
    // Mode 0 makes opening event0 fail with EACCES for anyone but root.
    ASSERT_EQ(::chmod((folder_ / "event0").c_str(), 0), 0);
    if (::geteuid() != 0) {
        InputDeviceMonitor monitor(folder_.path());
        EXPECT_EQ(monitor.availability(), InputDeviceMonitor::Availability::noPermission);
        EXPECT_NE(monitor.unavailableReason().find("sudo usermod -aG input $USER"), std::string::npos);
        UinputKeyboard keyboard(folder_ / "event0");
        EXPECT_EQ(keyboard.availability(), UinputKeyboard::Availability::noPermission);
        EXPECT_NE(keyboard.unavailableReason().find("udev rule"), std::string::npos);
    }
    // Root opens a file of mode 000 all the same, so the mapping from the open error is checked by itself too.
    using MonitorAvailability = InputDeviceMonitor::Availability;
    EXPECT_EQ(InputDeviceMonitor::availabilityForOpenError(EACCES), MonitorAvailability::noPermission);
    EXPECT_EQ(InputDeviceMonitor::availabilityForOpenError(EPERM), MonitorAvailability::noPermission);
    EXPECT_EQ(InputDeviceMonitor::availabilityForOpenError(ENOENT), MonitorAvailability::noDeviceFolder);
    EXPECT_EQ(InputDeviceMonitor::availabilityForOpenError(EIO), MonitorAvailability::noKeyboard);
    EXPECT_NE(InputDeviceMonitor::reasonText(MonitorAvailability::noPermission, "/dev/input")
                  .find("join the `input` group (sudo usermod -aG input $USER) and log in again"),
              std::string::npos);
    EXPECT_EQ(UinputKeyboard::availabilityForOpenError(EACCES), UinputKeyboard::Availability::noPermission);
    EXPECT_EQ(UinputKeyboard::availabilityForOpenError(ENOENT), UinputKeyboard::Availability::noDevice);

    // A node that is not uinput: opened, but the kernel's requests fail.
    UinputKeyboard plainFile(folder_ / "event0");
    // Only root opens the file, so only then is the failed state reached; for others the open is
    // refused, and typePaste is false either way.
    if (::geteuid() == 0) {
        EXPECT_EQ(plainFile.availability(), UinputKeyboard::Availability::failed);
        EXPECT_NE(plainFile.unavailableReason().find("could not be made"), std::string::npos);
    }
    EXPECT_FALSE(plainFile.typePaste());
    // A path that does not exist gives noDevice and a reason naming modprobe uinput.
    UinputKeyboard missing(folder_ / "uinput");
    EXPECT_EQ(missing.availability(), UinputKeyboard::Availability::noDevice);
    EXPECT_NE(missing.unavailableReason().find("modprobe uinput"), std::string::npos);
    EXPECT_FALSE(missing.typePaste());
}

// The whole road with the kernel: the virtual keyboard types Control-V and the monitor reads it back from the
// new device under /dev/input, found through the folder watch.
TEST_F(InputDeviceMonitorTest, TheVirtualKeyboardsPasteShortcutIsReadBackFromItsDevice) {
    if (::access("/dev/uinput", W_OK) != 0) GTEST_SKIP() << "no writable /dev/uinput here";
    if (::access("/dev/input", R_OK) != 0) GTEST_SKIP() << "no readable /dev/input here";
    InputDeviceMonitor monitor;
    std::vector<bool> paste;
    ASSERT_EQ(monitor.registerHotKey(VirtualKey::v, HotKeyModifier::control,
                                     [&](bool released) { paste.push_back(released); })
                  .status,
              HotKeyStatus::registered);
    UinputKeyboard keyboard;
    ASSERT_TRUE(keyboard.isAvailable()) << keyboard.unavailableReason();
    // The node appears, then udev gives it its permissions; typing before the monitor opened it would be lost.
    ASSERT_TRUE(pumpUntil([&] { return monitor.isAvailable(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(keyboard.typePaste());
    ASSERT_TRUE(pumpUntil([&] { return paste.size() == 2; }));
    // One typed paste gives a press and then a release.
    EXPECT_EQ(paste, (std::vector<bool>{false, true}));
}
