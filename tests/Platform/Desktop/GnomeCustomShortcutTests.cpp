// GNOME's custom keyboard shortcuts through its own settings tool (gsettings, on its key-file store in the test's
// folder, with GNOME's schemas as Debian installs them).

#include "Platform/Desktop/Gnome/GVariantText.hpp"
#include "Platform/Desktop/Gnome/GnomeCustomShortcut.hpp"
#include "Platform/Desktop/KeyCodes.hpp"
#include "Platform/System/Process.hpp"

#include "support/HeadlessDesktop.hpp"
#include "support/Mutations.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace platform::desktop::gnome {
void PrintTo(const GnomeCustomShortcut::Entry& entry, std::ostream* out) {
    *out << ::testing::PrintToString(entry.name) << ", " << ::testing::PrintToString(entry.command) << ", "
         << ::testing::PrintToString(entry.binding);
}
}  // namespace platform::desktop::gnome

using platform::desktop::gnome::GnomeCustomShortcut;
using platform::desktop::gnome::GVariantText;
namespace HotKeyModifier = platform::desktop::HotKeyModifier;

namespace {

constexpr char listSchema[] = "org.gnome.settings-daemon.plugins.media-keys";
// A custom shortcut of the user's own, which every change of ours keeps.
constexpr char theirs[] = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";

class GnomeCustomShortcutTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!platform::findExecutable("gsettings")) GTEST_SKIP() << "gsettings is not installed";
        if (!gsettings({"list-keys", listSchema})) GTEST_SKIP() << "GNOME's media-keys schema is not installed";
    }

    // Runs gsettings on the test's store: its output, or nothing when it failed.
    std::optional<std::string> gsettings(std::vector<std::string> arguments) {
        platform::ProcessOptions options;
        options.executable = "gsettings";
        options.arguments = std::move(arguments);
        options.timeout = std::chrono::seconds(10);
        const auto result = platform::runProcess(options);
        if (!result.succeeded()) return std::nullopt;
        return result.standardOutput;
    }

    testsupport::TemporaryFolder folder;
    testsupport::ScopedEnvironment backend{"GSETTINGS_BACKEND", "keyfile"};
    testsupport::ScopedEnvironment config{"XDG_CONFIG_HOME", folder.path().string()};
};

TEST_F(GnomeCustomShortcutTest, OursJoinsTheUsersOwnShortcutsAndIsListedAsTheDesktopHoldsIt) {
    // A shortcut of the user's own is there already and stays.
    ASSERT_TRUE(gsettings({"set", listSchema, "custom-keybindings", std::string("['") + theirs + "']"}));
    EXPECT_FALSE(GnomeCustomShortcut::listed());

    const GnomeCustomShortcut::Entry entry{"Quendel: dictate", "'/opt/my apps/quendel' --toggle-dictation",
                                           "<Control><Alt><Super>d"};
    ASSERT_EQ(GnomeCustomShortcut::install(entry), std::nullopt);
    EXPECT_EQ(GnomeCustomShortcut::listed(), entry);
    // Set up again with other keys: changed in place, listed once.
    auto changed = entry;
    changed.binding = "<Super>F9";
    ASSERT_EQ(GnomeCustomShortcut::install(changed), std::nullopt);
    EXPECT_EQ(GnomeCustomShortcut::listed(), changed);
    EXPECT_EQ(gsettings({"get", listSchema, "custom-keybindings"}),
              std::string("['") + theirs + "', '" + GnomeCustomShortcut::settingsPath + "']\n");

    // The user removed it in GNOME's settings: no longer listed, so no longer bound.
    ASSERT_TRUE(gsettings({"set", listSchema, "custom-keybindings", std::string("['") + theirs + "']"}));
    EXPECT_FALSE(GnomeCustomShortcut::listed());
}

TEST_F(GnomeCustomShortcutTest, OnlyAGnomeSessionOffersTheRoad) {
    EXPECT_EQ(GnomeCustomShortcut::unavailableReason("GNOME"), std::nullopt);
    EXPECT_EQ(GnomeCustomShortcut::unavailableReason("ubuntu:GNOME"), std::nullopt);
    for (const char* other : {"KDE", "sway", "", "GNOME-Flashback-x"})
        EXPECT_NE(GnomeCustomShortcut::unavailableReason(other), std::nullopt) << other;
}

// GLib escapes what it prints (\n, \t, \\, \', \u0001): every value comes back through GNOME's own settings tool
// exactly as it was written. A value no GVariant string can hold is refused before anything is written.
TEST_F(GnomeCustomShortcutTest, ValuesComeBackExactlyAsTheyWereWritten) {
    ASSERT_TRUE(gsettings({"set", listSchema, "custom-keybindings", std::string("['") + theirs + "']"}));
    const std::vector<std::string> names = {"line\nbreak\ttab back\\slash \\n is no break 100% \\u0041 end\\",
                                            "it's Привет 😀", "\"both\" 'quotes'", "\a\b\f\r\v\x01\x7f\xc2\x85"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const GnomeCustomShortcut::Entry entry{name, "'/opt/it'\\''s/quendel' --toggle-dictation", "<Super>F9"};
        ASSERT_EQ(GnomeCustomShortcut::install(entry), std::nullopt);
        EXPECT_EQ(GnomeCustomShortcut::listed(), entry);
    }
    const auto before = gsettings({"get", listSchema, "custom-keybindings"});
    for (const std::string& command : {std::string("/opt/\xff/quendel --toggle-dictation"), std::string("a\0b", 3)}) {
        const auto problem = GnomeCustomShortcut::install({"Quendel: dictate", command, "<Super>F9"});
        ASSERT_NE(problem, std::nullopt);
        EXPECT_NE(problem->find("command"), std::string::npos) << *problem;
    }
    EXPECT_EQ(gsettings({"get", listSchema, "custom-keybindings"}), before);
    EXPECT_EQ(GnomeCustomShortcut::listed()->name, names.back());
}

// The text gsettings prints, read as GLib's parser reads it; anything else is no answer.
TEST(GVariantTextReading, ReadsWhatGLibPrintsAndNothingElse) {
    using Strings = std::vector<std::string>;
    const std::vector<std::pair<std::string, std::optional<Strings>>> arrays = {
        {"@as []\n", Strings{}},
        {"[]", Strings{}},
        {"['/a/', '/b/']\n", Strings{"/a/", "/b/"}},
        {"  [ \"it's\" ,'x' ]  \n", Strings{"it's", "x"}},
        {R"(['\u00e9\U0001F600', 'a\
b', '\q\'\\'])", Strings{"é😀", "ab", "q'\\"}},
        {"", std::nullopt},
        {"garbage\n", std::nullopt},
        {"No such schema “org.gnome.settings-daemon.plugins.media-keys”\n", std::nullopt},
        {"['/a/'", std::nullopt},
        {"['/a/',]", std::nullopt},
        {"['/a/' '/b/']", std::nullopt},
        {"['/a/'] ['/b/']", std::nullopt},
        {"[1]", std::nullopt},
        {"'/a/'", std::nullopt},
        {"@as ['unclosed]", std::nullopt},
        {R"(['\u12'])", std::nullopt},
        {R"(['\u0000'])", std::nullopt},
        {R"(['\ud800'])", std::nullopt},
        {R"(['\U00110000'])", std::nullopt},
        {"['\xff']", std::nullopt},
        {std::string("['a\0b']", 7), std::nullopt},
    };
    for (const auto& [text, expected] : arrays) EXPECT_EQ(GVariantText::readStringArray(text), expected) << text;

    const std::vector<std::pair<std::string, std::optional<std::string>>> strings = {
        {"'Quendel: dictate'\n", "Quendel: dictate"},
        {"\"it's\"", "it's"},
        {R"('a\nb\tc\\d\"e\x')", "a\nb\tc\\d\"ex"},
        {"'\\a\\b\\f\\r\\v\\u0001'", "\a\b\f\r\v\x01"},
        {"'a' 'b'", std::nullopt},
        {"['a']", std::nullopt},
        {"'a", std::nullopt},
        {"'a\\", std::nullopt},
        {"a", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : strings) EXPECT_EQ(GVariantText::readString(text), expected) << text;

    // Written as GLib prints: the quote that spares escaping, controls by their letters or codes.
    EXPECT_EQ(GVariantText::string("it's"), "\"it's\"");
    EXPECT_EQ(GVariantText::string("a\nb\\'\"\x01"), "\"a\\nb\\\\'\\\"\\u0001\"");
    EXPECT_EQ(GVariantText::stringArray({}), "@as []");
    EXPECT_EQ(GVariantText::stringArray({"/a/", "b'"}), "['/a/', \"b'\"]");
}

// Damaged answers: read or refused, never a crash or a hang; whatever is read is written back unchanged.
TEST(GVariantTextReading, DamagedTextIsReadOrRefusedAndWhatIsReadWritesBackTheSame) {
    const std::string original =
        "['/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/', \"it's \\u00e9\\n\", "
        "'tab\\there \\\\ \\U0001F600']\n";
    int read = 0;
    int refused = 0;
    testsupport::runMutations({"gsettings list of strings", 74, 400}, original, [&](const std::string& text) {
        const auto strings = GVariantText::readStringArray(text);
        const auto single = GVariantText::readString(text);
        if (single) {
            EXPECT_EQ(GVariantText::readString(*GVariantText::string(*single)), single);
        }
        if (!strings) {
            ++refused;
            return;
        }
        ++read;
        const auto written = GVariantText::stringArray(*strings);
        ASSERT_TRUE(written) << text;
        EXPECT_EQ(GVariantText::readStringArray(*written), strings) << text;
    });
    EXPECT_GT(read, 0);
    EXPECT_GT(refused, 0);
}

// gsettings that hangs, floods, or answers with damaged or foreign text (a small script in its place on PATH,
// handing the other calls to the real tool): the user's own shortcuts are never written over, and every call
// ends in bounded time.
class MisbehavingGsettingsTest : public GnomeCustomShortcutTest {
protected:
    void SetUp() override {
        GnomeCustomShortcutTest::SetUp();
        if (IsSkipped()) return;
        real = platform::findExecutable("gsettings")->string();
        ASSERT_TRUE(gsettings({"set", listSchema, "custom-keybindings", std::string("['") + theirs + "']"}));
        std::filesystem::create_directories(folder.path() / "bin");
        path.emplace("PATH", (folder.path() / "bin").string() + ":" + std::getenv("PATH"));
    }

    // gsettings as a script: `listAnswer` answers the reading of the list of custom shortcuts, `otherwise` every
    // other call.
    void behave(const std::string& listAnswer, const std::string& otherwise = "") {
        const auto script = folder.path() / "bin" / "gsettings";
        std::ofstream(script) << "#!/bin/sh\n"
                              << "if [ \"$1\" = get ] && [ \"$3\" = custom-keybindings ]; then\n"
                              << listAnswer << "\nfi\n"
                              << (otherwise.empty() ? "exec '" + real + "' \"$@\"" : otherwise) << "\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    // The answer to the reading of the list, from a file.
    void answerList(const std::string& text) {
        std::ofstream(folder.path() / "answer", std::ios::binary) << text;
        behave("cat '" + (folder.path() / "answer").string() + "'; exit 0");
    }
    std::optional<std::string> theirList() {
        platform::ProcessOptions options;
        options.executable = real;
        options.arguments = {"get", listSchema, "custom-keybindings"};
        options.timeout = std::chrono::seconds(10);
        const auto result = platform::runProcess(options);
        if (!result.succeeded()) return std::nullopt;
        return result.standardOutput;
    }

    std::string real;
    std::optional<testsupport::ScopedEnvironment> path;
    const GnomeCustomShortcut::Entry ours{"Quendel: dictate", "/usr/bin/quendel --toggle-dictation", "<Super>F9"};
};

TEST_F(MisbehavingGsettingsTest, AnAnswerThatIsNoListNeverWritesOverTheUsersShortcuts) {
    const std::string theirsOnly = std::string("['") + theirs + "']\n";
    std::string oversized = "['" + std::string(GnomeCustomShortcut::settingsPath) + "'";
    while (oversized.size() < (1u << 20)) oversized += ", '/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/x/'";
    oversized += "]\n";
    for (const std::string& answer : {std::string(""), std::string("garbage\n"), std::string("['/a/'\n"),
                                      std::string("No such key “custom-keybindings”\n"), oversized}) {
        SCOPED_TRACE(answer.substr(0, 60));
        answerList(answer);
        const auto problem = GnomeCustomShortcut::install(ours);
        ASSERT_NE(problem, std::nullopt);
        EXPECT_NE(problem->find("Reading GNOME's custom shortcuts"), std::string::npos) << *problem;
        EXPECT_EQ(theirList(), theirsOnly);
        EXPECT_EQ(GnomeCustomShortcut::listed(), std::nullopt);
    }
    // An answer without end is cut off at the bound, at once.
    behave("exec yes \"'/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/x/',\"");
    const auto started = std::chrono::steady_clock::now();
    const auto problem = GnomeCustomShortcut::install(ours);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    ASSERT_NE(problem, std::nullopt);
    EXPECT_NE(problem->find("more than"), std::string::npos) << *problem;
    EXPECT_EQ(theirList(), theirsOnly);

    // Damaged copies of a real answer: read as some list (ours is then added to it) or refused with the user's
    // list as it was.
    const std::string answer = std::string("['") + theirs + "', '/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom1/']\n";
    testsupport::runMutations({"gsettings answer", 7, 16}, answer, [&](const std::string& damaged) {
        ASSERT_TRUE(gsettings({"set", listSchema, "custom-keybindings", theirsOnly}));
        answerList(damaged);
        const auto read = GVariantText::readStringArray(damaged);
        const auto problem = GnomeCustomShortcut::install(ours);
        EXPECT_EQ(problem.has_value(), !read) << damaged;
        if (problem) {
            EXPECT_EQ(theirList(), theirsOnly) << damaged;
        }
    });
}

// A gsettings that answers the list and then no more: the reading waits for it a bounded time in all, not that
// time for each of its calls.
TEST_F(MisbehavingGsettingsTest, AHangingGsettingsIsWaitedForABoundedTimeInAll) {
    ASSERT_EQ(GnomeCustomShortcut::install(ours), std::nullopt);
    behave("exec '" + real + "' \"$@\"", "exec sleep 60");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(GnomeCustomShortcut::listed(), std::nullopt);
    // Five seconds for all, and the half second a stopped call is given to end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));
}

// Keys pressed in a GNOME session through mutter's own remote desktop interface, as a remote desktop client
// would press them.
class MutterKeyboard {
public:
    explicit MutterKeyboard(const std::string& busAddress)
        : bus_(QDBusConnection::connectToBus(QString::fromStdString(busAddress), QStringLiteral("mutter-keyboard"))) {
        const QDBusMessage created = call(QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                                          QStringLiteral("org.gnome.Mutter.RemoteDesktop"), QStringLiteral("CreateSession"), {});
        if (created.type() != QDBusMessage::ReplyMessage || created.arguments().isEmpty()) return;
        session_ = created.arguments().front().value<QDBusObjectPath>().path();
        if (call(session_, sessionInterface(), QStringLiteral("Start"), {}).type() != QDBusMessage::ReplyMessage)
            session_.clear();
    }
    ~MutterKeyboard() {
        if (!session_.isEmpty()) call(session_, sessionInterface(), QStringLiteral("Stop"), {});
        QDBusConnection::disconnectFromBus(QStringLiteral("mutter-keyboard"));
    }

    bool isStarted() const { return !session_.isEmpty(); }
    // Presses the keys (X keysyms) in turn and lets them go in the opposite order.
    void press(const std::vector<unsigned>& keysyms) {
        for (const unsigned keysym : keysyms) key(keysym, true);
        for (auto keysym = keysyms.rbegin(); keysym != keysyms.rend(); ++keysym) key(*keysym, false);
    }

private:
    static QString sessionInterface() { return QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"); }
    QDBusMessage call(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments) {
        auto message = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), path, interface, method);
        message.setArguments(arguments);
        return bus_.call(message, QDBus::Block, 10000);
    }
    void key(unsigned keysym, bool pressed) {
        call(session_, sessionInterface(), QStringLiteral("NotifyKeyboardKeysym"), {QVariant::fromValue(keysym), pressed});
    }

    QDBusConnection bus_;
    QString session_;
};

// GNOME as users have it runs our command: gnome-shell hears the keys and its media-keys service runs what our
// custom shortcut holds, through GLib. The program is found and told to toggle wherever it is installed: a path
// with a % (the service doubles each before GLib reads its % codes), spaces, quotes, a backslash, a line break.
TEST(GnomeShellCustomShortcut, TheShortcutRunsTheProgramWhereverItIsInstalled) {
    std::string whyNot;
    const auto gnome = testsupport::HeadlessDesktop::start(testsupport::HeadlessDesktop::Kind::gnomeShell, whyNot);
    if (!gnome) GTEST_SKIP() << whyNot;
    testsupport::ScopedEnvironment backend{"GSETTINGS_BACKEND", "keyfile"};
    testsupport::ScopedEnvironment config{"XDG_CONFIG_HOME", gnome->clientEnvironment().at("XDG_CONFIG_HOME")};
    MutterKeyboard keyboard(gnome->busAddress());
    ASSERT_TRUE(keyboard.isStarted()) << gnome->log();
    constexpr unsigned controlKey = 0xffe3, altKey = 0xffe9, superKey = 0xffeb;

    testsupport::TemporaryFolder folder;
    const std::vector<std::string> places = {"100%/my apps", "a\nb", "it's \"x\" \\ $HOME `id` #;", "%f%u%c%k%%",
                                             "Привет"};
    for (std::size_t i = 0; i < places.size(); ++i) {
        SCOPED_TRACE(places[i]);
        const auto program = folder.path() / places[i] / "quendel";
        std::filesystem::create_directories(program.parent_path());
        const auto ran = folder.path() / ("ran" + std::to_string(i));
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << ran.string() << ".part' && mv '"
                               << ran.string() << ".part' '" << ran.string() << "'\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        ASSERT_EQ(GnomeCustomShortcut::install({"Quendel: dictate", GnomeCustomShortcut::toggleCommand(program.string()),
                                                "<Control><Alt><Super>d"}),
                  std::nullopt);
        // GNOME takes a changed shortcut up in its own time: the keys are pressed until the program ran.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(ran) && std::chrono::steady_clock::now() < deadline) {
            keyboard.press({controlKey, altKey, superKey, 'd'});
            for (int wait = 0; wait < 25 && !std::filesystem::exists(ran); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::stringstream arguments;
        arguments << std::ifstream(ran).rdbuf();
        EXPECT_EQ(arguments.str(), program.string() + "\n--toggle-dictation\n") << gnome->log();
    }
}

TEST(GnomeCustomShortcutText, CombinationsAndCommandsAreWrittenAsGnomeReadsThem) {
    EXPECT_EQ(GnomeCustomShortcut::accelerator(2, HotKeyModifier::control | HotKeyModifier::option | HotKeyModifier::command),
              "<Control><Alt><Super>d");
    EXPECT_EQ(GnomeCustomShortcut::accelerator(2, HotKeyModifier::shift), "<Shift>d");
    EXPECT_EQ(GnomeCustomShortcut::accelerator(0xffff, 0), std::nullopt);
    EXPECT_EQ(GnomeCustomShortcut::describe("<Control><Alt><Super>d"), "Ctrl+Alt+Super+D");
    EXPECT_EQ(GnomeCustomShortcut::describe("<Primary><Shift>F9"), "Ctrl+Shift+F9");
    EXPECT_EQ(GnomeCustomShortcut::describe("<Super"), "<Super");
    EXPECT_EQ(GnomeCustomShortcut::toggleCommand("/usr/bin/quendel"), "/usr/bin/quendel --toggle-dictation");
    EXPECT_EQ(GnomeCustomShortcut::toggleCommand("/opt/my apps/quendel"), "'/opt/my apps/quendel' --toggle-dictation");
    EXPECT_EQ(GnomeCustomShortcut::toggleCommand("/opt/it's/quendel"), "'/opt/it'\\''s/quendel' --toggle-dictation");
    EXPECT_EQ(GnomeCustomShortcut::toggleCommand("/opt/100%/quendel"), "/opt/100%/quendel --toggle-dictation");
    EXPECT_EQ(GnomeCustomShortcut::toggleCommand("/opt/a\nb/quendel"), "'/opt/a\nb/quendel' --toggle-dictation");
}

}  // namespace
