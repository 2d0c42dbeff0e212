/*
 * Tests the KokoroAneManager against a hub fixture that is published in the constructor. The
 * English manager runs on CPU only and works over the fixture's models folder. The manager
 * phonemizes text, downloads models and voices when they are first needed, and returns WAV bytes
 * or detailed results. framesOf mirrors the fixture stages' duration rule, so the expected audio
 * lengths can be computed up front.
 */
#include "Dorive/TTS/KokoroAne/KokoroAneError.hpp"
#include "Dorive/TTS/KokoroAneManager.hpp"
#include "KokoroHubFixture.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/PCMBuffer.hpp"
#include "Platform/Text/Unicode.hpp"

#include <gtest/gtest.h>

using namespace dorive;
using kokorotest::KokoroHubTest;
using testsupport::HttpResponse;
namespace fs = std::filesystem;

namespace {

class ManagerTest : public KokoroHubTest {
protected:
    ManagerTest() { publish(); }

    KokoroAneManager english{KokoroAneVariant::english, std::nullopt, models(), KokoroAneComputeUnits::cpuOnly()};

    // Frames the fixture stages give a phoneme string: one per boundary id, id / 10 (at least 1) per character.
    static std::int64_t framesOf(const std::string& phonemes) {
        // Example: a vocabulary id of 4 gives lround(0.4) = 0, which is raised to 1 frame. An id
        // of 25 gives lround(2.5) = 3. Characters missing from the vocabulary add no frames.
        const auto vocab = ttsfixtures::sampleVocab();
        std::int64_t frames = 2;
        for (const auto& character : platform::text::graphemeClusters(phonemes)) {
            const auto found = vocab.find(character);
            if (found != vocab.end()) frames += std::max<std::int64_t>(1, std::lround(found->second / 10.0));
        }
        return frames;
    }
};

std::uint16_t little16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    // Reads a little-endian 16-bit field from the WAV header. Offset 20 holds the audio format and
    // offset 34 holds the bits per sample.
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

}  // namespace

TEST_F(ManagerTest, EnglishTextBecomesAWavFile) {
    // Phonemizing alone leaves the manager unavailable. The first synthesize call is what loads
    // it.
    EXPECT_FALSE(english.isAvailable());
    EXPECT_EQ(english.phonemes("Hello, world!"), "həloʊ, wɜld!");
    const auto wav = english.synthesize("Hello, world!");
    EXPECT_TRUE(english.isAvailable());

    const fs::path file = folder / "out.wav";
    ttsfixtures::writeFile(file, std::string(wav.begin(), wav.end()));
    platform::audio::AudioFile audio(file);
    EXPECT_EQ(audio.processingFormat().sampleRate, 24000);
    EXPECT_EQ(audio.processingFormat().channelCount, 1u);
    EXPECT_EQ(little16(wav, 20), 1);   // PCM
    EXPECT_EQ(little16(wav, 34), 16);  // bits per sample
    const std::int64_t frames = framesOf("həloʊ, wɜld!");
    // Each acoustic frame yields samplesPerFrame samples, so the file length is the frame count
    // times that constant.
    EXPECT_EQ(audio.length(), frames * ttsfixtures::samplesPerFrame);
    const auto buffer = platform::audio::PCMBuffer::make(audio.processingFormat(), 16);
    audio.read(*buffer, 16);
    // 12 phoneme characters select voice row 11, whose timbre half holds 0.012.
    EXPECT_NEAR(buffer->floatChannel(0)[0], 0.012, 1.0 / 32767 + 1e-4);

    // encoderTokens of 14 is the 12 phoneme characters plus two boundary ids, and the first of
    // those ids is 0. The last argument, 2, is the speed.
    const auto detailed = english.synthesizeDetailed("Hello, world!", "bf_emma", 2);
    EXPECT_EQ(detailed.encoderTokens, 14);
    EXPECT_EQ(detailed.inputIds.front(), 0);
    EXPECT_GT(detailed.acousticFrames, frames);  // the fixture stretches durations with the speed
}

TEST_F(ManagerTest, NumbersAreSpelledBeforePhonemizingAndCustomWordsWin) {
    // "21" reaches the custom lexicon as "twenty" and "one", so numbers are spelled out before
    // lookup. Setting an empty map brings back the lexicon's pronunciation.
    english.setEnglishCustomLexicon({{"hello", "hɛ"}, {"twenty", "tw"}, {"one", "wʌn"}});
    EXPECT_EQ(english.phonemes("hello 21"), "hɛ tw wʌn");
    english.setEnglishCustomLexicon({});
    EXPECT_EQ(english.phonemes("hello"), "həloʊ");
}

TEST_F(ManagerTest, VoicesAndStyleRows) {
    // A 100-character phoneme string selects row 99 even when 20 characters are unknown (82 ids).
    const std::string phonemes = std::string(80, 'a') + std::string(20, 'Q');
    // The 20 'Q' characters are not in the vocabulary and add no ids, which leaves 80 ids plus 2
    // boundaries.
    const auto result = english.synthesizeFromPhonemesDetailed(phonemes);
    EXPECT_EQ(result.encoderTokens, 82);
    EXPECT_NEAR(result.samples.front(), 0.100, 2e-4);

    // A default voice of the caller's choosing is what a call without a voice asks the store for.
    english.setDefaultVoice("no_such_voice");
    // The store still requests the unknown voice from the hub before it fails, as the next line
    // checks.
    EXPECT_THROW(english.synthesizeFromPhonemes("ha"), std::exception);
    EXPECT_FALSE(server.requests("GET", "/" + kokorotest::hubRepository + "/resolve/main/ANE/no_such_voice.bin").empty());

    // Too long: refused only after the voice is there.
    try {
        english.synthesizeFromPhonemes(std::string(511, 'a'), "bf_emma");
        FAIL() << "no error";
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.kind(), KokoroAneError::Kind::phonemeSequenceTooLong);
    }
    // The voice file exists even though synthesis was refused, so the length check runs after the
    // voice is fetched.
    EXPECT_TRUE(fs::exists(models() / "kokoro-82m-coreml" / "ANE" / "bf_emma.bin"));
}

TEST_F(ManagerTest, JapaneseTakesPhonemesOnly) {
    // The Japanese variant has no text frontend. Both text calls refuse with the same message,
    // send no hub request and leave the manager unavailable.
    KokoroAneManager japanese(KokoroAneVariant::japanese, std::nullopt, models(), KokoroAneComputeUnits::cpuOnly());
    const std::string refusal =
        "KokoroAne input processing failed: Japanese variant has no text G2P frontend; call "
        "synthesizeFromPhonemes(_:voice:speed:) with pre-computed IPA.";
    for (const auto& call : std::vector<std::function<void()>>{[&] { japanese.synthesize("こんにちは"); },
                                                               [&] { japanese.phonemes("こんにちは"); }}) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const KokoroAneError& error) {
            EXPECT_EQ(std::string(error.what()), refusal);
        }
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(japanese.isAvailable());

    // With no voice given, the Japanese default jf_alpha is fetched into ANE-ja/voices.
    const auto wav = japanese.synthesizeFromPhonemes("koɲɲit͡ɕiwa");
    EXPECT_GT(wav.size(), 44u);
    EXPECT_TRUE(fs::exists(models() / "kokoro-82m-coreml" / "ANE-ja" / "voices" / "jf_alpha.bin"));
    EXPECT_NO_THROW(japanese.synthesizeFromPhonemes("ko", "jm_kumo"));
}

TEST_F(ManagerTest, InitializeCleanupAndTheG2PFallback) {
    // initialize downloads the shared G2P decoder and the lexicon cache into sharedKokoro(), and
    // the named voice into the variant folder.
    english.initialize({"bf_emma"});
    EXPECT_TRUE(english.isAvailable());
    EXPECT_TRUE(fs::exists(sharedKokoro() / "G2PDecoder.mlmodelc"));
    EXPECT_TRUE(fs::exists(sharedKokoro() / "us_lexicon_cache.json"));
    EXPECT_TRUE(fs::exists(models() / "kokoro-82m-coreml" / "ANE" / "bf_emma.bin"));
    english.cleanup();
    EXPECT_FALSE(english.isAvailable());

    // Words outside the lexicon go to the shared G2P model (the fixture spells their letters in upper case).
    EXPECT_EQ(english.phonemes("hello cab"), "həloʊ CAB");
}

TEST_F(ManagerTest, WithoutTheLexiconEveryWordGoesToTheG2PModel) {
    // The echo models make the G2P model return each word upper-cased. The 404 makes the lexicon
    // unavailable, so one warning is logged and every word is sent to G2P.
    ttsfixtures::writeG2PEchoModels(sharedKokoro());
    server.on("GET", "/" + kokorotest::hubRepository + "/resolve/main/us_lexicon_cache.json", HttpResponse::status(404));
    hubtest::LogCapture log;
    EXPECT_EQ(english.phonemes("Hello"), "HELLO");
    EXPECT_EQ(log.count("English lexicon cache unavailable ("), 1u);
    EXPECT_GT(english.synthesize("Hello").size(), 44u);

    // A lexicon that does not decode: the warning names it, and synthesis still runs on the G2P model.
    ttsfixtures::writeFile(sharedKokoro() / "us_lexicon_cache.json", "{broken");
    // A second manager is built over the file that now cannot be decoded, and it logs the
    // different warning checked below.
    KokoroAneManager other(KokoroAneVariant::english, std::nullopt, models(), KokoroAneComputeUnits::cpuOnly());
    EXPECT_EQ(other.phonemes("world"), "WORLD");
    EXPECT_EQ(log.count("English lexicon unavailable (Processing failed: Failed to load lexicon cache: "), 1u);
}

TEST_F(ManagerTest, CancellationReachesThePipeline) {
    std::stop_source source;
    source.request_stop();
    // A token that is already stopped makes synthesis throw.
    EXPECT_THROW(english.synthesizeFromPhonemes("ha", std::nullopt, 1, source.get_token()), std::exception);
}
