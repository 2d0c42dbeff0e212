/*
 * Runs one dictation per table row through the app model harness and checks everything it leaves
 * behind. Each RoadCase has an arrange step that sets the harness fakes and settings before start.
 * It also lists the expected phases, toasts, stored history text, clipboard plain texts, paste
 * count and accessibility state, plus an optional verify callback for checks specific to that row.
 * The single parameterized test starts the harness, dictates once and compares each expectation.
 * It then checks that the model is idle with no live marks and that the panel was shown and
 * ordered out, and finally runs verify.
 */
#include "Quendel/Core/App/AppModelHarness.hpp"
#include "Quendel/Core/Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quendel {
namespace {

using testing::AppModelHarness;
using testing::LogCapture;
using Phase = AppModel::Phase;

// Toast texts shared by several rows; they are compared verbatim against the harness's recorded
// toasts.
const std::string noSpeech = "No speech was recognised";
const std::string silent = "Nothing is coming from the microphone. Check the device in Settings";
const std::string needsAccessibility = "The text is on the clipboard. Pasting for you needs input control";
const std::string lost =
    "The connection to the sound server was lost, so the recording stopped. Please dictate again";

// Renders a phase as text so that phase sequences compare as strings and print readably on
// failure; loadingModel keeps its fraction, so Load(0.3) and Load(0.7) stay distinct, e.g.
// "loadingModel(0.300000)" from std::to_string.
std::string phaseName(const Phase& phase) {
    switch (phase.kind) {
    case Phase::Kind::loadingModel: return "loadingModel(" + std::to_string(phase.fraction) + ")";
    case Phase::Kind::idle: return "idle";
    case Phase::Kind::preparingModel: return "preparingModel";
    case Phase::Kind::listening: return "listening";
    case Phase::Kind::transcribing: return "transcribing";
    case Phase::Kind::polishing: return "polishing";
    }
    // Reached only if kind holds a value outside the listed enumerators.
    return "?";
}

// Maps each phase through phaseName, preserving order, so EXPECT_EQ compares whole sequences.
std::vector<std::string> names(const std::vector<Phase>& phases) {
    std::vector<std::string> result;
    for (const auto& phase : phases) result.push_back(phaseName(phase));
    return result;
}

// Two screenshots: one between the words "hello" and "world", one after them.
void twoScreenshots(AppModelHarness& h) {
    // Rows that want a single screenshot pop_back afterwards, keeping only the first one, a.png.
    h.session->marksAtEnd = {ContextMark::screenshot(testing::writePng(h.folder / "a.png"), 0.45),
                             ContextMark::screenshot(testing::writePng(h.folder / "b.png"), 1.0)};
}

// Texts may name the two screenshots as {a} and {b}.
std::string expand(std::string text, const AppModelHarness& h) {
    // Only the first occurrence of each placeholder is replaced; 3 is the length of both "{a}" and
    // "{b}", so a text naming the same screenshot twice keeps the second placeholder literally.
    for (const auto& [name, file] : {std::pair{"{a}", "a.png"}, std::pair{"{b}", "b.png"}}) {
        const auto at = text.find(name);
        if (at != std::string::npos) text.replace(at, 3, (h.folder / file).string());
    }
    return text;
}

// One table row, aggregate-initialized positionally in roadCases; the trailing fields have
// defaults, so a row may stop after pastes.
struct RoadCase {
    const char* name;
    std::function<void(AppModelHarness&)> arrange;
    std::vector<Phase> phases;  // every phase published, from the start on
    std::vector<std::string> toasts;  // every toast shown, in order
    std::optional<std::string> stored;  // the history entry's text; none: nothing stored
    std::vector<std::string> clipboard;  // the plain text of every clipboard write, in order
    // Expected number of paste keystrokes the fake paste service records.
    std::size_t pastes = 0;
    // Expected value of the model's accessibilityTrusted after the dictation.
    bool trustedAfter = true;
    // Row-specific checks, run last with the captured log; empty means none.
    std::function<void(AppModelHarness&, const LogCapture&)> verify = {};

    // Lets gtest print a failing parameter by its name rather than as raw bytes.
    friend void PrintTo(const RoadCase& road, std::ostream* out) { *out << road.name; }
};

std::vector<RoadCase> roadCases() {
    // The phases by their initials, local to the table: a namespace-scope L would hide the phrase lookup L.
    const Phase L = Phase::listening();
    // Each Phase is built once here and copied into the rows that expect it.
    const Phase T = Phase::transcribing();
    const Phase P = Phase::polishing();
    const Phase I = Phase::idle();
    const Phase Prep = Phase::preparingModel();
    // A lambda, because loading phases carry a fraction that differs per row.
    const auto Load = [](double fraction) { return Phase::loadingModel(fraction); };
    return {
        {"transcribed and pasted; a peak of exactly 0.002 is speech",
         [](AppModelHarness& h) { h.recorder->samples = {0.0f, -0.002f, 0.001f}; },
         {L, T, I}, {}, "hello world", {"hello world"}, 1, true,
         [](AppModelHarness& h, const LogCapture&) {
             // A peak magnitude of 0.002 counts as speech, while the silence row's 0.0019 does
             // not, so the threshold is inclusive at 0.002.
             ASSERT_EQ(h.transcriber->transcribed.size(), 1u);
             // With the harness defaults the transcriber is asked for "ru".
             EXPECT_EQ(h.transcriber->languages, std::vector<std::optional<std::string>>{"ru"});
             // The test body marks "v3" as loaded, so nothing is prepared and the models revision
             // stays 0.
             EXPECT_TRUE(h.transcriber->prepared.empty());
             EXPECT_EQ(h.model->modelsRevision().get(), 0);
         }},
        {"a spoken language the engines do not know reaches them as none",
         [](AppModelHarness& h) { h.settings.speechLanguage = "ja"; }, {L, T, I}, {}, "hello world", {"hello world"}, 1,
         true,
         [](AppModelHarness& h, const LogCapture&) {
             // An unsupported language code is passed to the engine as nullopt rather than as
             // "ja".
             EXPECT_EQ(h.transcriber->languages, std::vector<std::optional<std::string>>{std::nullopt});
         }},
        {"engine loaded first, with its progress",
         [](AppModelHarness& h) {
             // Clearing loaded forces preparation. The reported fractions appear as Load(0),
             // Load(0.3) and Load(0.7), and the reports of 1.0 are followed by preparingModel;
             // transcribing is then published a second time.
             h.transcriber->loaded.reset();
             h.transcriber->prepareProgress = {0.3, 0.7, 1.0, 1.0};
         },
         {L, T, Load(0), Load(0.3), Load(0.7), Prep, T, I},
         {"Preparing the model for this computer. The first time takes a minute or more."}, "hello world",
         {"hello world"}, 1, true,
         [](AppModelHarness& h, const LogCapture&) {
             // The engine is prepared exactly once for "v3", and that preparation raises the
             // models revision from 0 to 1.
             EXPECT_EQ(h.transcriber->prepared, std::vector<std::string>{"v3"});
             EXPECT_EQ(h.model->modelsRevision().get(), 1);
         }},
        {"empty recording", [](AppModelHarness& h) { h.recorder->samples.clear(); }, {L, T, I}, {noSpeech},
         std::nullopt, {}, 0, true,
         [](AppModelHarness& h, const LogCapture& log) {
             // An empty recording is not transcribed and shows the no-speech toast, and unlike the
             // quiet row it logs no silence error.
             EXPECT_TRUE(h.transcriber->transcribed.empty());
             EXPECT_FALSE(log.contains(platform::LogLevel::error, "Микрофон отдал тишину"));
         }},
        {"silence below 0.002", [](AppModelHarness& h) { h.recorder->samples = {0.0019f, -0.0019f, 0.0f}; },
         {L, T, I}, {silent}, std::nullopt, {}, 0, true,
         [](AppModelHarness& h, const LogCapture& log) {
             // Every sample is below 0.002 in magnitude, so the recording is treated as silent: no
             // transcription, an error in the log.
             EXPECT_TRUE(h.transcriber->transcribed.empty());
             EXPECT_TRUE(log.contains(platform::LogLevel::error, "Микрофон отдал тишину"));
         }},
        {"silence with a screenshot still stores and delivers the screenshot",
         [](AppModelHarness& h) {
             // One screenshot is kept and pasted as a path; the expected stored text is just its
             // path, pasted once despite the silence.
             h.recorder->samples = {0.0001f};
             h.settings.screenshots = ScreenshotPaste::path;
             twoScreenshots(h);
             h.session->marksAtEnd.pop_back();
         },
         {L, T, I}, {silent}, "{a}", {"{a}"}, 1, true,
         [](AppModelHarness& h, const LogCapture&) {
             // The history entry keeps the screenshot file itself, not only its path in the text.
             EXPECT_EQ(h.model->entries().get().front().shots, std::vector<std::filesystem::path>{h.folder / "a.png"});
         }},
        {"transcriber fails", [](AppModelHarness& h) { h.transcriber->transcribeError = "The engine broke"; },
         {L, T, I}, {"The engine broke"}, std::nullopt, {}, 0, true,
         [](AppModelHarness&, const LogCapture& log) {
             // The transcriber's message is shown unchanged as the toast and logged with a prefix.
             EXPECT_TRUE(log.contains(platform::LogLevel::error, "Распознавание не удалось: The engine broke"));
         }},
        {"model preparation fails",
         [](AppModelHarness& h) {
             // Preparation fails before any progress, so the phases go from Load(0) straight to
             // idle and nothing is transcribed.
             h.transcriber->loaded.reset();
             h.transcriber->prepareError = "No network";
         },
         {L, T, Load(0), I}, {"No network"}, std::nullopt, {}, 0, true,
         [](AppModelHarness& h, const LogCapture&) { EXPECT_TRUE(h.transcriber->transcribed.empty()); }},
        {"silence with polishing on asks the agent nothing",
         [](AppModelHarness& h) {
             // The polisher's canned answer would be wrong for silence; its empty inputs prove it
             // was never asked.
             h.recorder->samples = {0.0001f};
             h.settings.polish.isEnabled = true;
             h.polisher->answer = "Please send the text to edit.";
         },
         {L, T, I}, {silent}, std::nullopt, {}, 0, true,
         [](AppModelHarness& h, const LogCapture&) { EXPECT_TRUE(h.polisher->inputs.empty()); }},
        {"punctuation alone is no speech", [](AppModelHarness& h) { h.transcriber->transcript = {"…, ?!", {}}; },
         {L, T, I}, {noSpeech}, std::nullopt, {}, 0},
        {"term dictionary rewrites the heard words",
         [](AppModelHarness& h) {
             // The heard word is replaced through the term dictionary, and the transcript carries
             // per-word timings alongside its text.
             h.settings.terms.entries = {{"квендел", "Quendel", true}};
             h.transcriber->transcript = {"это квендел", {{"это", 0.0, 0.3}, {"квендел", 0.4, 0.9}}};
         },
         {L, T, I}, {}, "это Quendel", {"это Quendel"}, 1},
        {"polished",
         [](AppModelHarness& h) {
             // With polishing on, a polishing phase appears between transcribing and idle, and the
             // agent's answer replaces the text.
             h.settings.polish.isEnabled = true;
             h.polisher->answer = "Hello, world.";
         },
         {L, T, P, I}, {}, "Hello, world.", {"Hello, world."}, 1, true,
         [](AppModelHarness& h, const LogCapture&) {
             // The polisher receives the raw transcript.
             EXPECT_EQ(h.polisher->inputs, std::vector<std::string>{"hello world"});
             ASSERT_TRUE(h.polisher->waitForWarmUp());
             // A warm-up also runs; its key is derived from the polish settings and the tool path.
             EXPECT_EQ(h.polisher->warmed.front(),
                       Polisher::warmKey(h.model->settings().get().polish, "/usr/local/bin/claude"));
         }},
        {"polished text with its marks restored",
         [](AppModelHarness& h) {
             h.settings.polish.isEnabled = true;
             h.settings.screenshots = ScreenshotPaste::path;
             twoScreenshots(h);
             // The agent answers with numbered marks, which are mapped back to the screenshot
             // paths in stored and pasted text.
             h.polisher->answer = "Hello ⟦1⟧, world ⟦2⟧.";
         },
         {L, T, P, I}, {}, "Hello {a}, world {b}.", {"Hello {a}, world {b}."}, 1, true,
         [](AppModelHarness& h, const LogCapture&) {
             // The agent sees numbered marks in place of the paths, in the order the screenshots
             // were taken.
             EXPECT_EQ(h.polisher->inputs, std::vector<std::string>{"hello ⟦1⟧ world ⟦2⟧"});
         }},
        {"polishing tool missing",
         [](AppModelHarness& h) {
             h.settings.polish.isEnabled = true;
             // In each polishing failure row the unpolished transcript is still stored and pasted;
             // only the toast differs by failure kind.
             h.polisher->failure = Polisher::Failure::toolMissing("claude");
         },
         {L, T, P, I}, {"Could not find “claude”. Check that it is installed"}, "hello world", {"hello world"}, 1,
         true,
         [](AppModelHarness&, const LogCapture& log) {
             EXPECT_TRUE(log.contains(platform::LogLevel::error, "Обработка текста не удалась: Could not find"));
         }},
        {"polishing timed out",
         [](AppModelHarness& h) {
             h.settings.polish.isEnabled = true;
             // The timeout's seconds appear in the toast text.
             h.polisher->failure = Polisher::Failure::timedOut(20);
         },
         {L, T, P, I}, {"Editing did not finish within 20 s"}, "hello world", {"hello world"}, 1},
        {"polishing agent failed",
         [](AppModelHarness& h) {
             h.settings.polish.isEnabled = true;
             h.polisher->failure = Polisher::Failure::failed(1, "");
         },
         {L, T, P, I}, {"Editing failed"}, "hello world", {"hello world"}, 1},
        {"polishing lost the marks",
         [](AppModelHarness& h) {
             h.settings.polish.isEnabled = true;
             h.settings.screenshots = ScreenshotPaste::path;
             twoScreenshots(h);
             // When the marks are lost, the text with its screenshot paths is kept as transcribed.
             h.polisher->failure = Polisher::Failure::marksLost();
         },
         {L, T, P, I}, {"The model lost the insertions, so the text was left as it was"}, "hello {a} world {b}",
         {"hello {a} world {b}"}, 1},
        {"automatic paste off", [](AppModelHarness& h) { h.settings.autoPaste = false; }, {L, T, I},
         {"Copied to the clipboard"}, "hello world", {"hello world"}, 0},
        {"automatic paste off with screenshots attached",
         [](AppModelHarness& h) {
             // Without automatic paste the screenshots go to the clipboard once, as rich text, and
             // nothing is pasted.
             h.settings.autoPaste = false;
             twoScreenshots(h);
         },
         {L, T, I}, {"The text is on the clipboard. Screenshots are only attached when pasting is automatic"},
         "hello {a} world {b}", {"hello {a} world {b}"}, 0, true,
         [](AppModelHarness& h, const LogCapture&) {
             ASSERT_EQ(h.paste->clipboard.size(), 1u);
             // The single clipboard write carries HTML with an image tag.
             EXPECT_NE(h.paste->clipboard[0].html.find("<img"), std::string::npos);
         }},
        {"automatic paste without Accessibility", [](AppModelHarness& h) { h.paste->trusted = false; }, {L, T, I},
         {needsAccessibility}, "hello world", {"hello world", "hello world"}, 0, false},
        {"a paste that fails with input allowed says why and leaves the text on the clipboard",
         [](AppModelHarness& h) { h.paste->failure = "Keys were still held down"; }, {L, T, I},
         {"Keys were still held down"}, "hello world", {"hello world", "hello world"}, 0, true,
         [](AppModelHarness&, const LogCapture& log) {
             // The failure's message is the toast and is logged; the clipboard is written twice
             // and no paste is counted.
             EXPECT_TRUE(log.contains(platform::LogLevel::error, "Вставка не удалась: Keys were still held down"));
         }},
        {"attached screenshots pasted piece by piece",
         [](AppModelHarness& h) { twoScreenshots(h); }, {L, T, I}, {}, "hello {a} world {b}",
         {"hello ", "", " world ", ""}, 4, true,
         [](AppModelHarness& h, const LogCapture&) {
             // The text is pasted in four pieces: "hello ", the first screenshot, " world ", the
             // second screenshot. The screenshot pieces have empty plain text.
             ASSERT_EQ(h.paste->pasted.size(), 4u);
             EXPECT_EQ(h.paste->pasted[1].fileURLs.size(), 1u);
             // A screenshot piece carries a file URL and PNG bytes.
             EXPECT_FALSE(h.paste->pasted[1].png.empty());
             EXPECT_EQ(h.paste->pasted[3].fileURLs.size(), 1u);
         }},
        {"attached screenshots without Accessibility stay on the clipboard as rich text",
         [](AppModelHarness& h) {
             // Without input control, only the first text piece is written before the whole text
             // is left on the clipboard as rich text.
             twoScreenshots(h);
             h.paste->trusted = false;
         },
         {L, T, I}, {needsAccessibility}, "hello {a} world {b}", {"hello ", "hello {a} world {b}"}, 0, false,
         [](AppModelHarness& h, const LogCapture&) {
             EXPECT_NE(h.paste->clipboard.back().html.find("<img"), std::string::npos);
         }},
        {"a recording cut off is not transcribed", [](AppModelHarness& h) { h.recorder->stopError = lost; },
         {L, T, I}, {lost}, std::nullopt, {}, 0, true,
         [](AppModelHarness& h, const LogCapture&) { EXPECT_TRUE(h.transcriber->transcribed.empty()); }},
        {"a recording cut off still stores and delivers its screenshot",
         [](AppModelHarness& h) {
             // A lost recording is not transcribed, yet its one screenshot is still stored and
             // pasted.
             h.recorder->stopError = lost;
             h.settings.screenshots = ScreenshotPaste::path;
             twoScreenshots(h);
             h.session->marksAtEnd.pop_back();
         },
         {L, T, I}, {lost}, "{a}", {"{a}"}, 1, true,
         [](AppModelHarness& h, const LogCapture&) { EXPECT_TRUE(h.transcriber->transcribed.empty()); }},
        {"recorder cannot start", [](AppModelHarness& h) { h.recorder->startError = "The microphone is busy"; }, {},
         {"The microphone is busy"}, std::nullopt, {}, 0, true,
         [](AppModelHarness& h, const LogCapture&) {
             // When the recorder cannot start, no phase is published, stop is never called and no
             // session begins.
             EXPECT_EQ(h.recorder->stops, 0);
             EXPECT_TRUE(h.session->begun.empty());
         }},
    };
}

class DictationRoadTest : public ::testing::TestWithParam<RoadCase> {};

TEST_P(DictationRoadTest, RunsToIdle) {
    const RoadCase& road = GetParam();
    LogCapture log;
    AppModelHarness h;
    // Set before arrange, so a row can reset it to force model loading.
    h.transcriber->loaded = "v3";
    road.arrange(h);
    h.start();
    // Recorded before dictating, so the panel checks below are skipped for a recorder that never
    // starts.
    const bool started = !h.recorder->startError;

    ASSERT_TRUE(h.dictate());

    EXPECT_EQ(names(h.phases), names(road.phases));
    std::vector<std::string> toasts;
    // Toast expectations may name screenshot paths too.
    for (const auto& toast : road.toasts) toasts.push_back(expand(toast, h));
    EXPECT_EQ(h.toasts, toasts);

    const auto& entries = h.model->entries().get();
    if (road.stored) {
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].text, expand(*road.stored, h));
        // Only id, text and shots are compared with the disk copy, because dates on disk keep
        // whole seconds only.
        const auto onDisk = HistoryStore(h.folder.path()).all();  // dates on disk keep whole seconds
        ASSERT_EQ(onDisk.size(), 1u);
        EXPECT_EQ(onDisk[0].id, entries[0].id);
        EXPECT_EQ(onDisk[0].text, entries[0].text);
        EXPECT_EQ(onDisk[0].shots, entries[0].shots);
    } else {
        EXPECT_TRUE(entries.empty());
    }

    std::vector<std::string> clipboard;
    // Only plain text is compared here; rows check HTML in verify.
    for (const auto& item : h.paste->clipboard) clipboard.push_back(item.plainText);
    std::vector<std::string> expected;
    for (const auto& text : road.clipboard) expected.push_back(expand(text, h));
    EXPECT_EQ(clipboard, expected);
    EXPECT_EQ(h.paste->pasted.size(), road.pastes);
    // The history entry is on disk before anything is pasted.
    for (std::size_t stored : h.paste->historyAtPaste) EXPECT_EQ(stored, 1u);
    EXPECT_EQ(h.model->accessibilityTrusted().get(), road.trustedAfter);

    // Clean-up, whatever happened.
    EXPECT_TRUE(h.idle());
    // No live marks may be left over from the session.
    EXPECT_TRUE(h.model->liveMarks().get().empty());
    if (started) {
        // A started dictation must show the panel first and order it out last.
        ASSERT_FALSE(h.panel->calls.empty());
        EXPECT_EQ(h.panel->calls.front(), "show");
        EXPECT_EQ(h.panel->calls.back(), "orderOut");
    }
    if (road.verify) road.verify(h, log);
}

// Test names keep only ASCII letters and digits from the row names, e.g. "empty recording" becomes
// "emptyrecording"; the unsigned char cast keeps std::isalnum defined for UTF-8 bytes.
INSTANTIATE_TEST_SUITE_P(Cases, DictationRoadTest, ::testing::ValuesIn(roadCases()),
                         [](const ::testing::TestParamInfo<RoadCase>& info) {
                             std::string name;
                             for (char c : std::string(info.param.name)) {
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             }
                             return name;
                         });

}  // namespace
}  // namespace quendel
