/*
 * Tests opening and using a GigaAM model folder generated by TinyGigaAM. The first open compiles
 * the package and removes it, reporting each step through the callback in order. Later opens find
 * the compiled model and report nothing. Also checks transcription of the greeting, the empty
 * input, that the vocabulary file counts toward a complete set, and that a model whose inputs
 * break the contract is refused.
 */
#include "Dorive/ASR/GigaAM/GigaAMError.hpp"
#include "Dorive/ASR/GigaAM/GigaAMManager.hpp"

#include "support/TemporaryFolder.hpp"
#include "support/TinyGigaAMModel.hpp"

#include <gtest/gtest.h>

namespace dorive {
namespace {

namespace fs = std::filesystem;
using testsupport::TinyGigaAM;
using Step = GigaAMManager::Step;

// A downloaded repository opens once with a compile and the package's removal, and from then on as it is.
TEST(GigaAMManager, OpensTheRepositoryCompilingItOnce) {
    testsupport::TemporaryFolder folder;
    EXPECT_FALSE(GigaAMManager::modelsExist(folder.path()));
    TinyGigaAM::writeRepository(folder.path());
    EXPECT_TRUE(GigaAMManager::hasPackage(folder.path()));
    EXPECT_TRUE(GigaAMManager::modelsExist(folder.path()));

    std::vector<Step> steps;
    const auto manager = GigaAMManager::open(folder.path(), [&](Step step) { steps.push_back(step); });
    // Compiling is reported before the package is removed, and no other step is reported.
    EXPECT_EQ(steps, (std::vector<Step>{Step::compiling, Step::packageRemoved}));
    EXPECT_FALSE(GigaAMManager::hasPackage(folder.path()));
    EXPECT_TRUE(GigaAMManager::modelsExist(folder.path()));
    const auto transcript = manager->transcribe(TinyGigaAM::greeting());
    EXPECT_EQ(transcript.text, "Привет, мир!");
    ASSERT_EQ(transcript.words.size(), 2u);
    EXPECT_EQ(transcript.words[1].word, "мир!");
    // Empty audio yields a default-constructed transcript, with no text and no words.
    EXPECT_EQ(manager->transcribe({}), GigaAMManager::Transcript{});

    steps.clear();
    EXPECT_EQ(GigaAMManager::open(folder.path(), [&](Step step) { steps.push_back(step); })
                  ->transcribe(TinyGigaAM::greeting())
                  .text,
              "Привет, мир!");
    // The set is already compiled, so this open reports no step at all.
    EXPECT_TRUE(steps.empty());

    // Without its vocabulary the set is incomplete.
    fs::remove(folder.path() / GigaAMManager::vocabularyName);
    EXPECT_FALSE(GigaAMManager::modelsExist(folder.path()));
}

TEST(GigaAMManager, AModelOutsideTheContractIsRefused) {
    testsupport::TemporaryFolder folder;
    // rankTwoFeatures gives the tiny model a rank-two feature input, which open rejects as an
    // inputs-kind contract error.
    TinyGigaAM::writeRepository(folder.path(), {.rankTwoFeatures = true});
    try {
        GigaAMManager::open(folder.path());
        FAIL() << "opened";
    } catch (const GigaAMError& error) {
        EXPECT_EQ(error.kind(), GigaAMError::Kind::inputs);
        EXPECT_TRUE(error.isContract());
        EXPECT_STREQ(error.what(), "GigaAM: the model returns something other than expected (inputs)");
    }
}

}  // namespace
}  // namespace dorive
