/*
 * Tests InflectManager on the fixture nano variant. The tests cover its lifecycle, an encoder load
 * failure, how chunks are joined with pauses, refusal of unspeakable input, and per-chunk seeds.
 * The hub is empty, so the English front end fails to load and the tests pass IPA straight to
 * synthesizeIpa. At speed 100 every symbol lasts one frame, so expected lengths follow from symbol
 * counts.
 */
#include "Dorive/TTS/InflectManager.hpp"
#include "Dorive/TTS/Inflect/InflectSymbols.hpp"
#include "Dorive/TTS/Inflect/Pipeline/InflectModelStore.hpp"
#include "Dorive/TTS/Inflect/Pipeline/InflectSynthesizer.hpp"
#include "Dorive/TTS/Shared/PhonemeChunker.hpp"
#include "InflectFixtures.hpp"
#include "support/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace dorive;
using inflecttest::inflectFailure;
using platform::ml::MLComputeUnits;

namespace {

// A nano variant in the test's models folder and an empty hub, so the English front end cannot be fetched.
// At speed 100 every letter, space, mark and blank of the fixture lasts one frame.
class InflectManagerTest : public hubtest::HubTest {
protected:
    // HOME moves into the test folder, and the nano fixture bundles go where the manager looks for
    // that variant.
    InflectManagerTest() : home_("HOME", (folder.path() / "home").string()) {
        std::filesystem::create_directories(folder.path() / "home");
        inflecttest::writeVariant(models() / "inflect-v2-coreml" / "nano", InflectVariant::nano);
    }

    std::filesystem::path models() const { return folder.path() / "models"; }

    std::unique_ptr<InflectManager> manager(float noiseScale = 0.0f) {
        // The last argument, 100, is the speed that makes every symbol one frame; a noise scale of
        // 0 removes the effect of the seed.
        return std::make_unique<InflectManager>(InflectVariant::nano, models(), MLComputeUnits::cpuOnly, noiseScale,
                                                100.0f);
    }

    static std::size_t chunkSamples(const std::string& chunk) {
        // The interspersed sequence of n symbols has 2n + 1 tokens, one frame each, at 256 samples
        // per frame; "abc" gives 7 * 256 = 1792.
        return (2 * InflectSymbols::sequence(chunk).size() + 1) * 256;
    }

private:
    testsupport::ScopedEnvironment home_;
};

std::string sentence(char letter, std::size_t count, const std::string& ending) {
    std::string text;
    // Every tenth character is a space, so count 20 gives two nine-letter words each followed by a
    // space, then the ending.
    for (std::size_t i = 0; i < count; ++i) text += (i % 10 == 9) ? ' ' : letter;
    return text + ending;
}

}  // namespace

TEST(InflectManagerPauseTests, PauseFollowsTheLastMark) {
    struct Case {
        std::string chunk;
        std::size_t samples;
    };
    // The pause follows the last mark, ignoring trailing spaces and tabs, as in "a! \t". A
    // trailing newline, no mark, blank text and empty text all give the default 1920.
    for (const auto& c : std::vector<Case>{{"a?", 6720}, {"a! \t", 5760}, {"a.", 5280}, {"a;", 3840}, {"a:", 3120},
                                           {"a,", 2160}, {"ab", 1920}, {" \t", 1920}, {"", 1920}, {"a.\n", 1920}}) {
        EXPECT_EQ(InflectManager::pauseSamples(c.chunk), c.samples) << c.chunk;
    }
}

TEST_F(InflectManagerTest, NothingWorksBeforeInitializeOrAfterCleanup) {
    auto engine = manager();
    EXPECT_FALSE(engine->isAvailable());
    // Before initialize, both the IPA and the text entry points throw notInitialized.
    EXPECT_EQ(inflectFailure([&] { engine->synthesizeIpa("h\u0259", 1); }).kind(), InflectError::Kind::notInitialized);
    EXPECT_EQ(inflectFailure([&] { engine->synthesize("hello", 1); }).kind(), InflectError::Kind::notInitialized);

    hubtest::LogCapture log;
    engine->initialize();
    EXPECT_TRUE(engine->isAvailable());
    // Initialize still succeeds when the front end fails, and it logs that failure once.
    EXPECT_EQ(log.count("English frontend load failed ("), 1u);
    EXPECT_EQ(engine->synthesizeIpa("abc", 1).size(), chunkSamples("abc"));
    engine->initialize();
    // A second initialize does not retry or log the front-end failure again.
    EXPECT_EQ(log.count("English frontend load failed ("), 1u);

    engine->cleanup();
    // After cleanup the manager is unavailable and refuses synthesis until initialize runs again.
    EXPECT_FALSE(engine->isAvailable());
    EXPECT_EQ(inflectFailure([&] { engine->synthesizeIpa("abc", 1); }).kind(), InflectError::Kind::notInitialized);
    engine->initialize();
    EXPECT_EQ(engine->synthesizeIpa("abc", 1).size(), chunkSamples("abc"));
}

TEST_F(InflectManagerTest, ModelFailuresSurfaceFromInitialize) {
    std::filesystem::remove_all(models() / "inflect-v2-coreml" / "nano" / "encoder.mlmodelc");
    auto engine = manager();
    // A missing encoder bundle makes initialize throw downloadFailed and leaves the manager
    // unavailable.
    EXPECT_EQ(inflectFailure([&] { engine->initialize(); }).kind(), InflectError::Kind::downloadFailed);
    EXPECT_FALSE(engine->isAvailable());
}

TEST_F(InflectManagerTest, ChunksAreJoinedWithTheirPauses) {
    auto engine = manager();
    engine->initialize();
    const std::string single = sentence('a', 200, ".");
    // 201 characters fit one 240-character chunk, so no pause is added.
    EXPECT_EQ(engine->synthesizeIpa(single, 1).size(), chunkSamples(single));

    for (const std::string ending : {".", "?"}) {
        // The first sentence plus its ending is 239 characters, so the chunker splits before the
        // space into exactly two chunks.
        const std::string ipa = sentence('a', 238, ending) + " " + sentence('b', 100, ".");
        const auto chunks = PhonemeChunker::chunk(ipa, 240);
        ASSERT_EQ(chunks.size(), 2u);
        const auto audio = engine->synthesizeIpa(ipa, 1);
        // The length is chunk, pause, chunk: a pause follows each chunk except the last.
        ASSERT_EQ(audio.size(), chunkSamples(chunks[0]) + InflectManager::pauseSamples(chunks[0]) + chunkSamples(chunks[1]));
        EXPECT_EQ(InflectManager::pauseSamples(chunks[0]), ending == "." ? 5280u : 6720u);
        // The pause is silence between the faded ends.
        const auto pauseStart = chunkSamples(chunks[0]);
        // Every pause sample is exactly zero.
        for (std::size_t i = pauseStart; i < pauseStart + InflectManager::pauseSamples(chunks[0]); ++i) ASSERT_EQ(audio[i], 0.0f);
    }
}

TEST_F(InflectManagerTest, InputWithoutSymbolsIsRefused) {
    auto engine = manager();
    engine->initialize();
    const auto digits = inflectFailure([&] { engine->synthesizeIpa("12345", 1); });
    // Digits pass the blank check but map to no symbols, giving this message; whitespace alone is
    // refused earlier, with a different one.
    EXPECT_EQ(digits.text(), "synthesis produced no audio");
    const auto blank = inflectFailure([&] { engine->synthesizeIpa("  \t ", 1); });
    EXPECT_EQ(blank.text(), "no speakable phonemes in input");
}

TEST_F(InflectManagerTest, ChunkSeedsCountUpAndWrap) {
    // A noise scale of 0.4 makes the output depend on the seed.
    auto engine = manager(0.4f);
    engine->initialize();
    const std::string ipa = sentence('a', 238, ".") + " " + sentence('b', 100, ".");
    const auto chunks = PhonemeChunker::chunk(ipa, 240);
    ASSERT_EQ(chunks.size(), 2u);
    // A separate store and synthesizer over the same files produce the second chunk on its own for
    // comparison.
    auto store = std::make_shared<InflectModelStore>(InflectVariant::nano, models(), MLComputeUnits::cpuOnly);
    store->loadIfNeeded();
    const InflectSynthesizer direct(store, InflectVariant::nano);
    const auto tokens = InflectSymbols::intersperse(InflectSymbols::sequence(chunks[1]));
    for (const auto& [seed, second] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {7, 8}, {std::numeric_limits<std::uint64_t>::max(), 0}}) {
        const auto audio = engine->synthesizeIpa(ipa, seed);
        const auto expected = direct.synthesize(tokens, 0.4f, 100.0f, second);
        ASSERT_GE(audio.size(), expected.size());
        // The second chunk is last, so its samples must form the tail of the joined audio.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), audio.end() - static_cast<std::ptrdiff_t>(expected.size())))
            << seed;
    }
}
