/*
 * Checks the Settings record and its JSON file: the defaults of a new record, how each key of a
 * stored document is read on its own, and how save and load treat missing, damaged or unreadable
 * files. Settings::parse reads a document string and rejects anything that is not an object, while
 * load never throws and falls back to defaults. Save writes sorted, pretty JSON and first moves
 * aside a file it cannot read, keeping each such copy under its own name. The tests also cover the
 * text and raw-value helpers of the settings enumerations and the bit-set operations of
 * ScreenEdges.
 */
#include "Quendel/Core/Settings/ScreenEdges.hpp"
#include "Quendel/Core/Settings/Settings.hpp"
#include "Quendel/Localization/Localization.hpp"

#include "Quendel/Core/Support/TestEnvironment.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace quendel {
namespace {

namespace fs = std::filesystem;
using testing::fileText;
using testing::LogCapture;
using testing::ScopedEnvironment;
using testing::writeFile;

// The agents' model lists are read from the home folder: an empty one offers only Claude Code's aliases.
class SettingsTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder home;
    ScopedEnvironment homeVariable{"HOME", home.path().string()};
    testsupport::TemporaryFolder folder;
    // The settings file sits in its own folder and is not created by the fixture, so each test
    // decides whether it exists.
    fs::path file = folder / "settings.json";
};

TEST_F(SettingsTest, DefaultsOfANewRecord) {
    const Settings settings;
    EXPECT_EQ(settings.dictateHotkey, "ctrl+alt+cmd+d");
    EXPECT_EQ(settings.deleteHotkey, "ctrl+alt+cmd+x");
    EXPECT_TRUE(settings.autoPaste);
    EXPECT_EQ(settings.language, "ru");
    EXPECT_EQ(settings.hotkeyMode, HotkeyMode::hold);
    EXPECT_TRUE(settings.captureScreenshots);
    EXPECT_FALSE(settings.captureClipboard);
    EXPECT_EQ(settings.interfaceLanguage, "ru");
    EXPECT_EQ(settings.speechLanguage, "ru");
    EXPECT_EQ(settings.pill, PillSettings());
    EXPECT_EQ(settings.modelID, "v3");
    EXPECT_FALSE(settings.microphoneUID);
    EXPECT_TRUE(settings.terms.isEnabled);
    // Eighty built-in term entries; the front and back entries pin the list's order.
    ASSERT_EQ(settings.terms.entries.size(), 80u);
    EXPECT_EQ(settings.terms.entries.front().heard, "гит");
    EXPECT_EQ(settings.terms.entries.back().written, "build");
    EXPECT_EQ(settings.polish, PolishSettings());
    EXPECT_EQ(settings.screenshots, ScreenshotPaste::attach);
    EXPECT_EQ(settings.appIcon, AppIconVariant::dark);
    EXPECT_FALSE(settings.onboardingDone);
    EXPECT_EQ(settings.defaultsRevision, 2);

    const PillSettings pill;
    EXPECT_EQ(pill.anchor, PillAnchor::bottom);
    // Pill position stays empty until set, and storesCentre is off.
    EXPECT_FALSE(pill.x);
    EXPECT_FALSE(pill.y);
    EXPECT_FALSE(pill.storesCentre);
    EXPECT_EQ(pill.scale, 1.0);
    EXPECT_EQ(pill.opacity, 1.0);
    EXPECT_EQ(pill.theme, PillTheme::dark);
    EXPECT_TRUE(pill.visible);
}

// Documents as other versions or damaged editors may leave them, and what each key reads as.
TEST_F(SettingsTest, ReadsEveryKeyOnItsOwn) {
    struct Case {
        const char* document;
        std::function<void(const Settings&)> check;
    };
    const Settings defaults;
    // Each document holds only the keys under test. The one-line cases show the rules for single
    // keys. Interface languages are matched exactly and fall back to ru. Screenshots accept path,
    // plus the legacy file and inline, which read as attach. Unknown or mistyped enum values take
    // the default. A boolean key ignores strings and numbers rather than converting them.
    const std::vector<Case> cases{
        {R"({})",
         [&](const Settings& s) {
             Settings expected;
             // A document without speechLanguage reads as no speech language, although a new
             // record has ru, so the expected record is reset to match.
             expected.speechLanguage.reset();
             EXPECT_EQ(s, expected);
         }},
        {R"({"speechLanguage": null, "microphoneUID": null})",
         [](const Settings& s) {
             EXPECT_FALSE(s.speechLanguage);
             EXPECT_FALSE(s.microphoneUID);
         }},
        {R"({"speechLanguage": "en", "microphoneUID": "BuiltInMicrophoneDevice"})",
         [](const Settings& s) {
             EXPECT_EQ(s.speechLanguage, "en");
             EXPECT_EQ(s.microphoneUID, "BuiltInMicrophoneDevice");
         }},
        {R"({"speechLanguage": 5, "microphoneUID": true})",
         [](const Settings& s) {
             // Wrong types read the same as null: both optionals stay empty.
             EXPECT_FALSE(s.speechLanguage);
             EXPECT_FALSE(s.microphoneUID);
         }},
        {R"({"interfaceLanguage": "EN"})", [](const Settings& s) { EXPECT_EQ(s.interfaceLanguage, "ru"); }},
        {R"({"interfaceLanguage": "xx"})", [](const Settings& s) { EXPECT_EQ(s.interfaceLanguage, "ru"); }},
        {R"({"interfaceLanguage": 7})", [](const Settings& s) { EXPECT_EQ(s.interfaceLanguage, "ru"); }},
        {R"({"interfaceLanguage": "de"})", [](const Settings& s) { EXPECT_EQ(s.interfaceLanguage, "de"); }},
        {R"({"screenshots": "path"})", [](const Settings& s) { EXPECT_EQ(s.screenshots, ScreenshotPaste::path); }},
        {R"({"screenshots": "file"})", [](const Settings& s) { EXPECT_EQ(s.screenshots, ScreenshotPaste::attach); }},
        {R"({"screenshots": "inline"})", [](const Settings& s) { EXPECT_EQ(s.screenshots, ScreenshotPaste::attach); }},
        {R"({"screenshots": "PATH"})", [](const Settings& s) { EXPECT_EQ(s.screenshots, ScreenshotPaste::attach); }},
        {R"({"screenshots": 1})", [](const Settings& s) { EXPECT_EQ(s.screenshots, ScreenshotPaste::attach); }},
        {R"({"hotkeyMode": "toggle"})", [](const Settings& s) { EXPECT_EQ(s.hotkeyMode, HotkeyMode::toggle); }},
        {R"({"hotkeyMode": "press"})", [](const Settings& s) { EXPECT_EQ(s.hotkeyMode, HotkeyMode::hold); }},
        {R"({"autoPaste": "no"})", [](const Settings& s) { EXPECT_TRUE(s.autoPaste); }},
        {R"({"autoPaste": 0})", [](const Settings& s) { EXPECT_TRUE(s.autoPaste); }},
        {R"({"autoPaste": false, "captureClipboard": true, "onboardingDone": true})",
         [](const Settings& s) {
             EXPECT_FALSE(s.autoPaste);
             EXPECT_TRUE(s.captureClipboard);
             EXPECT_TRUE(s.onboardingDone);
         }},
        {R"({"defaultsRevision": 1, "language": "en", "modelID": "gigaam"})",
         [](const Settings& s) {
             // Revision 1 is raised to 2 and its language is replaced with ru, while modelID is
             // read as stored.
             EXPECT_EQ(s.defaultsRevision, 2);
             EXPECT_EQ(s.language, "ru");
             EXPECT_EQ(s.modelID, "gigaam");
         }},
        {R"({"appIcon": "light"})", [](const Settings& s) { EXPECT_EQ(s.appIcon, AppIconVariant::light); }},
        {R"({"appIcon": "purple"})", [](const Settings& s) { EXPECT_EQ(s.appIcon, AppIconVariant::dark); }},
        {R"({"pill": {"anchor": "nowhere", "scale": 1.5, "theme": "retro", "x": 10}})",
         [](const Settings& s) {
             // A bad anchor falls back to bottom without spoiling the other pill keys, and a
             // missing y stays empty.
             EXPECT_EQ(s.pill.anchor, PillAnchor::bottom);
             EXPECT_EQ(s.pill.scale, 1.5);
             EXPECT_EQ(s.pill.theme, PillTheme::retro);
             EXPECT_EQ(s.pill.x, 10.0);
             EXPECT_FALSE(s.pill.y);
         }},
        {R"({"pill": {"anchor": "free", "storesCentre": true, "x": 640.5, "y": 12, "visible": false,
                      "opacity": "half"}})",
         [](const Settings& s) {
             EXPECT_EQ(s.pill.anchor, PillAnchor::free);
             EXPECT_TRUE(s.pill.storesCentre);
             EXPECT_EQ(s.pill.x, 640.5);
             EXPECT_EQ(s.pill.y, 12.0);
             EXPECT_FALSE(s.pill.visible);
             // A string opacity gives the default 1.0 while the rest of the pill is read.
             EXPECT_EQ(s.pill.opacity, 1.0);
         }},
        {R"({"pill": "bottom"})", [](const Settings& s) { EXPECT_EQ(s.pill, PillSettings()); }},
        {R"({"terms": 5})", [&](const Settings& s) { EXPECT_EQ(s.terms, defaults.terms); }},
        {R"({"terms": {"isEnabled": false, "entries": [{"heard": "реакт", "written": "React"}]}})",
         [](const Settings& s) {
             EXPECT_FALSE(s.terms.isEnabled);
             // Stored entries replace the built-in list rather than adding to it.
             ASSERT_EQ(s.terms.entries.size(), 1u);
             EXPECT_EQ(s.terms.entries[0].written, "React");
         }},
        {R"({"polish": {"timeout": 30, "isEnabled": true, "tool": "codex"}})",
         [](const Settings& s) {
             EXPECT_EQ(s.polish.timeout, 30.0);
             EXPECT_TRUE(s.polish.isEnabled);
             EXPECT_EQ(s.polish.tool(), PolishSettings::Tool::codex);
         }},
        {R"({"polish": [1, 2]})", [](const Settings& s) { EXPECT_EQ(s.polish, PolishSettings()); }},
        {R"({"unknownKey": {"deep": [1]}, "dictateHotkey": "rcmd"})",
         [](const Settings& s) { EXPECT_EQ(s.dictateHotkey, "rcmd"); }},
    };
    for (const Case& c : cases) {
        // Labels every failure with the document text, since all cases share one loop.
        SCOPED_TRACE(c.document);
        c.check(Settings::parse(c.document));
    }
}

TEST_F(SettingsTest, ADocumentThatIsNoObjectIsRejected) {
    // Valid JSON that is not an object throws SettingsDecodingError, while text that is not JSON
    // at all lets the library's parse_error through.
    EXPECT_THROW(Settings::parse("[]"), SettingsDecodingError);
    EXPECT_THROW(Settings::parse("\"settings\""), SettingsDecodingError);
    EXPECT_THROW(Settings::parse(""), nlohmann::json::parse_error);
    EXPECT_THROW(Settings::parse(R"({"autoPaste": tr)"), nlohmann::json::parse_error);
}

TEST_F(SettingsTest, SavesSortedPrettyJsonThatReadsBackEqual) {
    Settings settings;
    settings.speechLanguage.reset();
    settings.microphoneUID = "USB-Mic-42";
    settings.interfaceLanguage = "pl";
    settings.hotkeyMode = HotkeyMode::toggle;
    settings.pill.anchor = PillAnchor::free;
    settings.pill.x = 100.25;
    settings.pill.y = -40;
    settings.pill.storesCentre = true;
    settings.terms.entries.insert(settings.terms.entries.begin(), TermEntry{"кубик", "Kubik", false});
    settings.polish.isEnabled = true;
    settings.polish.modeID = "mine";
    settings.polish.customModes.push_back(PolishMode{"mine", "Mine", "star", "Mine", "Do it \"so\"\n/ok", true, false});
    settings.screenshots = ScreenshotPaste::path;
    settings.appIcon = AppIconVariant::light;
    // Non-ASCII text, a slash, a backslash and a no-break space must survive writing and reading.
    settings.dictateHotkey = "ctrl+ä / \\ \u00A0";
    settings.save(file);

    const std::string text = fileText(file);
    EXPECT_EQ(Settings::parse(text), settings);
    EXPECT_NE(text.find('\n'), std::string::npos);
    // A missing speech language leaves its key out of the file rather than storing null.
    EXPECT_EQ(text.find("speechLanguage"), std::string::npos);

    // Keys appear sorted at every level.
    const std::vector<std::string> topLevel{
        "\"appIcon\"",       "\"autoPaste\"",         "\"captureClipboard\"",  "\"captureScreenshots\"",
        "\"defaultsRevision\"", "\"deleteHotkey\"",   "\"dictateHotkey\"",     "\"hotkeyMode\"",
        "\"interfaceLanguage\"", "\"language\"",      "\"microphoneUID\"",     "\"modelID\"",
        "\"onboardingDone\"", "\"pill\"",             "\"polish\"",            "\"screenshots\"",
        "\"terms\""};
    // Top-level keys sit after a line break and two spaces of indentation, so each search finds
    // the key at the top level, and every position must exceed the previous one; at starts at 0,
    // where the opening brace sits.
    std::size_t at = 0;
    for (const std::string& key : topLevel) {
        const std::size_t found = text.find("\n  " + key);
        ASSERT_NE(found, std::string::npos) << key;
        EXPECT_GT(found, at) << key;
        at = found;
    }
    const nlohmann::json stored = nlohmann::json::parse(text);
    // Seventeen stored keys match the list, so nothing beyond it was written.
    EXPECT_EQ(stored.size(), topLevel.size());
    // Eight pill keys with x and y set, six polish keys, seven per custom mode, and 81 term
    // entries: the 80 defaults plus the inserted one.
    EXPECT_EQ(stored["pill"].size(), 8u);
    EXPECT_EQ(stored["polish"].size(), 6u);
    EXPECT_EQ(stored["polish"]["customModes"][0].size(), 7u);
    EXPECT_EQ(stored["terms"]["entries"].size(), 81u);
    EXPECT_EQ(stored["defaultsRevision"], 2);
    // Sorting also holds inside nested objects: customModes comes before isEnabled within polish,
    // and heard before written within a term.
    EXPECT_LT(text.find("\"customModes\""), text.find("\"isEnabled\""));
    EXPECT_LT(text.find("\"heard\""), text.find("\"written\""));
}

TEST_F(SettingsTest, MutatedDocumentsLoadOrFallBackWithinTheTimeLimit) {
    Settings settings;
    settings.microphoneUID = "USB-Mic-42";
    settings.pill.anchor = PillAnchor::free;
    settings.pill.x = 100.25;
    settings.polish.customModes.push_back(PolishMode{"mine", "Mine", "star", "Mine", "Do it", true, false});
    const std::string original = settings.encoded();
    // The callback writes each mutated document, loads it, saves it and parses the saved file. A
    // logic_error marks a mutation whose saved form reads back differently, and no mutation may be
    // rejected.
    auto outcome = testsupport::runMutations({"settings document", 3, 200}, original, [&](const std::string& text) {
        writeFile(file, text);
        Settings loaded = Settings::load(file);  // never throws: a damaged document gives the defaults
        loaded.save(file);
        if (Settings::parse(fileText(file)) != loaded) throw std::logic_error("the saved settings read back differently");
    });
    EXPECT_EQ(outcome.rejected, 0);
}

TEST_F(SettingsTest, StaleValuesAreRewrittenInTheCurrentShape) {
    writeFile(file, R"({"defaultsRevision": 1, "language": "en", "unknownKey": 3, "autoPaste": false})");
    Settings settings = Settings::load(file);
    EXPECT_FALSE(settings.autoPaste);
    settings.save(file);
    const nlohmann::json stored = nlohmann::json::parse(fileText(file));
    EXPECT_EQ(stored["defaultsRevision"], 2);
    EXPECT_EQ(stored["language"], "ru");
    // Unknown keys are not carried into the saved file, and a stale but readable document is not
    // kept aside as damaged.
    EXPECT_FALSE(stored.contains("unknownKey"));
    EXPECT_FALSE(stored.contains("speechLanguage"));
    EXPECT_FALSE(fs::exists(folder / "settings.json.unreadable"));
}

TEST_F(SettingsTest, AMissingFileGivesTheDefaultsSilently) {
    LogCapture log;
    // No file means defaults with no log record, and loading creates nothing.
    EXPECT_EQ(Settings::load(file), Settings());
    EXPECT_TRUE(log.records().empty());
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(SettingsTest, ADamagedFileGivesTheDefaultsAndIsKeptAsideAtTheFirstSave) {
    // Empty, cut-off, non-object and binary contents each count as damaged.
    const std::vector<std::string> damaged{
        "",
        R"({"autoPaste": false, "pill": {"anchor": "le)",
        R"(["not", "an", "object"])",
        "\x89PNG\r\n\x1a\n",
    };
    for (const std::string& bytes : damaged) {
        SCOPED_TRACE(bytes);
        // Each case gets its own folder, so kept copies from one case cannot affect the next.
        testsupport::TemporaryFolder place;
        const fs::path damagedFile = place / "settings.json";
        writeFile(damagedFile, bytes);
        LogCapture log;

        Settings settings = Settings::load(damagedFile);
        EXPECT_EQ(settings, Settings());
        // Only the text around the parentheses is checked, not the reason inside them.
        EXPECT_TRUE(log.contains(platform::LogLevel::error, "Настройки повреждены ("));
        EXPECT_TRUE(log.contains(platform::LogLevel::error, "), беру умолчания"));
        EXPECT_EQ(fileText(damagedFile), bytes);  // loading never writes

        settings.autoPaste = false;
        settings.save(damagedFile);
        // The first save copies the damaged bytes unchanged to settings.json.unreadable before
        // writing the new record.
        EXPECT_EQ(fileText(place / "settings.json.unreadable"), bytes);
        EXPECT_EQ(Settings::load(damagedFile), settings);

        // Only the damaged document is kept; later saves just replace the file.
        settings.autoPaste = true;
        settings.save(damagedFile);
        EXPECT_FALSE(fs::exists(place / "settings.json.unreadable-2"));
        EXPECT_EQ(fileText(place / "settings.json.unreadable"), bytes);
    }
}

TEST_F(SettingsTest, ASettingsFileThatCannotBeReadAtAllIsMovedAsideAtTheFirstSave) {
    fs::create_directories(file / "inside");
    LogCapture log;
    Settings settings = Settings::load(file);
    EXPECT_EQ(settings, Settings());
    // A folder in place of the file gives defaults with no log record, unlike a damaged file.
    EXPECT_TRUE(log.records().empty());

    settings.autoPaste = false;
    settings.save(file);
    // Save moves the whole folder aside, contents included, and then writes the file in its place.
    EXPECT_TRUE(fs::is_directory(folder / "settings.json.unreadable" / "inside"));
    EXPECT_EQ(Settings::load(file), settings);
}

TEST_F(SettingsTest, AKeptCopyIsNeverOverwritten) {
    writeFile(file, "first damage");
    // Save is called without a load, so save itself checks the file it replaces. The second
    // damaged file then gets the -2 suffix instead of overwriting the first copy.
    Settings().save(file);
    writeFile(file, "second damage");
    Settings().save(file);
    EXPECT_EQ(fileText(folder / "settings.json.unreadable"), "first damage");
    EXPECT_EQ(fileText(folder / "settings.json.unreadable-2"), "second damage");
}

TEST_F(SettingsTest, AFailedSaveIsLogged) {
    LogCapture log;
    // The parent folder does not exist; save logs the error instead of throwing.
    Settings().save(folder / "missing" / "settings.json");
    EXPECT_TRUE(log.contains(platform::LogLevel::error, "Не удалось сохранить настройки: "));
}

TEST_F(SettingsTest, EnumerationsListTheirCasesAndTexts) {
    const AppLanguage before = Localization::shared().language();
    // The SettingsTest fixture has no TearDown, so the language is restored by hand. Failing
    // EXPECT checks do not stop the test, so the restore still runs.
    Localization::shared().setLanguage(AppLanguage::english);
    EXPECT_EQ(title(HotkeyMode::hold), "Hold");
    EXPECT_EQ(explanation(HotkeyMode::toggle), "Tap to start. Tap again to paste");
    EXPECT_EQ(title(ScreenshotPaste::path), "The file path only");
    EXPECT_EQ(title(PillTheme::system), "Match the system");
    Localization::shared().setLanguage(before);

    for (const auto& [raw, expected] : std::vector<std::pair<std::string, std::optional<ScreenshotPaste>>>{
             {"path", ScreenshotPaste::path}, {"attach", ScreenshotPaste::attach}, {"file", ScreenshotPaste::attach},
             {"inline", ScreenshotPaste::attach}, {"Path", std::nullopt}, {" path", std::nullopt}, {"", std::nullopt}}) {
        // Legacy screenshot values are matched exactly: a change of case or a leading space gives
        // no value.
        EXPECT_EQ(screenshotPasteFromLegacy(raw), expected) << raw;
    }
    std::vector<std::string> themes;
    // Each theme's raw value reads back as the same theme, and allPillThemes lists them in this
    // order.
    for (PillTheme theme : allPillThemes) {
        themes.emplace_back(rawValue(theme));
        EXPECT_EQ(fromRawValue<PillTheme>(rawValue(theme)), theme);
    }
    EXPECT_EQ(themes, (std::vector<std::string>{"dark", "light", "system", "terminal", "cyber", "retro"}));
    EXPECT_FALSE(isMonospaced(PillTheme::system));
    EXPECT_TRUE(isMonospaced(PillTheme::cyber));
    EXPECT_TRUE(isVertical(PillAnchor::left));
    EXPECT_FALSE(isVertical(PillAnchor::free));
    EXPECT_EQ(fromRawValue<PillAnchor>("right"), PillAnchor::right);
    // Raw values are case-sensitive here too.
    EXPECT_EQ(fromRawValue<HotkeyMode>("Hold"), std::nullopt);
}

TEST(ScreenEdgesTest, SetOperationsOnTheRawBits) {
    constexpr ScreenEdges corner{ScreenEdges::bottom, ScreenEdges::left};
    // Bottom and left together give 3, so each takes one of the two lowest bits.
    static_assert(corner.rawValue == 3);
    EXPECT_TRUE(corner.contains(ScreenEdges::left));
    EXPECT_FALSE(corner.contains(ScreenEdges::top));
    // Adding top gives 11, so top is 8; right is 4, as the insert below shows.
    EXPECT_EQ((corner | ScreenEdges::top).rawValue, 11);
    constexpr ScreenEdges sides{ScreenEdges::left, ScreenEdges::right};
    // & keeps the shared edge, ^ keeps the edges found in exactly one set, and - removes an edge.
    EXPECT_EQ(corner & sides, ScreenEdges::left);
    EXPECT_EQ((corner ^ sides).rawValue, ScreenEdges::bottom.rawValue | ScreenEdges::right.rawValue);
    EXPECT_EQ(corner - ScreenEdges::bottom, ScreenEdges::left);
    EXPECT_TRUE(ScreenEdges::left.isSubset(corner));
    EXPECT_TRUE(corner.isSuperset(ScreenEdges::bottom));
    EXPECT_TRUE(corner.isDisjoint(ScreenEdges{ScreenEdges::right, ScreenEdges::top}));
    ScreenEdges edges;
    EXPECT_TRUE(edges.isEmpty());
    edges.insert(ScreenEdges::right);
    // Inserting the same edge twice leaves one bit set, so one remove empties the set.
    edges.insert(ScreenEdges::right);
    EXPECT_EQ(edges.rawValue, 4);
    edges.remove(ScreenEdges::right);
    EXPECT_TRUE(edges.isEmpty());
}

}  // namespace
}  // namespace quendel
