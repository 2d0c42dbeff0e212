// sway's configuration read as sway reads it (the main file, the files it includes, blocks, continued lines,
// variables, any case), from files laid out in a temporary folder as a user lays them out; and what it reads when
// it cannot be read whole. The same configurations in a real sway are in SwayBindingsTests.

#include "Platform/Desktop/Sway/SwayBindings.hpp"
#include "Platform/Desktop/Sway/SwayConfigReader.hpp"

#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using namespace platform::desktop::sway;

namespace {

namespace fs = std::filesystem;

const std::string dictateKeys = "Ctrl+Mod1+Mod4+d";

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A user's sway folder: the main file's text (as sway answers it) and the files beside it.
struct SwayFolderLayout {
    testsupport::TemporaryFolder folder;
    fs::path home = folder / "home";
    fs::path swayFolder = home / ".config/sway";

    SwayConfigSource source() const {
        return {swayFolder / "config", std::map<std::string, std::string>{{"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / ".config").string()}}};
    }
};

}  // namespace

// Where a binding may stand and still be sway's: each configuration binds Ctrl+Alt+Super+D, or does not, once
// read whole.
TEST(SwayConfigReader, ReadsTheIncludedFilesBlocksAndSpellingsSwayReads) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;  // by path in the sway folder; "config" is the main one
        bool binds;
    };
    const std::string binding = "bindsym Ctrl+Mod1+Mod4+d exec dictate\n";
    const Case cases[] = {
        {"an included file, by a pattern relative to the main file", {{"config", "include config.d/*\n"}, {"config.d/50-keys", binding}}, true},
        {"the home folder and sway's environment", {{"config", "include ~/.config/sway/a\ninclude $HOME/.config/sway/b\ninclude ${XDG_CONFIG_HOME}/sway/c\n"}, {"c", binding}}, true},
        {"a variable of sway's in the path", {{"config", "set $keys config.d\ninclude $keys/*.conf\n"}, {"config.d/keys.conf", binding}}, true},
        {"a file included by an included one, relative to it", {{"config", "include one/first\n"}, {"one/first", "include ../two/second\n"}, {"two/second", binding}}, true},
        {"a variable set in an included file", {{"config", "include vars\nbindsym Ctrl+Mod1+$mod+d exec x\n"}, {"vars", "set $mod Mod4\n"}}, true},
        {"a block", {{"config", "bindsym --to-code {\n    Ctrl+Mod1+Mod4+d exec x\n}\n"}}, true},
        {"a block whose brace is on the next line", {{"config", "bindsym\n \t\n{\n  Ctrl+Mod1+Mod4+d exec x\n}\n"}}, true},
        {"a block of a mode", {{"config", "mode \"a mode\" {\n  bindsym {\n    Ctrl+Mod1+Mod4+d exec x\n  }\n}\n"}}, true},
        {"commands in capitals", {{"config", "INCLUDE keys\n"}, {"keys", "SET $Mod Mod4\nBindSym Ctrl+Mod1+$Mod+d exec x\n"}}, true},
        {"a continued line", {{"config", "bindsym \\\n    Ctrl+Mod1+Mod4+d exec x\n"}}, true},
        {"a file included twice, and itself", {{"config", "include keys\ninclude keys\n"}, {"keys", "include keys\ninclude config\n" + binding}}, true},
        {"a block closed before", {{"config", "bindsym {\n  Ctrl+Mod1+Mod4+f exec x\n}\nexec Ctrl+Mod1+Mod4+d\n"}}, false},
        {"a comment", {{"config", "# " + binding + "  # include keys\n"}, {"keys", binding}}, false},
        {"a missing file, a pattern of nothing, a folder", {{"config", "include missing\ninclude none/*\ninclude config.d\n"}, {"config.d/keys", binding}}, false},
        {"an include of two arguments", {{"config", "include keys other\n"}, {"keys", binding}}, false},
        {"a quoted include", {{"config", "include \"keys\"\n"}, {"keys", binding}}, true},
        {"an include's word of two files", {{"config", "include \"none.conf\tkeys.conf\"\n"}, {"keys.conf", binding}}, true},
        {"an include's word of a pattern and a file of the home folder",
         {{"config", "include 'config.d/*.conf ~/keys.conf'\n"}, {"config.d/a.conf", ""}, {"../../keys.conf", binding}}, true},
        {"the command in a variable, with a flag",
         {{"config", "set $bind bindsym --to-code\n$bind Ctrl+Mod1+Mod4+d exec x\n"}}, true},
        {"include and set in variables",
         {{"config", "set $i include\nset $s set\n$i keys\n"}, {"keys", "$s $mod Mod4\nbindsym Ctrl+Mod1+$mod+d exec x\n"}}, true},
        {"the name a set sets in a variable, its value replaced",
         {{"config", "set $mod Mod1\nset $s set $hyper\n$s Ctrl+$mod\nset $mod Mod4\nbindsym $hyper+Mod4+d exec x\n"}}, true},
        {"a brace glued to a file's last word",
         {{"config", "include keys\n"}, {"keys", "bindsym Ctrl+Mod1+Mod4+d exec touch x{"}}, true},
        {"a brace glued to a line's last word",
         {{"config", "bindsym Ctrl+Mod1+Mod4+f exec x{\nbindsym Ctrl+Mod1+Mod4+d exec y\n}\n"}}, true},
        {"a comment between a command and a brace line",
         {{"config", "focus_follows_mouse yes\n# keys\n{\nbindsym Ctrl+Mod1+Mod4+d exec x\n}\n"}}, true},
        {"a comment between bindsym and a brace line", {{"config", "bindsym\n# keys\n{\n  Ctrl+Mod1+Mod4+d exec x\n}\n"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SwayFolderLayout layout;
        for (const auto& [name, text] : c.files) writeFile(layout.swayFolder / name, text);
        const auto reading = SwayConfigReader::read(c.files.at("config"), layout.source());
        EXPECT_EQ(reading.unreadable, "");
        EXPECT_EQ(SwayBindings::bindsInConfig(reading.commands, dictateKeys), c.binds) << reading.commands;
    }
}

// Each line as sway 1.7 logs it "After replacement": a `$` after one backslash or a doubled one starts no name.
TEST(SwayConfigReader, DollarsAreReplacedAsSwayReplacesThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"bindsym Ctrl+Mod1+$$mod+d exec x", "bindsym Ctrl+Mod1+$mod+d exec x"},
        {"bindsym Ctrl+Mod1+\\$mod+d exec x", "bindsym Ctrl+Mod1+\\$mod+d exec x"},
        {"bindsym Ctrl+Mod1+\\\\$mod+e exec y", "bindsym Ctrl+Mod1+\\\\Mod4+e exec y"},
        {"bindsym Ctrl+Mod1+$$$mod+g exec z", "bindsym Ctrl+Mod1+$Mod4+g exec z"},
        {"set $b $$mod and $mod", "set $b $mod and Mod4"},
    };
    for (const auto& [line, replaced] : cases) {
        SCOPED_TRACE(line);
        const SwayFolderLayout layout;
        const auto reading = SwayConfigReader::read("set $mod Mod4\n" + std::string(line) + "\n", layout.source());
        EXPECT_EQ(reading.unreadable, "");
        EXPECT_EQ(reading.commands, "set $mod Mod4\n" + std::string(replaced) + "\n");
    }
}

// What cannot be read whole is said, never guessed: a command in a path, what sway sets itself, a file that is
// not one, too much, too deep, a relative path or a home folder nobody can tell.
TEST(SwayConfigReader, SaysWhatCannotBeReadWhole) {
    struct Case {
        const char* name;
        std::string main;
        const char* why;
        SwayConfigReader::Limits limits = {};
    };
    const SwayConfigReader::Limits small{64, 4, 3, 8};
    std::string nineIncludes;
    for (int i = 0; i < 9; ++i) nineIncludes += "include a\n";
    const Case cases[] = {
        {"a command", "include ~/.config/sway/$(hostname)\n", "shell syntax"},
        {"a command in backquotes", "include `hostname`\n", "shell syntax"},
        {"a variable sway sets itself", "include $WAYLAND_DISPLAY.conf\n", "sway sets itself"},
        {"a value the shell would split", "include $SPACED/keys\n", "split or match"},
        {"a pipe", "include fifo\n", "is not a file"},
        {"text beyond the limit", std::string(65, '#') + "\n", "larger than 64 bytes", small},
        {"an included file beyond the limit", "include big\n", "larger than 64 bytes", small},
        {"files beyond the limit", "include many/*\n", "matches more than 4 files", small},
        {"folder entries beyond the limit", "include */*\n", "more than 5 folder entries", {1024, 256, 3, 8, 5}},
        {"includes nested beyond the limit", "include deep/1\n", "nested more than 3 deep", small},
        {"includes beyond the limit", nineIncludes, "more than 8 includes", {1024, 4, 3, 8}},
        {"blocks nested beyond the limit", "a {\nb {\nc {\nd {\n", "nested more than 3 deep", small},
        {"variables' values beyond the limit", "set $a 0123456789\nset $b $a$a$a$a$a$a$a\n", "larger than 64 bytes", small},
        {"an include's patterns beyond the files limit together", "include \"many/[0-2] many/[3-5]\"\n",
         "matches more than 4 files", small},
        {"a home folder in an assignment", "include a=~/keys\n", "shell syntax"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwayFolderLayout layout;
        auto source = layout.source();
        source.environment->emplace("SPACED", "a b");
        writeFile(layout.swayFolder / "big", std::string(80, '#'));
        for (int i = 0; i < 6; ++i) writeFile(layout.swayFolder / "many" / std::to_string(i), "");
        for (int i = 1; i < 6; ++i) writeFile(layout.swayFolder / "deep" / std::to_string(i), "include " + std::to_string(i + 1) + "\n");
        ASSERT_EQ(::mkfifo((layout.swayFolder / "fifo").c_str(), 0600), 0);
        const auto reading = SwayConfigReader::read(c.main, source, c.limits);
        EXPECT_NE(reading.unreadable.find(c.why), std::string::npos) << reading.unreadable;
        EXPECT_EQ(reading.commands, "");
    }
    // Without the main file's place or sway's environment, only what needs them is unknown.
    const SwayFolderLayout layout;
    writeFile(layout.swayFolder / "keys", "bindsym Ctrl+Mod1+Mod4+d exec x\n");
    const SwayConfigSource unknown;
    EXPECT_NE(SwayConfigReader::read("include keys\n", unknown).unreadable.find("relative to a folder that cannot be known"), std::string::npos);
    EXPECT_NE(SwayConfigReader::read("include ~/keys\n", unknown).unreadable.find("home folder"), std::string::npos);
    EXPECT_NE(SwayConfigReader::read("include $HOME/keys\n", unknown).unreadable.find("environment"), std::string::npos);
    const auto absolute = SwayConfigReader::read("include " + (layout.swayFolder / "keys").string() + "\n", unknown);
    EXPECT_EQ(absolute.unreadable, "");
    EXPECT_TRUE(SwayBindings::bindsInConfig(absolute.commands, dictateKeys));
}

// The main file as sway takes it: its last -c in any spelling its option parser takes, else its search order.
TEST(SwayConfigReader, FindsTheMainFileAsSwayDoes) {
    const SwayFolderLayout layout;
    const std::map<std::string, std::string> environment = {{"HOME", layout.home.string()}};
    const fs::path working = layout.folder / "working";
    struct Case {
        std::vector<std::string> arguments;
        std::optional<fs::path> main;
    };
    const Case cases[] = {
        {{"sway", "-c", "/a/config"}, fs::path("/a/config")},
        {{"sway", "--config=/a/config"}, fs::path("/a/config")},
        {{"sway", "--conf", "/a/config"}, fs::path("/a/config")},
        {{"sway", "-dc/a/config"}, fs::path("/a/config")},
        {{"sway", "-D", "noscanout", "-c", "mine", "-c", "/b/config"}, fs::path("/b/config")},
        {{"sway", "-c", "mine"}, working / "mine"},
        {{"sway", "-D", "-c"}, std::nullopt},
        {{"sway", "--", "-c", "/a/config"}, std::nullopt},
    };
    // (Without sway's environment nothing is searched for.)
    for (const Case& c : cases) EXPECT_EQ(SwayConfigSource::mainFileOf(c.arguments, working, std::nullopt), c.main) << c.arguments.back();
    // Without -c: the first of sway's search order that exists (the system's own /etc/sway/config after those).
    writeFile(layout.home / ".config/sway/config", "");
    EXPECT_EQ(SwayConfigSource::mainFileOf({"sway"}, working, environment), layout.home / ".config/sway/config");
    writeFile(layout.home / ".sway/config", "");
    EXPECT_EQ(SwayConfigSource::mainFileOf({"sway"}, working, environment), layout.home / ".sway/config");
    EXPECT_EQ(SwayConfigSource::mainFileOf({"sway", "-c", "mine"}, std::nullopt, environment), std::nullopt);
}

// Damaged copies of a main file and of the file it includes: each is read or said unreadable, never a crash or
// a hang.
TEST(SwayConfigReader, DamagedConfigurationsAreReadOrRefusedNeverCrashesOrHangs) {
    const SwayFolderLayout layout;
    const std::string main = "set $mod Mod4\nset $bind bindsym --to-code\ninclude \"config.d/*.conf ~/.config/sway/none\"\n"
                             "$bind {\n  $mod+Return exec foot\n}\nexec x\n# no block\n{\n";
    const std::string included = "set $keys Ctrl+Mod1\n$bind --release $keys+$mod+d \\\n  exec dictate\ninclude ../other\nexec x{";
    writeFile(layout.swayFolder / "config.d/keys.conf", included);
    writeFile(layout.swayFolder / "other", "mode resize {\n bindsym Left resize shrink width 10px\n}\n");
    const auto reading = SwayConfigReader::read(main, layout.source());
    ASSERT_EQ(reading.unreadable, "");
    ASSERT_TRUE(SwayBindings::bindsInConfig(reading.commands, dictateKeys));
    const auto readAll = [&](const std::string& text) {
        const auto damaged = SwayConfigReader::read(text, layout.source());
        SwayBindings::bindsInConfig(damaged.commands, dictateKeys);
    };
    testsupport::runMutations({"sway's main configuration", 21, 300}, main, readAll);
    testsupport::runMutations(
        {"a file sway's configuration includes", 22, 300}, included,
        [&](const std::string& text) { writeFile(layout.swayFolder / "config.d/keys.conf", text); },
        [&](const std::string&) { readAll(main); });
}
