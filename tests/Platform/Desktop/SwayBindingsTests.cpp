// Key combinations bound in sway itself through its command socket: a headless sway, Debian's, with the keys
// typed on a virtual keyboard of the test's own as a user's keys arrive.

#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/Desktop/PortalHotkeys.hpp"
#include "Platform/Desktop/Sway/SwayBindings.hpp"
#include "Platform/Desktop/Sway/SwayConfigReader.hpp"
#include "Platform/Desktop/Wayland/WaylandConnection.hpp"
#include "Platform/Desktop/Wayland/WaylandVirtualKeyboard.hpp"
#include "Platform/System/Process.hpp"

#include "PortalBusTest.hpp"

#include "support/HeadlessCompositor.hpp"
#include "support/Mutations.hpp"

#include <linux/input-event-codes.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace platform::desktop;
using Binding = PortalHotkeys::Binding;
using sway::SwayBindings;
using testsupport::HeadlessCompositor;

namespace {

constexpr std::uint16_t swayKeyD = 2;
constexpr std::uint16_t swayKeyF = 3;
constexpr std::uint16_t swayKeyH = 4;
constexpr std::uint16_t swayKeyG = 5;
constexpr std::uint16_t swayKeyJ = 38;
constexpr std::uint16_t swayKeyK = 40;
constexpr std::uint16_t swayKeyL = 37;
constexpr std::uint16_t swayKeyM = 46;
constexpr std::uint16_t swayKeyN = 45;
constexpr std::uint16_t swayKeyP = 35;
constexpr std::uint32_t swayCtrlAltSuper = HotKeyModifier::control | HotKeyModifier::option | HotKeyModifier::command;

// Whether the main file of a configuration, read as sway reads it (its variables replaced), binds the keys.
bool readBinds(const std::string& config, const std::string& keys) {
    const auto reading = sway::SwayConfigReader::read(config, sway::SwayConfigSource{});
    EXPECT_EQ(reading.unreadable, "");
    return SwayBindings::bindsInConfig(reading.commands, keys);
}

}  // namespace

class SwayBindingsTest : public PortalBusTest {
protected:
    // The user's own bindings where sway's reply of its configuration does not show them: in a file the main
    // one includes (a glob relative to its folder; the second file of an include's one quoted word; a file in
    // sway's home folder named after a pattern in that word), in a block, spelled as sway also takes it, through
    // a variable holding the command, on a file's last line ending in a brace glued to its last word, and after
    // a comment and a brace line (sway opens no block there, and takes the brace for a wrong command: no
    // message of that shows). Each leaves a mark in sway's runtime folder when it runs.
    static void SetUpTestSuite() {
        const std::map<std::string, std::string> files = {
            {"config", "swaynag_command -\n"
                       "include config.d/*.conf\n"
                       "bindsym {\n"
                       "    Ctrl+Mod1+Mod4+h exec touch $XDG_RUNTIME_DIR/users-own-binding-in-a-block\n"
                       "}\n"
                       "BindSym Ctrl+Mod1+Mod4+j exec touch $XDG_RUNTIME_DIR/users-own-binding-spelled-BindSym\n"
                       "include \"split/first.conf split/second.conf\"\n"
                       "include \"patterned/*.conf ~/home.conf\"\n"
                       "set $bind bindsym\n"
                       "$bind Ctrl+Mod1+Mod4+n exec touch $XDG_RUNTIME_DIR/users-own-binding-through-a-variable\n"
                       "include glued.conf\n"
                       "focus_follows_mouse yes\n"
                       "# the brace below opens no block\n"
                       "{\n"
                       "bindsym Ctrl+Mod1+Mod4+p exec touch $XDG_RUNTIME_DIR/users-own-binding-after-a-comment-and-a-brace\n"
                       "}\n"},
            {"config.d/50-user.conf",
             "bindsym Ctrl+Mod1+Mod4+g exec touch $XDG_RUNTIME_DIR/users-own-binding-in-an-included-file\n"},
            {"split/first.conf", "focus_wrapping no\n"},
            {"split/second.conf",
             "bindsym Ctrl+Mod1+Mod4+k exec touch $XDG_RUNTIME_DIR/users-own-binding-in-the-second-file-of-a-word\n"},
            {"patterned/first.conf", "focus_wrapping no\n"},
            {"home.conf", "bindsym Ctrl+Mod1+Mod4+l exec touch $XDG_RUNTIME_DIR/users-own-binding-in-the-home-folder\n"},
            {"glued.conf", "bindsym Ctrl+Mod1+Mod4+m exec touch $XDG_RUNTIME_DIR/users-own-binding-before-a-glued-brace{"},
        };
        sway_ = HeadlessCompositor::start(whyNot_, HeadlessCompositor::Kind::sway, files);
    }
    static void TearDownTestSuite() { sway_.reset(); }

    void SetUp() override {
        if (!sway_) GTEST_SKIP() << whyNot_;
        PortalBusTest::SetUp();
    }

    static std::unique_ptr<wayland::WaylandVirtualKeyboard> keyboard() {
        auto connection = std::make_shared<wayland::WaylandConnection>(sway_->socketPath().string());
        return std::make_unique<wayland::WaylandVirtualKeyboard>(connection);
    }

    // A command sent with sway's own client: whether sway carried it out.
    static bool swaymsg(const std::string& command) {
        platform::ProcessOptions options;
        options.executable = "swaymsg";
        options.arguments = {"-s", sway_->ipcSocket().string(), command};
        options.timeout = std::chrono::seconds(5);
        return platform::runProcess(options).succeeded();
    }

    static bool answered(const PortalHotkeys& hotkeys) {
        return pumpUntil([&] { return hotkeys.binding().state != Binding::State::pending; }, std::chrono::seconds(10));
    }

    // Whether sway holds a binding of ours on these keys, press or release: taking it away proves it was there;
    // it is put back as ours was.
    static bool holds(const std::string& keys, bool release) {
        const std::string flag = release ? "--release " : "";
        if (!swaymsg("unbindsym " + flag + keys)) return false;
        return swaymsg("bindsym " + flag + keys + " nop");
    }

    inline static std::unique_ptr<HeadlessCompositor> sway_;
    inline static std::string whyNot_;
};

// Bound in sway, heard on press and on release (so hold mode works), moved when the combination changes and
// taken away when the road goes.
TEST_F(SwayBindingsTest, KeysTypedIntoSwayPressAndReleaseTheBinding) {
    auto hotkeys = std::make_shared<PortalHotkeys>(sway_->ipcSocket().string(), PortalHotkeys::Service::sway);
    ASSERT_TRUE(hotkeys->isAvailable()) << hotkeys->unavailableReason();
    std::vector<bool> heard;
    const auto first = hotkeys->registerHotKey(swayKeyD, swayCtrlAltSuper, [&](bool released) { heard.push_back(released); });
    ASSERT_TRUE(answered(*hotkeys));
    ASSERT_EQ(hotkeys->binding().state, Binding::State::bound) << hotkeys->binding().reason;
    EXPECT_EQ(hotkeys->binding().triggers, std::vector<std::string>{"Ctrl+Alt+Super+D"});

    const auto keys = keyboard();
    ASSERT_TRUE(keys->isAvailable()) << keys->unavailableReason();
    ASSERT_TRUE(keys->postKeys({{KEY_LEFTCTRL, true}, {KEY_LEFTALT, true}, {KEY_LEFTMETA, true}, {KEY_D, true}}));
    ASSERT_TRUE(pumpUntil([&] { return heard.size() == 1; }, std::chrono::seconds(10))) << sway_->log();
    ASSERT_TRUE(keys->postKeys({{KEY_D, false}, {KEY_LEFTMETA, false}, {KEY_LEFTALT, false}, {KEY_LEFTCTRL, false}}));
    ASSERT_TRUE(pumpUntil([&] { return heard.size() == 2; }, std::chrono::seconds(10))) << sway_->log();
    EXPECT_EQ(heard, (std::vector<bool>{false, true}));
    // The modifiers let go before the key: still one release.
    ASSERT_TRUE(keys->postKeys({{KEY_LEFTCTRL, true}, {KEY_LEFTALT, true}, {KEY_LEFTMETA, true}, {KEY_D, true}}));
    ASSERT_TRUE(pumpUntil([&] { return heard.size() == 3; }, std::chrono::seconds(10))) << sway_->log();
    ASSERT_TRUE(keys->postKeys({{KEY_LEFTCTRL, false}, {KEY_LEFTMETA, false}, {KEY_LEFTALT, false}, {KEY_D, false}}));
    ASSERT_TRUE(pumpUntil([&] { return heard.size() == 4; }, std::chrono::seconds(10))) << sway_->log();
    EXPECT_EQ(heard, (std::vector<bool>{false, true, false, true}));

    // The combination changes: the new one is bound, the old one is sway's no more.
    hotkeys->unregisterHotKey(first.token);
    hotkeys->registerHotKey(swayKeyF, swayCtrlAltSuper, [&](bool released) { heard.push_back(released); });
    ASSERT_TRUE(answered(*hotkeys));
    ASSERT_EQ(hotkeys->binding().state, Binding::State::bound) << hotkeys->binding().reason;
    EXPECT_FALSE(holds("Ctrl+Mod1+Mod4+d", false));
    EXPECT_FALSE(holds("Ctrl+Mod1+Mod4+d", true));
    ASSERT_TRUE(keys->postKeys({{KEY_LEFTCTRL, true}, {KEY_LEFTALT, true}, {KEY_LEFTMETA, true}, {KEY_F, true},
                                {KEY_F, false}, {KEY_LEFTMETA, false}, {KEY_LEFTALT, false}, {KEY_LEFTCTRL, false}}));
    ASSERT_TRUE(pumpUntil([&] { return heard.size() == 6; }, std::chrono::seconds(10))) << sway_->log();

    // Quitting takes ours away: the keys are the user's again. (What sway holds is seen by taking it away.)
    EXPECT_TRUE(holds("Ctrl+Mod1+Mod4+f", true));
    hotkeys.reset();
    EXPECT_FALSE(holds("Ctrl+Mod1+Mod4+f", false));
    EXPECT_FALSE(holds("Ctrl+Mod1+Mod4+f", true));
}

// The user's own bindings wherever sway's configuration makes them: the hotkey is refused on each, saying why,
// so none is overwritten, and after the road has gone each still runs as the user made it.
TEST_F(SwayBindingsTest, TheUsersOwnBindingsWhereverSwayReadsThemAreNeitherOverwrittenNorRemoved) {
    struct Case {
        std::uint16_t keyCode;
        int key;
        const char* keys;
        const char* mark;
    };
    const Case cases[] = {
        {swayKeyG, KEY_G, "Ctrl+Mod1+Mod4+g", "users-own-binding-in-an-included-file"},
        {swayKeyH, KEY_H, "Ctrl+Mod1+Mod4+h", "users-own-binding-in-a-block"},
        {swayKeyJ, KEY_J, "Ctrl+Mod1+Mod4+j", "users-own-binding-spelled-BindSym"},
        {swayKeyK, KEY_K, "Ctrl+Mod1+Mod4+k", "users-own-binding-in-the-second-file-of-a-word"},
        {swayKeyL, KEY_L, "Ctrl+Mod1+Mod4+l", "users-own-binding-in-the-home-folder"},
        {swayKeyN, KEY_N, "Ctrl+Mod1+Mod4+n", "users-own-binding-through-a-variable"},
        {swayKeyM, KEY_M, "Ctrl+Mod1+Mod4+m", "users-own-binding-before-a-glued-brace{"},
        {swayKeyP, KEY_P, "Ctrl+Mod1+Mod4+p", "users-own-binding-after-a-comment-and-a-brace"},
    };
    {
        const auto hotkeys = std::make_shared<PortalHotkeys>(sway_->ipcSocket().string(), PortalHotkeys::Service::sway);
        ASSERT_TRUE(hotkeys->isAvailable()) << hotkeys->unavailableReason();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.mark);
            const auto registration = hotkeys->registerHotKey(c.keyCode, swayCtrlAltSuper, [](bool) {});
            ASSERT_TRUE(answered(*hotkeys));
            EXPECT_EQ(hotkeys->binding().state, Binding::State::denied);
            EXPECT_EQ(hotkeys->binding().reason, "sway's configuration binds " + std::string(c.keys) + " already");
            hotkeys->unregisterHotKey(registration.token);
        }
    }
    const auto keys = keyboard();
    ASSERT_TRUE(keys->isAvailable()) << keys->unavailableReason();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mark);
        ASSERT_TRUE(keys->postKeys({{KEY_LEFTCTRL, true}, {KEY_LEFTALT, true}, {KEY_LEFTMETA, true}, {c.key, true},
                                    {c.key, false}, {KEY_LEFTMETA, false}, {KEY_LEFTALT, false}, {KEY_LEFTCTRL, false}}));
        EXPECT_TRUE(pumpUntil([&] { return std::filesystem::exists(sway_->runtimeDirectory() / c.mark); },
                              std::chrono::seconds(10)))
            << sway_->log();
    }
}

TEST_F(SwayBindingsTest, WithoutSwayTheRoadIsClosedAndSaysWhy) {
    const auto notSway = std::make_shared<PortalHotkeys>("", PortalHotkeys::Service::sway);
    EXPECT_FALSE(notSway->isAvailable());
    EXPECT_NE(notSway->unavailableReason().find("SWAYSOCK"), std::string::npos);
    const auto gone = std::make_shared<PortalHotkeys>((sway_->runtimeDirectory() / "nothing.sock").string(),
                                                      PortalHotkeys::Service::sway);
    EXPECT_FALSE(gone->isAvailable());
    EXPECT_NE(gone->unavailableReason().find("cannot reach sway"), std::string::npos) << gone->unavailableReason();
}

// A sway that takes no more connections (hung, the queue of its socket full) costs the probe its short time
// only, and the road says why: the first road choice waits for the probe on the main thread.
TEST_F(SwayBindingsTest, ASwayThatTakesNoMoreConnectionsCostsTheProbeItsShortTimeOnly) {
    sway_->freeze(true);
    const std::shared_ptr<void> thaw(nullptr, [](void*) { sway_->freeze(false); });  // for the next tests
    const std::string path = sway_->ipcSocket().string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    std::vector<int> queued;  // until sway's queue is full
    for (bool full = false; !full && queued.size() < 256;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        full = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0;
        if (full) ::close(fd);
        else queued.push_back(fd);
    }
    auto reason = std::make_shared<std::string>();  // kept by a probe that does not come back
    const bool returned = testsupport::finishesWithin(std::chrono::seconds(20), [path, reason] {
        const PortalHotkeys hotkeys(path, PortalHotkeys::Service::sway);
        *reason = hotkeys.isAvailable() ? "open" : hotkeys.unavailableReason();
    });
    for (int fd : queued) ::close(fd);
    ASSERT_LT(queued.size(), 256u) << "sway's queue never filled";
    ASSERT_TRUE(returned) << "the probe waits on sway's socket for good";
    EXPECT_NE(reason->find("does not take connections"), std::string::npos) << *reason;
}

// The keys go into a sway command as written: only keysym names, never text that would change the command.
TEST(SwayBindingsText, KeysAndBindingEventsAreReadAsSwayWritesThem) {
    EXPECT_EQ(SwayBindings::swayKeys(swayKeyD, swayCtrlAltSuper), "Ctrl+Mod1+Mod4+d");
    EXPECT_EQ(SwayBindings::swayKeys(swayKeyD, HotKeyModifier::shift), "Shift+d");
    EXPECT_EQ(SwayBindings::swayKeys(0xffff, 0), std::nullopt);

    const std::string event =
        R"({"change": "run", "binding": {"command": "nop quendel-hotkey 1 release", "event_state_mask": ["Ctrl"],)"
        R"( "input_code": 0, "symbol": "d", "input_type": "keyboard"}})";
    EXPECT_EQ(SwayBindings::runIn(event), (SwayBindings::Run{1, true}));
    struct Case {
        const char* payload;
        std::optional<SwayBindings::Run> run;
    };
    const Case cases[] = {
        {R"({"change":"run","binding":{"command":"nop quendel-hotkey 0 press"}})", SwayBindings::Run{0, false}},
        {R"({"change":"run","binding":{"command":"exec foot"}})", std::nullopt},
        {R"({"change":"run","binding":{"command":"nop quendel-hotkey x press"}})", std::nullopt},
        {R"({"change":"run","binding":{"command":"nop quendel-hotkey 99999999999 press"}})", std::nullopt},
        {R"({"change":"run","binding":{"command":"nop quendel-hotkey 0 pressed"}})", std::nullopt},
        {R"({"change":"other","binding":{"command":"nop quendel-hotkey 0 press"}})", std::nullopt},
        {R"([1, 2])", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(SwayBindings::runIn(c.payload), c.run) << c.payload;
    // The user's own bindings, in the spellings sway takes: ours would overwrite them, so they are left alone.
    const std::string config = "set $mod Mod4\nset $modifier Shift\n"
                               "bindsym $mod+Return exec foot\n"
                               "bindsym --to-code Control+Alt+$mod+d exec dictate\n"
                               "  bindsym --release $modifier+F9 exec other\n";
    EXPECT_TRUE(readBinds(config, "Ctrl+Mod1+Mod4+d"));
    EXPECT_TRUE(readBinds(config, "Shift+F9"));
    EXPECT_TRUE(readBinds(config, "Mod4+Return"));
    EXPECT_FALSE(readBinds(config, "Ctrl+Mod1+Mod4+f"));
    EXPECT_FALSE(readBinds(config, "Mod4+d"));
    EXPECT_FALSE(readBinds("", "Mod4+d"));
    // Variables as sway reads them: from their `set` on, a later one replacing an earlier, a value made of
    // others.
    struct ConfigCase {
        const char* config;
        bool binds;
    };
    const ConfigCase configCases[] = {
        {"bindsym Ctrl+Mod1+$mod+d exec one\nset $mod Mod4\n", false},
        {"set $mod Mod4\nbindsym Ctrl+Mod1+$mod+d exec one\nset $mod Mod1\n", true},
        {"set $mod Mod1\nbindsym Ctrl+Mod1+$mod+d exec one\nset $mod Mod4\n", false},
        {"set $mod Mod4\nset $hyper Ctrl+Mod1+$mod\nbindsym $hyper+d exec one\n", true},
    };
    for (const ConfigCase& c : configCases)
        EXPECT_EQ(readBinds(c.config, "Ctrl+Mod1+Mod4+d"), c.binds) << c.config;
    testsupport::runMutations({"sway binding event", 3, 300}, event, [](const std::string& bytes) { SwayBindings::runIn(bytes); });
    testsupport::runMutations({"sway configuration", 4, 300}, config, [](const std::string& text) {
        SwayBindings::bindsInConfig(text, "Ctrl+Mod1+Mod4+d");
    });
}

// A configuration of many variables and bindings is read in time in proportion to it, not to their product:
// the binding is looked for on the road's thread, before each binding of the hotkeys.
TEST(SwayBindingsText, AConfigurationOfManyVariablesAndBindingsIsReadInOnePass) {
    std::string config;
    constexpr int count = 128000;
    for (int i = 0; i < count; ++i) config += "set $mod" + std::to_string(i) + " Mod" + std::to_string(1 + i % 5) + "\n";
    for (int i = 0; i < count; ++i)
        config += "bindsym $mod" + std::to_string(i) + "+F" + std::to_string(i % 12 + 1) + " exec x\n";
    config += "bindsym --release Control+$mod0+$mod3+d exec dictate\n";
    auto binds = std::make_shared<std::optional<bool>>();  // kept by a reading that does not come back
    ASSERT_TRUE(testsupport::finishesWithin(std::chrono::seconds(30), [config, binds] {
        *binds = readBinds(config, "Ctrl+Mod1+Mod4+d");
    }));
    EXPECT_EQ(*binds, true);
}

// Many variables of as many name lengths: the configuration is still read in time in proportion to it, each `$`
// looked up once, not once per length.
TEST(SwayBindingsText, VariablesOfManyNameLengthsAreLookedUpOncePerSign) {
    std::string config;
    constexpr std::size_t lengths = 4000;
    for (std::size_t length = 1; length <= lengths; ++length) config += "set $" + std::string(length, 'v') + " Mod4\n";
    std::string signs;
    while (signs.size() < lengths) signs += "$w";
    for (int line = 0; line < 300; ++line) config += "bindsym " + signs + "+d exec x\n";
    config += "bindsym Ctrl+Mod1+$" + std::string(lengths, 'v') + "+d exec dictate\n";
    auto binds = std::make_shared<std::optional<bool>>();  // kept by a reading that does not come back
    ASSERT_TRUE(testsupport::finishesWithin(std::chrono::seconds(4), [config, binds] {
        *binds = readBinds(config, "Ctrl+Mod1+Mod4+d");
    }));
    EXPECT_EQ(*binds, true);
}
