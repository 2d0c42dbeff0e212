/*
 * Tests SenseVoiceManager on a tiny generated repository whose encoder outputs one chosen code per
 * audio frame. It checks the collapse of repeats and blanks, the dropping of special tokens of the
 * form "<|…|>", the language and text-norm choices reaching the text, and the choice of frame
 * bucket. It also checks that audio longer than one 1800-frame run is still fully read. The
 * fixture writes and loads the int8 models lazily, once per test.
 */
#include "../SentencePieceMark.hpp"
#include "Dorive/ASR/SenseVoice/SenseVoiceManager.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/TinyOfflineModels.hpp"

#include <gtest/gtest.h>

using namespace dorive;
namespace fs = std::filesystem;
using testsupport::OfflineFrame;

namespace {

using asrtest::mark;

// Id 0 is the blank, and 100 and 135 are well-formed special tokens. Ids 8 and 9 only look
// special: one lacks the closing "|>" and the other holds an inner "|". Ids 103 and 121 are plain
// pieces, and "lang3 norm1" appears in the text when language 3 and text norm 1 are chosen.
std::map<int, std::string> senseVoiceVocabulary() {
    return {{0, "<blank>"}, {5, mark + "hello"}, {6, mark + "world"}, {7, mark + "junk"}, {8, "<|open"},
            {100, "<|zh|>"}, {103, mark + "lang3"}, {135, "<|withitn|>"}, {121, mark + "norm1"}, {9, "<|x|y|>"}};
}

// Frames spelling the codes; the second value 1 marks them as audio (0 is the encoder's padding).
std::vector<float> framesSpelling(const std::vector<double>& codes) {
    std::vector<OfflineFrame> list;
    for (const double code : codes) list.push_back({code, 1, 0});
    return testsupport::audioForFrames(list);
}

class SenseVoiceManagerTest : public ::testing::Test {
protected:
    // The repository is written and loaded only on the first call; later calls in the same test
    // reuse the loaded models.
    SenseVoiceModels models() {
        if (!loaded) {
            testsupport::writeSenseVoiceRepository(folder.path(), senseVoiceVocabulary(), {"int8"});
            loaded = SenseVoiceModels::load(folder.path(), SenseVoiceEncoderPrecision::int8);
        }
        return *loaded;
    }
    testsupport::TemporaryFolder folder;
    std::optional<SenseVoiceModels> loaded;
};

TEST_F(SenseVoiceManagerTest, CollapsesFramesAndDropsSpecialTokens) {
    SenseVoiceManager engine(models(), SenseVoiceConfig::defaultLanguage, SenseVoiceConfig::defaultTextNorm);
    struct Case {
        std::vector<double> codes;
        std::string text;
    };
    // In the first case, repeats merge but a blank between two 5s keeps both, giving "hello" twice
    // and then one "world".
    for (const auto& c : std::vector<Case>{
             {{5, 5, 0, 5, 6, 6}, "hello hello world"},
             {{0, 0, 0}, ""},
             {{5, 9, 6}, "hello<|x|y|> world"},  // a "|" inside: not a special token
             {{8, 5}, "<|open hello"},     // no closing "|>": stays
         }) {
        EXPECT_EQ(engine.transcribe(framesSpelling(c.codes)), c.text);
    }
    // Padding frames past T + 4 would say "junk" if read.
    EXPECT_EQ(engine.transcribe(framesSpelling({5})), "hello");
    // collapse works on raw ids. It merges each run and drops the blank 0, so {5,5,0,5,7,7}
    // becomes {5,5,7}. Id 7 survives here because special-token text is not looked at this early.
    EXPECT_EQ(SenseVoiceManager::collapse({5, 5, 0, 5, 7, 7}), (std::vector<std::int64_t>{5, 5, 7}));
}

TEST_F(SenseVoiceManagerTest, QueriesReachTheEncoder) {
    // Language 3 with text norm 1 puts "lang3 norm1" before the spoken word. Language 0 with norm
    // 15 adds nothing to it.
    EXPECT_EQ(SenseVoiceManager(models(), 3, 1).transcribe(framesSpelling({5})), "lang3 norm1 hello");
    EXPECT_EQ(SenseVoiceManager(models(), 0, 15).transcribe(framesSpelling({6})), "world");
}

TEST_F(SenseVoiceManagerTest, BucketsAndAudioPastOneRun) {
    // Counts up to 128 take bucket 128, and 129 moves up to 256. 1800 is the largest bucket, so
    // 1801 frames are capped at 1800.
    for (const auto& [count, bucket] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {1, 128}, {128, 128}, {129, 256}, {1800, 1800}, {1801, 1800}}) {
        EXPECT_EQ(SenseVoiceConfig::pickBucket(count), bucket) << count;
    }
    SenseVoiceManager engine(models(), 0, 15);
    // The 1900 frames exceed one 1800-frame run. "world" at frame 1850 shows up only if the
    // manager also decodes the frames left after the first run.
    std::vector<double> codes(1900, 0.0);
    codes[10] = 5;
    codes[1850] = 6;  // past the first run's 1800 frames
    EXPECT_EQ(engine.transcribe(framesSpelling(codes)), "hello world");
}

}  // namespace
