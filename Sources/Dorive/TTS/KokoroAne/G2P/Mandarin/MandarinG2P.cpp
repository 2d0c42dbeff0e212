/*
 * Turns Mandarin text into the phoneme string. phonemize normalizes numbers, punctuation and
 * whitespace; segment then cuts the characters into segments (dictionary readings, lexicon
 * syllables, punctuation, literal text) and lists the single characters that have several
 * readings. If a g2pW model is present, its picks replace those characters' segments, and render
 * finally groups the syllables between punctuation and literals, applies erhua and tone sandhi,
 * and encodes them. In segment, ASCII and punctuation come first, then the custom lexicon, then
 * the longest dictionary phrase of two or more characters; any other character joins a Hanzi run,
 * split later by the jieba HMM or one character at a time.
 */
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinErhua.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneError.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <map>

namespace dorive {

namespace text = platform::text;

namespace {

const AppLogger& mandarinG2PLogger() {
    static const AppLogger instance("MandarinG2P");
    return instance;
}

// Lets std::visit in render take one lambda per segment kind.
template <class... Visitors> struct Overloaded : Visitors... {
    using Visitors::operator()...;
};

// The moved-from string is cleared so the caller can keep appending to it.
void flushLiteral(std::string& literal, std::vector<MandarinG2P::Segment>& segments) {
    if (literal.empty()) return;
    segments.emplace_back(MandarinG2P::Literal{std::move(literal)});
    literal.clear();
}

// Erhua, sandhi and encoding of the syllables collected since the last punctuation or literal.
void flushPending(std::vector<MandarinG2P::Syllable>& pending, std::string& output) {
    if (pending.empty()) return;
    MandarinErhua::merge(pending);
    MandarinToneSandhi::apply(pending);
    for (const auto& syllable : pending) {
        if (const auto phonemes = MandarinBopomofoMap::encode(syllable.base, syllable.tone, syllable.erhua)) {
            output += *phonemes;
        } else {
            mandarinG2PLogger().warning("Mandarin G2P dropped untranslatable syllable '" + syllable.base +
                                        std::to_string(syllable.tone) + "'");
        }
    }
    pending.clear();
}

}  // namespace

// This form uses the empty lexicon.
MandarinG2P::MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                         std::shared_ptr<MandarinG2pwModel> g2pw)
    : dict_(std::move(dict)),
      jiebaHmm_(std::move(jiebaHmm)),
      g2pw_(std::move(g2pw)),
      customLexicon_(MandarinCustomLexicon::empty()) {}

// This form has no HMM and no g2pW model, so Hanzi runs split one character at a time and the
// dictionary's first reading is always used.
MandarinG2P::MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, MandarinCustomLexicon customLexicon)
    : dict_(std::move(dict)), customLexicon_(std::move(customLexicon)) {}

std::string MandarinG2P::phonemize(std::string_view input) const {
    const std::string normalized = normalizeText(MandarinNumberNormalizer::normalize(input));
    // Input that holds only white space is empty after normalization and is rejected here.
    if (normalized.empty()) throw KokoroAneError::inputProcessingFailed("(empty input)");
    const auto chars = MandarinText::characters(normalized);
    SegmentResult result = segment(chars);

    // Each target holds the index of its segment and the character's absolute position; a position
    // missing from the labels keeps the dictionary's reading. If disambiguate throws, the error is
    // logged and every target keeps its dictionary reading.
    if (g2pw_ && !result.targets.empty()) {
        std::vector<std::int64_t> positions;
        positions.reserve(result.targets.size());
        for (const auto& target : result.targets) positions.push_back(target.charPos);
        try {
            const auto labels = g2pw_->disambiguate(chars, positions);
            for (const auto& target : result.targets) {
                const auto label = labels.find(target.charPos);
                if (label == labels.end()) continue;
                // The pick is read like a dictionary reading, so sandhi and the encoder's symbols apply;
                // a label that spells no syllable keeps the dictionary's reading.
                if (const auto syllable = MandarinPolyphoneCatalog::pinyinSyllable(label->second)) {
                    // The replacement is a Syllables segment, which render appends as it is,
                    // without MandarinPinyinNormalizer::normalize.
                    result.segments[static_cast<std::size_t>(target.segmentIdx)] = Syllables{{*syllable}};
                }
            }
        } catch (const std::exception& error) {
            mandarinG2PLogger().warning(std::string("g2pW disambiguation failed (") + error.what() + ") \u2014 " +
                                        "falling back to dict pick");
        }
    }

    // The result can still be empty, for example when every syllable was dropped as
    // untranslatable, and that is reported as a failure.
    std::string output = render(result.segments);
    if (output.empty()) {
        throw KokoroAneError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" + std::string(input) +
                                                    "'");
    }
    return output;
}

// Full-width punctuation becomes its ASCII form and corner brackets become curly quotes. Each run
// of white space becomes one space, leading white space is dropped by the output.empty() check and
// trailing white space by trimmed(): "你好，  世界。" becomes "你好, 世界.".
std::string MandarinG2P::normalizeText(std::string_view input) {
    static const std::map<std::string, std::string, std::less<>> replacements = {
        {"\uFF0C", ","}, {"\u3001", ","}, {"\u3002", "."},      {"\uFF01", "!"},      {"\uFF1F", "?"},
        {"\uFF1B", ";"}, {"\uFF1A", ":"}, {"\uFF08", "("},      {"\uFF09", ")"},      {"\uFF0F", "/"},
        {"\u300C", "\u201C"}, {"\u300E", "\u201C"}, {"\u300D", "\u201D"}, {"\u300F", "\u201D"},
    };
    std::string output;
    bool inWhitespace = false;
    for (const auto& character : MandarinText::characters(input)) {
        if (text::isWhitespace(MandarinText::firstScalar(character))) {
            if (!inWhitespace && !output.empty()) output += ' ';
            inWhitespace = true;
            continue;
        }
        inWhitespace = false;
        // All keys are multi-byte, so single-byte characters skip the lookup.
        if (character.size() > 1) {
            const auto replacement = replacements.find(MandarinText::canonical(character));
            if (replacement != replacements.end()) {
                output += replacement->second;
                continue;
            }
        }
        output += character;
    }
    return text::trimmed(output);
}

// True as soon as any scalar lies in the CJK ideograph blocks tested (the BMP blocks and the
// supplementary ones up to 0x3134F) or is U+3007.
bool MandarinG2P::looksLikeHanzi(std::string_view input) {
    for (const char32_t scalar : text::codePoints(input)) {
        if ((scalar >= 0x4E00 && scalar <= 0x9FFF) || (scalar >= 0x3400 && scalar <= 0x4DBF) ||
            (scalar >= 0xF900 && scalar <= 0xFAFF) || (scalar >= 0x20000 && scalar <= 0x2FA1F) ||
            (scalar >= 0x30000 && scalar <= 0x3134F) || scalar == 0x3007) {
            return true;
        }
    }
    return false;
}

MandarinG2P::SegmentResult MandarinG2P::segment(const std::vector<std::string>& chars) const {
    SegmentResult result;
    std::string literal;
    std::vector<std::string> run;
    std::int64_t runStart = 0;
    // The floor of 2 keeps the phrase search below able to try two-character words even when the
    // dictionary reports a smaller maximum.
    const std::size_t maxLen = static_cast<std::size_t>(std::max(dict_->maxPhraseCharCount(), 2));
    std::size_t i = 0;
    while (i < chars.size()) {
        const std::string& character = chars[i];
        const bool punctuation = MandarinBopomofoMap::isAllowedPunctuation(character);
        // Punctuation and ASCII end the current Hanzi run. ASCII gathers into the literal, while
        // punctuation first emits the pending literal and then becomes a segment of its own.
        if (punctuation || MandarinText::firstScalar(character) < 0x80) {
            flushHanziRun(run, runStart, literal, result);
            if (punctuation) {
                flushLiteral(literal, result.segments);
                result.segments.emplace_back(Punctuation{character});
            } else {
                literal += character;
            }
            ++i;
            continue;
        }
        // The caller's lexicon is tried before the dictionary at every Hanzi position.
        if (const auto hit = customLexicon_.longestMatch(chars, i)) {
            flushHanziRun(run, runStart, literal, result);
            flushLiteral(literal, result.segments);
            emitLexiconHit(*hit->tokens, result.segments);
            i += hit->length;
            continue;
        }
        bool matched = false;
        const std::size_t remaining = chars.size() - i;
        if (remaining >= 2) {
            // Phrases are tried from the longest down to two characters; a lone character falls
            // through to the run.
            for (std::size_t length = std::min(remaining, maxLen); length >= 2; --length) {
                const auto* readings = dict_->phrase(MandarinText::joined(chars, i, length));
                if (!readings) continue;
                flushHanziRun(run, runStart, literal, result);
                flushLiteral(literal, result.segments);
                result.segments.emplace_back(Pinyin{*readings, static_cast<int>(length)});
                i += length;
                matched = true;
                break;
            }
        }
        if (matched) continue;
        // runStart keeps the position of the run's first character, so targets recorded later get
        // absolute positions in chars.
        if (run.empty()) runStart = static_cast<std::int64_t>(i);
        run.push_back(character);
        ++i;
    }
    flushHanziRun(run, runStart, literal, result);
    flushLiteral(literal, result.segments);
    return result;
}

// Each word the HMM returns (or each single character) becomes one Pinyin segment if it is a
// dictionary phrase of two or more characters. Otherwise each of its characters gets its first
// single reading, and a character with two or more readings is also recorded as a target, its
// segment index taken before the emplace. A character with no reading becomes a Literal. The
// offset + j bound stops at the end of the run even if the lengths add up to more.
void MandarinG2P::flushHanziRun(std::vector<std::string>& run, std::int64_t runStart, std::string& literal,
                                SegmentResult& result) const {
    if (run.empty()) return;
    // Emitting the literal first keeps text order: in "abc中" the letters are collected before 中
    // joins the run, so "abc" must come out ahead of it.
    flushLiteral(literal, result.segments);
    std::vector<std::size_t> lengths;
    if (jiebaHmm_) {
        lengths = jiebaHmm_->wordLengths(run);
    } else {
        lengths.assign(run.size(), 1);
    }
    std::size_t offset = 0;
    for (const std::size_t n : lengths) {
        const std::string word = MandarinText::joined(run, offset, n);
        const auto* readings = n > 1 ? dict_->phrase(word) : nullptr;
        if (readings) {
            result.segments.emplace_back(Pinyin{*readings, static_cast<int>(n)});
        } else {
            for (std::size_t j = 0; j < n && offset + j < run.size(); ++j) {
                const std::string& character = run[offset + j];
                const auto* singles = dict_->single(static_cast<std::uint32_t>(MandarinText::firstScalar(character)));
                if (singles && !singles->empty()) {
                    if (singles->size() >= 2) {
                        result.targets.push_back({static_cast<std::int64_t>(result.segments.size()),
                                                  runStart + static_cast<std::int64_t>(offset + j)});
                    }
                    result.segments.emplace_back(Pinyin{{singles->front()}, 1});
                } else {
                    result.segments.emplace_back(Literal{character});
                }
            }
        }
        offset += n;
    }
    run.clear();
}

// Consecutive pinyin tokens become one Syllables segment, and consecutive bopomofo tokens are
// joined into one Literal. A bopomofo token is therefore written verbatim and, in render, ends the
// syllable group before it.
void MandarinG2P::emitLexiconHit(const std::vector<MandarinCustomLexicon::Token>& tokens, std::vector<Segment>& segments) {
    std::vector<Syllable> syllables;
    std::string buffer;
    for (const auto& token : tokens) {
        if (const auto* syllable = std::get_if<Syllable>(&token)) {
            flushLiteral(buffer, segments);
            syllables.push_back(*syllable);
        } else {
            if (!syllables.empty()) segments.emplace_back(Syllables{std::move(syllables)});
            syllables.clear();
            buffer += std::get<MandarinCustomLexicon::Bopomofo>(token).text;
        }
    }
    if (!syllables.empty()) segments.emplace_back(Syllables{std::move(syllables)});
    flushLiteral(buffer, segments);
}

// Pinyin readings are normalized into syllables and Syllables are appended as they are. Both stay
// pending across segments, so sandhi and erhua can span dictionary phrases and lexicon hits up to
// the next punctuation or literal, whose text is written unchanged.
std::string MandarinG2P::render(const std::vector<Segment>& segments) {
    std::string output;
    std::vector<Syllable> pending;
    for (const auto& segment : segments) {
        std::visit(Overloaded{
                       [&](const Pinyin& pinyin) {
                           for (const auto& reading : pinyin.readings) {
                               pending.push_back(MandarinPinyinNormalizer::normalize(reading));
                           }
                       },
                       [&](const Syllables& syllables) {
                           pending.insert(pending.end(), syllables.syllables.begin(), syllables.syllables.end());
                       },
                       [&](const Punctuation& punctuation) {
                           flushPending(pending, output);
                           output += punctuation.text;
                       },
                       [&](const Literal& literal) {
                           flushPending(pending, output);
                           output += literal.text;
                       },
                   },
                   segment);
    }
    flushPending(pending, output);
    return output;
}

}  // namespace dorive
