/*
 * Splits text into chunks that fit a token budget and normalizes each chunk before synthesis, then
 * turns token IDs and latents into model inputs. chunkTextWithMetadata tries the whole text first,
 * then sentences from splitSentences, then splitOversizedSentence, which falls back from clause
 * boundaries to word boundaries. It then merges neighbouring pieces greedily while they still fit.
 * Each piece records whether it continues a sentence, and normalizeText uses that flag to decide
 * on capitalization, the closing period and padding. Every size check re-encodes the candidate
 * text with the tokenizer instead of adding up counts.
 */
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/CharacterScalars.hpp"
#include "Dorive/Shared/TextReplacement.hpp"
#include "Dorive/TTS/PocketTTS/PocketTTSError.hpp"
#include "Dorive/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Dorive/TTS/Shared/TextCharacters.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace dorive {

namespace {

namespace text = platform::text;
using Characters = std::vector<std::string>;

// Only french24L gets the French list; every other language uses the general one. Entries are
// lowercase and have no period, because splitSentences lowercases the word before the period and
// looks it up here.
const std::unordered_set<std::string>& abbreviationsFor(PocketTtsLanguage language) {
    static const std::unordered_set<std::string> general = {
        "dr",  "mr",  "mrs", "ms",  "prof", "sr",  "jr",     "st",  "vs",  "etc", "inc", "ltd",
        "co",  "corp", "dept", "univ", "govt", "approx", "avg", "est", "gen", "gov", "hon", "sgt",
        "cpl", "pvt", "capt", "lt", "col", "maj", "cmdr", "adm", "rev", "sen", "rep"};
    static const std::unordered_set<std::string> french = {
        "m",   "mm",  "mme", "mmes", "mlle", "mlles", "mtre", "mtres", "dr",  "drs", "pr",   "prs", "me",
        "mes", "st",  "ste", "sts",  "stes", "etc",   "cf",   "ibid",  "op",  "cit", "ndlr", "nb",  "p",
        "pp",  "vol", "chap", "tome", "fig", "av",    "bd",   "bld",   "rte", "no",  "nos"};
    return language == PocketTtsLanguage::french24L ? french : general;
}

// The checks below look only at the first scalar of a grapheme cluster, so a digit or letter
// followed by combining marks still counts.
bool isNumberCharacter(const std::string& c) { return text::isNumber(firstScalar(c)); }
bool isAlphabeticCharacter(const std::string& c) { return text::isAlphabetic(firstScalar(c)); }
bool isUppercaseLetterCharacter(const std::string& c) {
    const char32_t scalar = firstScalar(c);
    return text::generalCategory(scalar) == text::GeneralCategory::uppercaseLetter;
}
bool isSentenceTerminator(std::string_view c) { return c == "." || c == "!" || c == "?"; }
bool isClauseSeparator(std::string_view c) { return c == "," || c == ";" || c == ":"; }

// Spaces and tabs (horizontal white space) removed at both ends.
std::string trimmedOfBlanks(std::string_view value) {
    // Only spaces and tabs are stripped, so line breaks at either end stay in the result.
    const auto scalars = text::codePoints(value);
    std::size_t first = 0;
    std::size_t last = scalars.size();
    while (first < last && text::isHorizontalWhitespace(scalars[first])) ++first;
    while (last > first && text::isHorizontalWhitespace(scalars[last - 1])) --last;
    return text::fromCodePoints({scalars.begin() + static_cast<std::ptrdiff_t>(first),
                                 scalars.begin() + static_cast<std::ptrdiff_t>(last)});
}

// Curly single and double quotes become straight ASCII quotes in every language. For French,
// guillemets also become straight double quotes, and no-break and narrow no-break spaces become
// plain spaces, so the later splitting on ' ' sees them.
void replaceQuotes(std::string& value, PocketTtsLanguage language) {
    replaceAll(value, "\u2018", "'");
    replaceAll(value, "\u2019", "'");
    replaceAll(value, "\u201C", "\"");
    replaceAll(value, "\u201D", "\"");
    if (language == PocketTtsLanguage::french24L) {
        replaceAll(value, "\u00AB", "\"");
        replaceAll(value, "\u00BB", "\"");
        replaceAll(value, "\u00A0", " ");
        replaceAll(value, "\u202F", " ");
    }
}

// Pieces between single spaces, empty pieces dropped.
std::vector<std::string> words(std::string_view value) {
    std::vector<std::string> result;
    std::size_t start = 0;
    // Using <= lets a trailing piece with no final space be taken. Runs of spaces, a leading space
    // or a trailing space yield no empty words, so "a  b " gives ["a", "b"] and an empty string
    // gives [].
    while (start <= value.size()) {
        std::size_t end = value.find(' ', start);
        if (end == std::string_view::npos) end = value.size();
        if (end > start) result.emplace_back(value.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// The count is the length of a fresh encoding of the exact text, so spacing and joins change the
// result.
std::int64_t tokenCount(const SentencePieceTokenizer& tokenizer, std::string_view value) {
    return static_cast<std::int64_t>(tokenizer.encode(value).size());
}

// Fewer than latentDim values throw a processing error.
void requireLatentWidth(const std::vector<float>& values, const char* what) {
    if (values.size() < static_cast<std::size_t>(PocketTtsConstants::latentDim)) {
        throw PocketTTSError::processingFailed(std::string(what) + " needs 32 values, got " + std::to_string(values.size()));
    }
}

}  // namespace

// The logger is a function-local static, built on first use and shared by every call.
const AppLogger& PocketTtsSynthesizer::logger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

PocketTtsSynthesizer::Array PocketTtsSynthesizer::outputArray(const platform::ml::MLFeatureProvider& outputs,
                                                              const std::string& name) {
    const auto value = outputs.featureValue(name);
    // A missing feature gives a null array rather than an error, so callers must check the result.
    return value ? value->multiArrayValue() : nullptr;
}

bool PocketTtsSynthesizer::TextChunk::operator==(const TextChunk& other) const {
    // Both texts are compared in NFC, so precomposed and decomposed forms of the same text count
    // as equal.
    return isMidSentence == other.isMidSentence &&
           text::normalized(text, text::NormalizationForm::NFC) ==
               text::normalized(other.text, text::NormalizationForm::NFC);
}

std::vector<PocketTtsSynthesizer::TextChunk> PocketTtsSynthesizer::chunkTextWithMetadata(
    std::string_view input, const SentencePieceTokenizer& tokenizer, std::int64_t maxTokens, PocketTtsLanguage language) {
    // If the whole cleaned text fits, it comes back as one chunk that is not mid-sentence, and no
    // sentence splitting happens.
    std::string cleaned = text::trimmed(input);
    replaceQuotes(cleaned, language);
    if (tokenCount(tokenizer, cleaned) <= maxTokens) return {{cleaned, false}};

    std::vector<TextChunk> pieces;
    for (const std::string& sentence : splitSentences(cleaned, language)) {
        if (tokenCount(tokenizer, sentence) <= maxTokens) {
            pieces.push_back({sentence, false});
            continue;
        }
        const auto parts = splitOversizedSentence(sentence, tokenizer, maxTokens);
        // Only the first part of an oversized sentence is marked as a sentence start; the later
        // parts are marked mid-sentence.
        for (std::size_t i = 0; i < parts.size(); ++i) pieces.push_back({parts[i], i > 0});
    }
    // If splitting produced nothing, the whole cleaned text is returned as one chunk.
    if (pieces.empty()) return {{cleaned, false}};

    std::vector<TextChunk> chunks;
    TextChunk current = pieces.front();
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const TextChunk& piece = pieces[i];
        // Pieces with different flags are never merged. For example [A start, B start, C mid, D
        // start] can give at most A+B, C and D, so a continuation never absorbs the next full
        // sentence.
        if (piece.isMidSentence != current.isMidSentence) {
            chunks.push_back(std::move(current));
            current = piece;
            continue;
        }
        std::string candidate = current.text + " " + piece.text;
        // A merge is kept only if the joined text re-encodes within maxTokens; otherwise the
        // current chunk is closed and the piece starts a new one.
        if (tokenCount(tokenizer, candidate) > maxTokens) {
            chunks.push_back(std::move(current));
            current = piece;
        } else {
            current.text = std::move(candidate);
        }
    }
    chunks.push_back(std::move(current));
    return chunks;
}

std::vector<std::string> PocketTtsSynthesizer::splitSentences(std::string_view input, PocketTtsLanguage language) {
    const auto& abbreviationSet = abbreviationsFor(language);
    // The text is walked by grapheme cluster, so multi-scalar characters are never cut apart.
    const Characters characters = text::graphemeClusters(input);
    std::vector<std::string> sentences;
    std::string current;
    auto finish = [&] {
        std::string sentence = trimmedOfBlanks(current);
        if (!sentence.empty()) sentences.push_back(std::move(sentence));
        current.clear();
    };
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::string& character = characters[i];
        current += character;
        if (!isSentenceTerminator(character)) continue;
        // A period does not end a sentence when the word before it is a known abbreviation ("Dr.
        // Smith"), when that word is a single uppercase letter ("J. Smith"), or when the next
        // character is a digit ("3.14"). Exclamation and question marks always end the sentence.
        if (character == ".") {
            Characters sentence = text::graphemeClusters(trimmedOfBlanks(current));
            if (!sentence.empty()) sentence.pop_back();
            std::string rest;
            for (const auto& c : sentence) rest += c;
            const auto restWords = words(rest);
            // The word is taken from the trimmed text so far, without its period; if there is no
            // word, the empty string is looked up.
            const std::string word = restWords.empty() ? std::string() : restWords.back();
            if (abbreviationSet.contains(text::lowercased(word))) continue;
            const Characters wordCharacters = text::graphemeClusters(word);
            if (wordCharacters.size() == 1 && isUppercaseLetterCharacter(wordCharacters.front())) continue;
            if (i + 1 < characters.size() && isNumberCharacter(characters[i + 1])) continue;
        }
        finish();
    }
    // Text after the last terminator becomes a final sentence, unless it is only blanks.
    finish();
    return sentences;
}

std::vector<std::string> PocketTtsSynthesizer::splitAtClauseBoundaries(std::string_view input) {
    const Characters characters = text::graphemeClusters(input);
    std::vector<std::string> clauses;
    std::string current;
    auto finish = [&] {
        std::string clause = trimmedOfBlanks(current);
        if (!clause.empty()) clauses.push_back(std::move(clause));
        current.clear();
    };
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::string& character = characters[i];
        current += character;
        // Each separator stays at the end of the clause it closes, so "a, b" gives ["a,", "b"].
        if (!isClauseSeparator(character)) continue;
        // "1,000": a thousands separator, not a clause boundary.
        if (character == "," && i > 0 && i + 1 < characters.size() && isNumberCharacter(characters[i - 1]) &&
            isNumberCharacter(characters[i + 1])) {
            continue;
        }
        finish();
    }
    finish();
    return clauses;
}

std::vector<std::string> PocketTtsSynthesizer::splitAtWordBoundaries(std::string_view input,
                                                                     const SentencePieceTokenizer& tokenizer,
                                                                     std::int64_t maxTokens) {
    const auto allWords = words(input);
    // Zero or one word comes back unchanged, even if it is over the budget.
    if (allWords.size() < 2) return {std::string(input)};
    std::vector<std::vector<std::string>> chunks;
    std::vector<std::string> current;
    for (const std::string& word : allWords) {
        std::vector<std::string> candidate = current;
        candidate.push_back(word);
        // A word that alone exceeds maxTokens is still added to an empty chunk, so every word
        // lands somewhere and the loop always moves on.
        if (tokenCount(tokenizer, TextCharacters::joined(candidate, " ")) > maxTokens && !current.empty()) {
            chunks.push_back(std::move(current));
            current = {word};
        } else {
            current = std::move(candidate);
        }
    }
    if (!current.empty()) chunks.push_back(std::move(current));
    // A lone last word borrows the previous chunk's last word, so no chunk is a single orphan.
    if (chunks.size() > 1 && chunks.back().size() == 1 && chunks[chunks.size() - 2].size() >= 2) {
        auto& previous = chunks[chunks.size() - 2];
        chunks.back().insert(chunks.back().begin(), previous.back());
        previous.pop_back();
    }
    std::vector<std::string> result;
    for (const auto& chunk : chunks) result.push_back(TextCharacters::joined(chunk, " "));
    return result;
}

std::vector<std::string> PocketTtsSynthesizer::splitOversizedSentence(std::string_view sentence,
                                                                      const SentencePieceTokenizer& tokenizer,
                                                                      std::int64_t maxTokens) {
    std::vector<std::string> output;
    std::string current;
    for (const std::string& clause : splitAtClauseBoundaries(sentence)) {
        // Clauses are packed greedily and joined with one space while the combined text fits.
        std::string candidate = current.empty() ? clause : current + " " + clause;
        if (tokenCount(tokenizer, candidate) <= maxTokens) {
            current = std::move(candidate);
            continue;
        }
        if (!current.empty()) output.push_back(current);
        // A clause too long on its own is split into words and flushed at once, so nothing carries
        // over. A clause that fits alone starts the next group.
        if (tokenCount(tokenizer, clause) > maxTokens) {
            for (auto& part : splitAtWordBoundaries(clause, tokenizer, maxTokens)) output.push_back(std::move(part));
            current.clear();
        } else {
            current = clause;
        }
    }
    if (!current.empty()) output.push_back(std::move(current));
    // If no clause was produced, for example because the input is only blanks, the sentence is
    // returned as it was.
    if (output.empty()) return {std::string(sentence)};
    return output;
}

// The returned pair holds the prepared text and a frame count taken from PocketTtsConstants. The
// count depends on the word count and on whether the text starts a sentence.
PocketTtsSynthesizer::NormalizedText PocketTtsSynthesizer::normalizeText(std::string_view input, bool isMidSentence,
                                                                         PocketTtsLanguage language) {
    std::string value = text::trimmed(input);
    replaceQuotes(value, language);
    // Runs of white space, line breaks included, become one space.
    {
        std::string collapsed;
        bool inSpace = false;
        // Every Unicode whitespace scalar counts here, not only spaces and tabs.
        for (char32_t scalar : text::codePoints(value)) {
            if (text::isWhitespace(scalar)) {
                if (!inSpace) collapsed += ' ';
                inSpace = true;
            } else {
                collapsed += text::fromCodePoint(scalar);
                inSpace = false;
            }
        }
        value = std::move(collapsed);
    }
    // Sentence-start text loses trailing commas, semicolons and colons, gets its first letter
    // uppercased and ends in a terminator. For example, "hello, world," becomes "Hello, world.".
    // Mid-sentence text skips all of this.
    if (!isMidSentence) {
        Characters characters = text::graphemeClusters(value);
        while (!characters.empty() && isClauseSeparator(characters.back())) characters.pop_back();
        std::string rest;
        for (const auto& c : characters) rest += c;
        characters = text::graphemeClusters(trimmedOfBlanks(rest));
        if (!characters.empty() && isAlphabeticCharacter(characters.front())) {
            characters.front() = text::uppercased(characters.front());
        }
        value.clear();
        for (const auto& c : characters) value += c;
        if (!characters.empty() && !isSentenceTerminator(characters.back())) value += ".";
    }
    const auto wordCount = static_cast<std::int64_t>(words(value).size());
    if (!isMidSentence && wordCount < PocketTtsConstants::shortTextWordThreshold) {
        // Short text that starts a sentence gets eight leading spaces and the short-text pad
        // frames; all other text gets the long-text extra frames.
        return {"        " + value, PocketTtsConstants::shortTextPadFrames};
    }
    return {value, PocketTtsConstants::longTextExtraFrames};
}

std::vector<std::vector<float>> PocketTtsSynthesizer::embedTokens(const std::vector<std::int64_t>& ids,
                                                                  const PocketTtsConstantsBundle& constants) {
    std::vector<std::vector<float>> rows;
    // An empty ID list returns before the table is checked, so an empty table is only an error
    // when there are IDs.
    if (ids.empty()) return rows;
    const auto width = static_cast<std::size_t>(PocketTtsConstants::embeddingDim);
    // The table is flat, with embeddingDim floats per row. Any trailing partial row is ignored.
    const auto rowCount = static_cast<std::int64_t>(constants.textEmbedTable.size() / width);
    if (rowCount == 0) throw PocketTTSError::processingFailed("Text embedding table is empty");
    rows.reserve(ids.size());
    for (std::int64_t id : ids) {
        std::int64_t row = id;
        // Out-of-range IDs are clamped rather than rejected. With 100 rows, ID 150 reads row 99
        // and ID -3 reads row 0, each with a warning.
        if (id < 0 || id >= rowCount) {
            logger().warning("Token ID " + std::to_string(id) + " out of range [0, " + std::to_string(rowCount) +
                             "), clamping");
            row = std::clamp<std::int64_t>(id, 0, rowCount - 1);
        }
        const auto begin = constants.textEmbedTable.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(row) * width);
        rows.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(width));
    }
    return rows;
}

std::int64_t PocketTtsSynthesizer::estimateMaxFrames(std::string_view input) {
    // Two words are added and the result is scaled by 12.5, then truncated. For example, 10 words
    // give (10 + 2) * 12.5 = 150 frames, and empty text gives 25.
    return static_cast<std::int64_t>((static_cast<double>(words(input).size()) + 2.0) * 12.5);
}

std::shared_ptr<platform::ml::MLMultiArray> PocketTtsSynthesizer::createSequenceFromLatent(const std::vector<float>& latent) {
    requireLatentWidth(latent, "Sequence latent");
    // The shape is batch 1, one step, latentDim wide.
    return floatArray({1, 1, PocketTtsConstants::latentDim}, latent.data(), latent.size());
}

std::shared_ptr<platform::ml::MLMultiArray> PocketTtsSynthesizer::createNaNSequence() {
    // memcpy copies the bit pattern into a float without breaking aliasing rules, and every one of
    // the latentDim values is set to that NaN.
    std::uint32_t bits = 0x7FC00000u;
    float nan = 0.0f;
    std::memcpy(&nan, &bits, sizeof nan);
    const std::vector<float> values(static_cast<std::size_t>(PocketTtsConstants::latentDim), nan);
    return floatArray({1, 1, PocketTtsConstants::latentDim}, values.data(), values.size());
}

std::shared_ptr<platform::ml::MLMultiArray> PocketTtsSynthesizer::createBosEmbedding(const std::vector<float>& embedding) {
    requireLatentWidth(embedding, "BOS embedding");
    // Unlike the sequence input, the BOS embedding is a one-dimensional array of latentDim values.
    return floatArray({PocketTtsConstants::latentDim}, embedding.data(), embedding.size());
}

}  // namespace dorive
