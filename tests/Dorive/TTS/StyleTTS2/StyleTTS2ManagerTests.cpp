/*
 * Runs StyleTTS2Manager end to end against the local hub. initialize downloads the stage bundles
 * into the caller's models folder and the shared G2P files into the default root under the test's
 * HOME; calling it again does nothing, and cleanup followed by initialize rebuilds from the cache.
 * The tests check that every synthesis entry matches the independently computed fixture audio,
 * that long text is chunked with one seed, how reference audio of various formats decodes or
 * fails, that calls before initialisation fail, and that a broken lexicon falls back to G2P alone.
 * The reference WAV files are created by running sox and espeak-ng, so both tools must be
 * installed.
 */
#include "Dorive/TTS/Shared/PhonemeChunker.hpp"
#include "Dorive/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "Dorive/TTS/StyleTTS2Manager.hpp"
#include "Platform/System/Process.hpp"
#include "StyleTTS2Fixtures.hpp"
#include "support/Mutations.hpp"

#include <gtest/gtest.h>

using namespace dorive;
using platform::ml::MLComputeUnits;
using styletts2test::styleTtsFailure;
using styletts2test::StyleTTS2HubTest;
namespace fs = std::filesystem;
namespace Cleaner = dorive::StyleTTS2TextCleaner;

namespace {

// A models folder of the caller's, and reference recordings made with sox and espeak-ng.
class StyleTTS2ManagerTest : public StyleTTS2HubTest {
protected:
    // Each "@" argument is replaced with the output path before the tool runs. A failing tool is
    // recorded as a test failure, but the path is still returned so the test can go on.
    fs::path recording(const std::string& name, const std::string& tool, std::vector<std::string> arguments) {
        const fs::path file = folder / "references" / name;
        fs::create_directories(file.parent_path());
        for (auto& argument : arguments) {
            if (argument == "@") argument = file.string();
        }
        const auto result = platform::runProcess({.executable = tool, .arguments = arguments});
        EXPECT_TRUE(result.succeeded()) << tool << ": " << result.standardError;
        return file;
    }
    // Half a second of a tone at 24 kHz, mono.
    fs::path tone() { return recording("tone.wav", "sox", {"-n", "-r", "24000", "-c", "1", "-b", "16", "@", "synth", "0.5", "sine", "220"}); }

    // initialize needs the hub to be published first; otherwise it throws downloadFailed.
    std::shared_ptr<StyleTTS2Manager> ready(MLComputeUnits units = MLComputeUnits::all) {
        auto manager = std::make_shared<StyleTTS2Manager>(models(), units);
        manager->initialize();
        return manager;
    }
};

}  // namespace

TEST_F(StyleTTS2ManagerTest, InitialisationPlacesModelsInTheFolderAndSharedAssetsInTheDefaultRoot) {
    publish();
    hubtest::LogCapture log;
    StyleTTS2Manager manager(models(), MLComputeUnits::cpuOnly);
    EXPECT_FALSE(manager.isAvailable());
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    // Bundles land under the models folder in styletts2, and none of the shared kokoro files are
    // put there.
    EXPECT_TRUE(fs::exists(models() / "styletts2" / "decoder_pre_fp16.mlmodelc" / "coremldata.bin"));
    EXPECT_FALSE(fs::exists(models() / "kokoro"));
    for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json", "us_lexicon_cache.json"}) {
        EXPECT_TRUE(fs::exists(defaultRoot() / "kokoro" / name)) << name;
    }
    // Every word of the lexicon stays, with its usable phonemes.
    EXPECT_TRUE(log.has("Loaded Misaki lexicon cache: 11 lower entries, 8 case-sensitive entries"));
    EXPECT_TRUE(log.has("StyleTTS2 ready (compute units: cpuOnly)"));

    // A second initialize on a ready manager sends no requests and writes no log lines.
    server.clearRequests();
    const auto lines = log.lines().size();
    manager.initialize();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(log.lines().size(), lines);

    // After cleanup everything is built again from the cache.
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    // After cleanup, synthesis throws notInitialized.
    EXPECT_EQ(styleTtsFailure([&] { manager.synthesizeIpa("a", tone()); }).kind(), StyleTTS2Error::Kind::notInitialized);
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(server.requests().empty());
    // The static factory gives a manager that is already available.
    EXPECT_TRUE(StyleTTS2Manager::downloadAndCreate(models(), MLComputeUnits::all)->isAvailable());
}

TEST_F(StyleTTS2ManagerTest, EveryEntryGivesTheSameSpeechForTheSameTokens) {
    publish();
    const auto manager = ready();
    const auto reference = tone();
    const auto mel = manager->referenceMel(reference);
    // The frame count is samples / hop + 1, so 12000 / 300 + 1 = 41.
    EXPECT_EQ(mel.frames, 12000 / 300 + 1);
    const auto ids = Cleaner::encode("həloʊ , wɜɹld !", true);
    // The expected audio is derived only from the fixture stages' arithmetic, with alpha 0.3, beta
    // 0.7 and seed 9.
    const auto expected = styletts2test::expectedAudio(ids, mel.mel, 0.3f, 0.7f, 9);

    const auto fromMel = manager->synthesizeTokenIds(ids, mel.mel, mel.frames, 0.3f, 0.7f, 9);
    ASSERT_EQ(fromMel.size(), expected.audio.size());
    for (std::size_t i = 0; i < fromMel.size(); ++i) {
        // The tolerance is relative, 1e-4 times the sample's size, with a floor of 1e-4 for small
        // samples.
        ASSERT_NEAR(fromMel[i], expected.audio[i], 1e-4 * std::max(1.0f, std::abs(expected.audio[i]))) << i;
    }
    // The text, phoneme and reference-file entries must give bit-identical audio to the mel entry,
    // so text "Hello, world!" has to reach the same token ids.
    EXPECT_EQ(manager->synthesizeText("Hello, world!", reference, 0.3f, 0.7f, 9), fromMel);
    EXPECT_EQ(manager->synthesizeIpa("həloʊ , wɜɹld !", reference, 0.3f, 0.7f, 9), fromMel);
    EXPECT_EQ(manager->synthesizeTokenIds(ids, reference, 0.3f, 0.7f, 9), fromMel);
    // The customary weights are the defaults.
    EXPECT_EQ(manager->synthesizeTokenIds(ids, mel.mel, mel.frames), manager->synthesizeTokenIds(ids, mel.mel, mel.frames, 0.3f, 0.7f, 0));
}

// Thirty repetitions of "həloʊ wɜɹld" go past the 255-character chunk limit and split into exactly
// two chunks. Each chunk is synthesized with the same seed and the results are joined with nothing
// in between; synthesizeText must equal that join exactly.
TEST_F(StyleTTS2ManagerTest, LongPhonemesAreSplitWithOneSeedAndNoGaps) {
    publish();
    const auto manager = ready();
    const auto reference = tone();
    std::string text, ipa;
    for (int i = 0; i < 30; ++i) {
        text += "hello world ";
        ipa += std::string(i ? " " : "") + "həloʊ wɜɹld";
    }
    const auto chunks = PhonemeChunker::chunk(ipa, 255);
    ASSERT_EQ(chunks.size(), 2u);
    const auto mel = manager->referenceMel(reference);
    std::vector<float> joined;
    for (const auto& chunk : chunks) {
        const auto part = manager->synthesizeTokenIds(Cleaner::encode(chunk, true), mel.mel, mel.frames, 0.3f, 0.7f, 4);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(manager->synthesizeText(text, reference, 0.3f, 0.7f, 4), joined);

    // Phonemes given directly are one sequence, however long.
    const auto tooLong = styleTtsFailure([&] { manager->synthesizeIpa(ipa, reference, 0.3f, 0.7f, 4); });
    EXPECT_EQ(tooLong.kind(), StyleTTS2Error::Kind::noBucketAvailable);
    EXPECT_EQ(tooLong.tokenCount(), static_cast<int>(Cleaner::encode(ipa, true).size()));
}

TEST_F(StyleTTS2ManagerTest, ReferenceRecordingsOfAnyRateAndChannelsAndTheirFailures) {
    publish();
    const auto manager = ready();
    const auto speech = recording("speech.wav", "espeak-ng", {"-w", "@", "Hello there"});
    const auto low = recording("low.wav", "sox", {"-n", "-r", "16000", "-c", "1", "@", "synth", "1", "sine", "300"});
    const auto stereo = recording("stereo.wav", "sox", {"-n", "-r", "44100", "-c", "2", "@", "synth", "0.25", "sine", "300"});
    const auto empty = recording("empty.wav", "sox", {"-n", "-r", "24000", "-c", "1", "@", "trim", "0", "0"});
    // Every input is brought to 24 kHz mono. One second at 16 kHz becomes 24000 samples, giving 81
    // frames; 0.25 s of stereo at 44.1 kHz becomes 6000 samples, giving 21 frames; an empty file
    // still gives one frame.
    const std::vector<std::pair<fs::path, int>> frames = {{low, 81}, {stereo, 21}, {empty, 1}};
    for (const auto& [file, count] : frames) EXPECT_EQ(manager->referenceMel(file).frames, count) << file.filename();
    for (const auto& file : {speech, low, stereo, empty}) {
        // Speech, resampled, stereo and empty references are all usable.
        EXPECT_FALSE(manager->synthesizeIpa("wɜɹld", file).empty()) << file.filename();
    }

    ttsfixtures::writeFile(folder / "references" / "notes.wav", "not audio at all");
    // A missing file and a file that is not audio both give unsupportedReferenceAudio with a
    // non-empty detail, from synthesis and from referenceMel alike.
    for (const auto& file : {folder / "references" / "absent.wav", folder / "references" / "notes.wav"}) {
        const auto failure = styleTtsFailure([&] { manager->synthesizeText("hello", file); });
        EXPECT_EQ(failure.kind(), StyleTTS2Error::Kind::unsupportedReferenceAudio) << file;
        EXPECT_FALSE(failure.text().empty());
        EXPECT_EQ(styleTtsFailure([&] { manager->referenceMel(file); }).kind(), StyleTTS2Error::Kind::unsupportedReferenceAudio);
    }

    // Damaged recordings give a mel or the reference error, never a crash or a hang.
    const auto original = ttsfixtures::readFile(speech);
    int index = 0;
    for (const auto& mutated : testsupport::mutationsOf(original, 37, 40)) {
        const fs::path file = folder / "references" / ("mutated" + std::to_string(index++) + ".wav");
        ttsfixtures::writeFile(file, mutated);
        // Each damaged copy must either give a mel or throw the reference error within ten
        // seconds.
        EXPECT_TRUE(testsupport::finishesWithin(std::chrono::seconds(10), [&] {
            try {
                manager->referenceMel(file);
            } catch (const StyleTTS2Error& error) {
                EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::unsupportedReferenceAudio);
            }
        })) << file;
    }
}

TEST_F(StyleTTS2ManagerTest, NothingRunsBeforeInitialisationAndFailuresLeaveItRetryable) {
    StyleTTS2Manager manager(models(), MLComputeUnits::all);
    // cleanup on a manager that was never initialised is allowed.
    manager.cleanup();
    const auto reference = folder / "none.wav";
    // Every entry checks the initialised state before touching the reference path, so the missing
    // file never comes into play.
    EXPECT_EQ(styleTtsFailure([&] { manager.synthesizeText("hello", reference); }).kind(), StyleTTS2Error::Kind::notInitialized);
    EXPECT_EQ(styleTtsFailure([&] { manager.synthesizeIpa("a", reference); }).kind(), StyleTTS2Error::Kind::notInitialized);
    EXPECT_EQ(styleTtsFailure([&] { manager.synthesizeTokenIds({0}, reference); }).kind(), StyleTTS2Error::Kind::notInitialized);
    EXPECT_EQ(styleTtsFailure([&] { manager.synthesizeTokenIds({0}, std::vector<float>(80), 1); }).kind(),
              StyleTTS2Error::Kind::notInitialized);
    EXPECT_EQ(styleTtsFailure([&] { manager.referenceMel(reference); }).kind(), StyleTTS2Error::Kind::notInitialized);

    // Nothing on the hub yet.
    EXPECT_EQ(styleTtsFailure([&] { manager.initialize(); }).kind(), StyleTTS2Error::Kind::downloadFailed);
    EXPECT_FALSE(manager.isAvailable());
    publish();
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
}

TEST_F(StyleTTS2ManagerTest, AnUnusableLexiconLeavesEveryWordToTheModel) {
    publish();
    // The truncated JSON is placed in the default root before initialisation; it is used as found
    // rather than fetched again, so loading it fails.
    ttsfixtures::writeFile(defaultRoot() / "kokoro" / "us_lexicon_cache.json", "{\"lower\": [");
    hubtest::LogCapture log;
    const auto manager = ready();
    // The failure is logged once, with the loader's own message inside the parentheses.
    EXPECT_EQ(log.count("Lexicon cache load failed ("), 1u);
    for (const auto& line : log.lines()) {
        if (line.starts_with("Lexicon cache load failed (")) {
            EXPECT_NE(line.find("Failed to load lexicon cache: "), std::string::npos) << line;
            EXPECT_TRUE(line.ends_with("); falling back to G2P-only path")) << line;
        }
    }
    const auto reference = tone();
    // The echoing model speaks "hello" as its capitals, the shorthand O written out.
    EXPECT_EQ(manager->synthesizeText("hello", reference), manager->synthesizeIpa("HELLo\u028A", reference));
}
