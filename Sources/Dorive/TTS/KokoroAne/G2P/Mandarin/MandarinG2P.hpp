#pragma once

#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dorive {

// Mandarin text to the phoneme string of the Kokoro Mandarin variant: numbers as Hanzi, punctuation
// normalised, the custom lexicon and the phrase dictionary longest first, the remaining runs cut into words
// by the HMM segmenter and read character by character, polyphonic characters settled by the g2pW model,
// then erhua, tone sandhi and the bopomofo encoding over each run of syllables. Punctuation and text it
// cannot read pass through. A value: copies share the dictionaries and the g2pW model.
class MandarinG2P {
public:
    using Syllable = MandarinPinyinNormalizer::Syllable;

    // A dictionary hit: one tone-marked reading per character.
    struct Pinyin {
        std::vector<std::string> readings;
        int hanziCount = 0;
        bool operator==(const Pinyin&) const = default;
    };
    // The syllable tokens of a custom-lexicon hit, or a g2pW pick.
    struct Syllables {
        std::vector<Syllable> syllables;
        bool operator==(const Syllables&) const = default;
    };
    struct Punctuation {
        std::string text;
        bool operator==(const Punctuation&) const = default;
    };
    // Text copied through: ASCII runs, characters without a reading, a lexicon hit's bopomofo tokens.
    struct Literal {
        std::string text;
        bool operator==(const Literal&) const = default;
    };
    using Segment = std::variant<Pinyin, Syllables, Punctuation, Literal>;

    // A character with two or more readings: its one-character segment and its place in the text.
    struct PolyphoneTarget {
        std::int64_t segmentIdx = 0;
        std::int64_t charPos = 0;
        bool operator==(const PolyphoneTarget&) const = default;
    };
    struct SegmentResult {
        std::vector<Segment> segments;
        std::vector<PolyphoneTarget> targets;
    };

    MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                std::shared_ptr<MandarinG2pwModel> g2pw);
    MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, MandarinCustomLexicon customLexicon);

    const MandarinPinyinDict& dict() const { return *dict_; }
    const std::optional<MandarinJiebaHmm>& jiebaHmm() const { return jiebaHmm_; }
    const std::shared_ptr<MandarinG2pwModel>& g2pw() const { return g2pw_; }
    const MandarinCustomLexicon& customLexicon() const { return customLexicon_; }
    void setCustomLexicon(MandarinCustomLexicon lexicon) { customLexicon_ = std::move(lexicon); }

    // The whole pipeline. Throws KokoroAneError::inputProcessingFailed for a text that is empty after
    // normalisation, or that yields no phonemes at all. A failing g2pW model is logged and the dictionary
    // readings are kept.
    std::string phonemize(std::string_view text) const;

    // Full-width punctuation to ASCII, 「」『』 to curly quotes, each run of white space to one space, trimmed.
    static std::string normalizeText(std::string_view text);
    // True when any scalar is a Han character (the CJK ideograph blocks and 〇).
    static bool looksLikeHanzi(std::string_view text);

    SegmentResult segment(const std::vector<std::string>& chars) const;

private:
    void flushHanziRun(std::vector<std::string>& run, std::int64_t runStart, std::string& literal,
                       SegmentResult& result) const;
    static void emitLexiconHit(const std::vector<MandarinCustomLexicon::Token>& tokens, std::vector<Segment>& segments);
    static std::string render(const std::vector<Segment>& segments);

    std::shared_ptr<const MandarinPinyinDict> dict_;
    std::optional<MandarinJiebaHmm> jiebaHmm_;
    std::shared_ptr<MandarinG2pwModel> g2pw_;
    MandarinCustomLexicon customLexicon_;
};

}  // namespace dorive
