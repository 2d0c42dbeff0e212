// The dictation road with the default "v3" model: the real transcriber and catalogue over the speech SDK's
// Parakeet TDT engine, whose tiny contract-exact models come from a local hub, and the real paster over an
// in-memory clipboard (only the paste keystroke is recorded).

#include "Quendel/Core/App/Wiring/SystemCollaborators.hpp"
#include "Quendel/Core/Transcription/ModelOption.hpp"
#include "Quendel/Core/Transcription/Transcriber.hpp"

#include "Platform/Desktop/Pasteboard.hpp"

#include "Quendel/Core/App/AppModelHarness.hpp"
#include "Quendel/Core/Support/TestEnvironment.hpp"
#include "support/HttpTestServer.hpp"
#include "support/TinyTdtModels.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quendel {
namespace {

using testing::ScopedEnvironment;

constexpr int blank = 8192;

// Three words, each a token of its own; silence between them. Code c decodes as token c once.
testsupport::TdtJointScript wordScript() {
    testsupport::TdtJointScript script;
    for (const int code : {11, 12, 13}) {
        script.on(code, {code, 0.9f, 1, {}, {}});
        script.on(code, code, {blank, 1.0f, 1, {}, {}});
    }
    return script;
}

// "Hello big world" spoken at 0.4 s, 1.2 s and 2.0 s of a 3-second recording (word frames of 0.08 s).
std::vector<float> recording() {
    std::vector<int> codes(38, 0);
    codes[5] = codes[6] = 11;
    codes[15] = codes[16] = 12;
    codes[25] = codes[26] = 13;
    return testsupport::audioForCodes(codes);
}

class ParakeetDictationTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::writeTdtRepository(home / "served",
                                        {"Preprocessor.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc",
                                         "JointDecisionv3.mlmodelc", "parakeet_vocab.json"},
                                        wordScript(), {{11, "\u2581Hello"}, {12, "\u2581big"}, {13, "\u2581world"}});
        server.serveHubRepository("Vornhall/parakeet-tdt-0.6b-v3-coreml", home / "served");
        h.settings.modelID = "v3";
        h.settings.onboardingDone = true;
        h.settings.terms.entries = {TermEntry{"big", "small"}};
        h.recorder->samples = recording();
        AppModel::Collaborators parts = h.collaborators();
        parts.catalogue = modelCatalogue();
        parts.transcriber = speechTranscriber();
        parts.paste = pasteService(Paster(pasteboard, [this] { pasted.push_back(pasteboard->string()); }));
        h.observe(AppModel::make(std::move(parts)));
    }

    std::size_t fileRequests() const {
        std::size_t count = 0;
        for (const auto& request : server.requests()) count += request.path.find("/resolve/") != std::string::npos;
        return count;
    }

    testsupport::TemporaryFolder home;
    ScopedEnvironment dataHome{"XDG_DATA_HOME", (home / "data").string()};
    testsupport::HttpTestServer server;
    ScopedEnvironment registry{"REGISTRY_URL", server.baseURL()};
    testing::AppModelHarness h;
    std::shared_ptr<platform::desktop::Pasteboard> pasteboard = platform::desktop::Pasteboard::makeInMemory();
    std::vector<std::optional<std::string>> pasted;
};

TEST_F(ParakeetDictationTest, TheDefaultModelIsFetchedLoadedAndTranscribes) {
    const auto& v3 = h.model->catalogue().option("v3");
    EXPECT_FALSE(h.model->catalogue().isInstalled(v3));
    ASSERT_TRUE(h.dictate());
    EXPECT_TRUE(h.model->catalogue().isInstalled(v3));
    EXPECT_GT(fileRequests(), 0u);
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(pasted[0], "Hello small world");
    ASSERT_EQ(h.model->entries().get().size(), 1u);
    EXPECT_EQ(h.model->entries().get()[0].text, "Hello small world");

    // Loaded once: the next dictation asks the hub nothing.
    server.clearRequests();
    ASSERT_TRUE(h.dictate());
    EXPECT_EQ(pasted.size(), 2u);
    EXPECT_EQ(pasted[1], "Hello small world");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ParakeetDictationTest, PrefetchingFetchesTheSetWithoutLoadingIt) {
    Transcriber transcriber;
    std::vector<double> fractions;
    transcriber.prefetch(SpeechEngine::tdt(speechsdk::AsrModelVersion::v3), [&](double fraction) { fractions.push_back(fraction); });
    EXPECT_FALSE(transcriber.isLoaded(SpeechEngine::tdt(speechsdk::AsrModelVersion::v3)));
    EXPECT_TRUE(speechsdk::asrModelsExist(speechsdk::modelsDirectory(speechsdk::Repo::parakeetV3),
                                          speechsdk::AsrModelVersion::v3, speechsdk::ParakeetEncoderPrecision::int8V2));
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    EXPECT_THROW(transcriber.transcribe(recording(), "en"), QuendelError);
    transcriber.prepare(SpeechEngine::tdt(speechsdk::AsrModelVersion::v3), {});
    EXPECT_EQ(transcriber.transcribe(recording(), "en").text, "Hello big world");
    const auto words = transcriber.transcribe(recording(), std::nullopt).words;
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[1].text, "big");
    EXPECT_NEAR(words[1].start, 14 * 0.08, 1e-9);  // frame 15, one frame of emission delay
}

}  // namespace
}  // namespace quendel
