// The dictation road with the real transcriber, model catalogue and GigaAM engine (the tiny contract-exact model
// fetched from a local hub), the real term dictionary and splicer, and the real paster over an in-memory
// clipboard. Only the paste keystroke is recorded instead of posted: the desktop is not the subject here.

#include "Quendel/Core/App/Wiring/SystemCollaborators.hpp"
#include "Quendel/Core/Transcription/ModelOption.hpp"

#include "Platform/Desktop/Pasteboard.hpp"

#include "Quendel/Core/App/AppModelHarness.hpp"
#include "Quendel/Core/Transcription/TinyGigaAMHub.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quendel {
namespace {

using Kind = AppModel::Phase::Kind;
using testing::ScopedEnvironment;
using testing::TinyGigaAM;
using testing::TinyGigaAMHub;

// What the clipboard held when a paste keystroke went out.
struct ClipboardAtPaste {
    std::optional<std::string> text;
    std::vector<std::string> types;
    bool operator==(const ClipboardAtPaste&) const = default;

    friend void PrintTo(const ClipboardAtPaste& pasted, std::ostream* out) {
        *out << (pasted.text ? "\"" + *pasted.text + "\"" : std::string("no text")) << " as";
        for (const auto& type : pasted.types) *out << ' ' << type;
    }
};

// Phase kinds in order, a run of model-loading phases counted once.
std::vector<Kind> kinds(const std::vector<AppModel::Phase>& phases) {
    std::vector<Kind> result;
    for (const auto& phase : phases) {
        if (!result.empty() && result.back() == Kind::loadingModel && phase.kind == Kind::loadingModel) continue;
        result.push_back(phase.kind);
    }
    return result;
}

class GigaAMDictationTest : public ::testing::Test {
protected:
    void SetUp() override {
        h.settings.modelID = "gigaAM";
        h.settings.onboardingDone = true;
        // The user's own term: "мир" is always written "world".
        h.settings.terms.entries = {TermEntry{"мир", "world"}};
        h.recorder->samples = TinyGigaAM::greeting();
        AppModel::Collaborators parts = h.collaborators();
        parts.catalogue = modelCatalogue();
        parts.transcriber = speechTranscriber();
        parts.paste = pasteService(
            Paster(pasteboard, [this] { pasted.push_back({pasteboard->string(), pasteboard->types()}); }));
        h.observe(AppModel::make(std::move(parts)));
    }

    testsupport::TemporaryFolder home;
    ScopedEnvironment dataHome{"XDG_DATA_HOME", (home / "data").string()};
    TinyGigaAMHub hub{home / "served"};
    testing::AppModelHarness h;
    std::shared_ptr<platform::desktop::Pasteboard> pasteboard = platform::desktop::Pasteboard::makeInMemory();
    std::vector<ClipboardAtPaste> pasted;
};

TEST_F(GigaAMDictationTest, TheFirstDictationFetchesTheModelAndPastesTheCorrectedText) {
    EXPECT_FALSE(h.model->catalogue().isInstalled(h.model->catalogue().option("gigaAM")));
    ASSERT_TRUE(h.dictate());

    EXPECT_EQ(kinds(h.phases), (std::vector<Kind>{Kind::listening, Kind::transcribing, Kind::loadingModel,
                                                  Kind::preparingModel, Kind::transcribing, Kind::idle}));
    EXPECT_EQ(h.toasts, std::vector<std::string>{L(Phrase::toastPreparingModel)});
    EXPECT_TRUE(h.model->catalogue().isInstalled(h.model->catalogue().option("gigaAM")));
    EXPECT_EQ(h.model->modelsRevision().get(), 1);

    const ClipboardAtPaste corrected{"Привет, world!", {"text/plain"}};
    EXPECT_EQ(pasted, std::vector<ClipboardAtPaste>{corrected});
    ASSERT_EQ(h.model->entries().get().size(), 1u);
    EXPECT_EQ(h.model->entries().get()[0].text, "Привет, world!");
    EXPECT_EQ(hub.listings(), 1u);

    // The engine stays loaded: the next dictation neither fetches nor loads.
    h.phases.clear();
    ASSERT_TRUE(h.dictate());
    EXPECT_EQ(kinds(h.phases), (std::vector<Kind>{Kind::listening, Kind::transcribing, Kind::idle}));
    EXPECT_EQ(pasted, (std::vector<ClipboardAtPaste>{corrected, corrected}));
    EXPECT_EQ(h.model->entries().get().size(), 2u);
    EXPECT_EQ(hub.listings(), 1u);
}

TEST_F(GigaAMDictationTest, AScreenshotTakenBetweenTheWordsIsPastedBetweenThem) {
    // The words span 0.2-0.4 s and 0.92 s: a screenshot at 0.6 s falls into the pause between them.
    const auto shot = ContextMark::screenshot(testing::writePng(h.folder / "shot.png"), 0.6);
    h.session->marksAtEnd = {shot};
    ASSERT_TRUE(h.dictate());

    ASSERT_EQ(pasted.size(), 3u);
    EXPECT_EQ(pasted[0], (ClipboardAtPaste{"Привет, ", {"text/plain"}}));
    EXPECT_EQ(pasted[1].text, std::nullopt);
    EXPECT_NE(std::find(pasted[1].types.begin(), pasted[1].types.end(), "image/png"), pasted[1].types.end());
    EXPECT_EQ(pasted[2], (ClipboardAtPaste{" world!", {"text/plain"}}));
    ASSERT_EQ(h.model->entries().get().size(), 1u);
    EXPECT_EQ(h.model->entries().get()[0].text, "Привет, " + shot.inserted() + " world!");
    EXPECT_TRUE(h.idle());
}

}  // namespace
}  // namespace quendel
