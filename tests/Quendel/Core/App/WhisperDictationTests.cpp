// Every Whisper model of the catalogue through the dictation road: the real catalogue and transcriber over the
// Whisper pipeline, whose scripted bundles and tokenizers come from a local hub, and the real paster over an
// in-memory clipboard (only the paste keystroke is recorded).

#include "Quendel/Core/App/Wiring/SystemCollaborators.hpp"
#include "Quendel/Core/Transcription/ModelOption.hpp"

#include "Platform/Desktop/Pasteboard.hpp"

#include "Quendel/Core/App/AppModelHarness.hpp"
#include "Quendel/Core/Transcription/TinyWhisperHub.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace quendel {
namespace {

using Kind = AppModel::Phase::Kind;
using testing::ScopedEnvironment;
using testing::TinyWhisperHub;

std::vector<std::string> whisperOptions() {
    std::vector<std::string> ids;
    for (const auto& option : ModelOption::all()) {
        if (option.engine.kind() == SpeechEngine::Kind::whisper) ids.push_back(option.id);
    }
    return ids;
}

// One paste: the text the clipboard held, and whether it held a PNG image.
struct PastedPart {
    std::optional<std::string> text;
    bool image = false;
    bool operator==(const PastedPart&) const = default;

    friend void PrintTo(const PastedPart& pasted, std::ostream* out) {
        *out << (pasted.text ? "\"" + *pasted.text + "\"" : std::string("no text"))
             << (pasted.image ? " with an image" : "");
    }
};

class WhisperDictationTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        h.settings.modelID = "v3";
        h.settings.onboardingDone = true;
        h.settings.speechLanguage = std::nullopt;  // every model may be chosen
        h.settings.terms.entries = {};
        h.chipGeneration = 0;  // no Apple chip: every Whisper build, the rebuilt encoder too, runs on the processor
        h.recorder->samples = TinyWhisperHub::recording();
        AppModel::Collaborators parts = h.collaborators();
        parts.catalogue = modelCatalogue();
        parts.transcriber = speechTranscriber();
        parts.paste = pasteService(Paster(pasteboard, [this] {
            const auto types = pasteboard->types();
            pasted.push_back({pasteboard->string(), std::find(types.begin(), types.end(), "image/png") != types.end()});
        }));
        h.observe(AppModel::make(std::move(parts)));
    }

    const ModelOption& option() const { return h.model->catalogue().option(GetParam()); }

    testsupport::TemporaryFolder home;
    ScopedEnvironment dataHome{"XDG_DATA_HOME", (home / "data").string()};
    TinyWhisperHub hub{home / "served"};
    testing::AppModelHarness h;
    std::shared_ptr<platform::desktop::Pasteboard> pasteboard = platform::desktop::Pasteboard::makeInMemory();
    std::vector<PastedPart> pasted;
};

TEST_P(WhisperDictationTest, DownloadedSelectedDictatedAndRemoved) {
    ASSERT_EQ(option().id, GetParam());
    EXPECT_FALSE(option().isInstalled());

    // Downloading on the models page fetches the files without loading them.
    h.model->download(option());
    ASSERT_TRUE(h.pumpUntil([&] { return h.model->downloads().get().empty(); }));
    EXPECT_TRUE(option().isInstalled());
    EXPECT_GT(option().installedBytes().value_or(0), 0);
    EXPECT_EQ(h.model->modelsRevision().get(), 1);

    // The first dictation loads the model (the files are there: progress 1 at once) and pastes its words
    // with the screenshot taken between them.
    h.model->select(option());
    ASSERT_EQ(h.model->settings().get().modelID, option().id);
    h.session->marksAtEnd = {ContextMark::screenshot(testing::writePng(h.folder / "shot.png"), 0.9)};
    hub.server.clearRequests();
    ASSERT_TRUE(h.dictate());
    // A fraction of 1 turns the loading phase into the preparing one.
    const auto preparing = std::find_if(h.phases.begin(), h.phases.end(), [](const auto& phase) {
        return phase.is(Kind::preparingModel);
    });
    ASSERT_NE(preparing, h.phases.end());
    EXPECT_TRUE(std::prev(preparing)->is(Kind::loadingModel));
    EXPECT_EQ(pasted, (std::vector<PastedPart>{{"Hello ", false}, {std::nullopt, true}, {" world", false}}));
    ASSERT_EQ(h.model->entries().get().size(), 1u);
    EXPECT_EQ(h.model->entries().get()[0].text.rfind("Hello ", 0), 0u);
    // Only the tokenizer, shared by the Whisper models, was fetched for the load.
    EXPECT_GT(hub.fileRequests(), 0u);
    EXPECT_EQ(hub.fileRequests(), hub.requestsUnder("/openai/"));

    // The engine stays loaded: the next dictation asks the hub nothing.
    hub.server.clearRequests();
    h.session->marksAtEnd = {};
    h.phases.clear();
    ASSERT_TRUE(h.dictate());
    EXPECT_TRUE(hub.server.requests().empty());
    EXPECT_EQ(std::count_if(h.phases.begin(), h.phases.end(), [](const auto& phase) { return phase.is(Kind::loadingModel); }), 0);
    EXPECT_EQ(pasted.back(), (PastedPart{"Hello world", false}));

    h.model->removeFromDisk(option());
    EXPECT_FALSE(option().isInstalled());
    EXPECT_EQ(option().installedBytes(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(WhisperModels::downloadBase() / "models" / "openai"));
}

INSTANTIATE_TEST_SUITE_P(Catalogue, WhisperDictationTest, ::testing::ValuesIn(whisperOptions()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quendel
