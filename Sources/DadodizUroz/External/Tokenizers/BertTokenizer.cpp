/*
 * Turns text into WordPiece tokens and maps tokens to ids and back. BertTokenizer::tokenize can
 * first put spaces around CJK ideographs. It then hands the text to BasicTokenizer, which splits
 * at tabs and space separators, optionally folds accents and case, and splits off punctuation.
 * Each resulting word goes to WordpieceTokenizer for a greedy longest-match split. The vocabulary
 * is built once, keyed by canonical form, and shared by pointer between BertTokenizer and its
 * WordpieceTokenizer, while the reverse id map is built from the raw texts. The Config constructor
 * layers added tokens over the model vocabulary before delegating.
 */
#include "DadodizUroz/External/Tokenizers/BertTokenizer.hpp"

#include "DadodizUroz/External/Tokenizers/Normalizer.hpp"
#include "DadodizUroz/External/Tokenizers/TokenizerError.hpp"
#include "DadodizUroz/External/Tokenizers/TokenizerText.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>

namespace dadodizuroz {

namespace text = platform::text;
using tokenizertext::canonicalKey;
using tokenizertext::firstScalar;

namespace {

// Accents removed, case kept: canonical decomposition without the nonspacing marks, composed again.
std::string diacriticFolded(const std::string& input) {
    std::string stripped;
    stripped.reserve(input.size());
    for (char32_t scalar : text::codePoints(text::normalized(input, text::NormalizationForm::NFD))) {
        if (text::generalCategory(scalar) != text::GeneralCategory::nonspacingMark) tokenizertext::appendScalar(stripped, scalar);
    }
    return text::normalized(stripped, text::NormalizationForm::NFC);
}

// Only tab and space-separator scalars split words; newline and carriage return are not separators
// here and stay inside the current word.
bool isWordSeparator(char32_t scalar) {
    return scalar == U'\t' || text::generalCategory(scalar) == text::GeneralCategory::spaceSeparator;
}

// The ASCII ranges tested first count as punctuation whatever text::isPunctuation says of them, so
// symbols such as '$', '+' or '^' are split off like ',' or '.'. Only the character's first scalar
// decides.
bool isPunctuationCharacter(std::string_view character) {
    const char32_t scalar = firstScalar(character);
    if ((scalar >= 0x21 && scalar <= 0x2F) || (scalar >= 0x3A && scalar <= 0x40) || (scalar >= 0x5B && scalar <= 0x60) ||
        (scalar >= 0x7B && scalar <= 0x7E)) {
        return true;
    }
    return text::isPunctuation(scalar);
}

}  // namespace

// Keys are canonical forms, so two vocabulary texts that are canonically equivalent collapse to
// one entry. insert_or_assign keeps whichever comes later in the unordered source map, so which id
// survives depends on that map's iteration order.
CanonicalVocabulary::CanonicalVocabulary(const std::unordered_map<std::string, TokenId>& vocab) {
    ids_.reserve(vocab.size());
    for (const auto& [token, id] : vocab) ids_.insert_or_assign(canonicalKey(token), id);
}

// The query is canonicalised the same way, so a composed and a decomposed spelling of one token
// find the same id.
std::optional<TokenId> CanonicalVocabulary::find(const std::string& token) const {
    auto found = ids_.find(canonicalKey(token));
    if (found == ids_.end()) return std::nullopt;
    return found->second;
}

// These special tokens are kept whole by tokenize only when one appears as a complete
// white-space-separated piece; "[CLS]." is split like any other word, into "[", "cls", "]" and "."
// when lowercasing.
BasicTokenizer::BasicTokenizer(bool doLowerCase)
    : doLowerCase_(doLowerCase), neverSplit_{"[UNK]", "[SEP]", "[PAD]", "[CLS]", "[MASK]"} {}

// Works in two passes. The first splits the (optionally accent-folded) text at word separators;
// the second lowercases each piece that is not a never-split token and cuts it at every
// punctuation character, which becomes a word of its own. Example with doLowerCase: "Héllo,
// world!" gives pieces "Hello," and "world!", then words "hello", ",", "world", "!".
std::vector<std::string> BasicTokenizer::tokenize(const std::string& input) const {
    // Accent folding is tied to doLowerCase; with it off the text is neither folded nor
    // lowercased.
    const std::string folded = doLowerCase_ ? diacriticFolded(input) : input;
    std::vector<std::string> pieces;
    std::string current;
    // Steps by scalar length so a multi-byte UTF-8 sequence is never cut; consecutive separators
    // produce no empty pieces because current is pushed only when non-empty.
    for (std::size_t at = 0; at < folded.size();) {
        const std::size_t length = tokenizertext::scalarLength(folded, at);
        if (isWordSeparator(tokenizertext::scalarAt(folded, at))) {
            if (!current.empty()) pieces.push_back(std::move(current));
            current.clear();
        } else {
            current.append(folded, at, length);
        }
        at += length;
    }
    if (!current.empty()) pieces.push_back(std::move(current));

    std::vector<std::string> words;
    for (auto& piece : pieces) {
        // The never-split check runs before lowercasing, so "[CLS]" keeps its case even when
        // doLowerCase is set.
        if (std::find(neverSplit_.begin(), neverSplit_.end(), piece) != neverSplit_.end()) {
            words.push_back(std::move(piece));
            continue;
        }
        const std::string word = doLowerCase_ ? text::lowercased(piece, "") : piece;
        std::string currentWord;
        for (auto character : tokenizertext::characters(word)) {
            if (isPunctuationCharacter(character)) {
                if (!currentWord.empty()) words.push_back(std::move(currentWord));
                currentWord.clear();
                words.emplace_back(character);
            } else {
                currentWord += character;
            }
        }
        if (!currentWord.empty()) words.push_back(std::move(currentWord));
    }
    return words;
}

WordpieceTokenizer::WordpieceTokenizer(std::shared_ptr<const CanonicalVocabulary> vocab) : vocab_(std::move(vocab)) {}

// Greedy longest match: from each start position the candidate shrinks from the end of the word
// until the vocabulary contains it, and the next search starts where that match ended. Non-initial
// candidates carry "##". Example with vocabulary {un, ##aff, ##able}: "unaffable" tries
// "unaffable", "unaffabl", … down to "un", then "##affable" … "##aff", then "##able", giving
// ["un", "##aff", "##able"].
std::vector<std::string> WordpieceTokenizer::tokenize(const std::string& word) const {
    const auto characters = tokenizertext::characters(word);
    // A word of more than maxInputCharsPerWord_ characters (100 by default) becomes a single
    // unknown token without any search.
    if (characters.size() > static_cast<std::size_t>(maxInputCharsPerWord_)) return {unkToken_};
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < characters.size()) {
        std::optional<std::string> found;
        std::size_t end = characters.size();
        // A match always has end > start, so start grows on every pass and the outer loop ends.
        for (; end > start; --end) {
            std::string candidate = start > 0 ? "##" : "";
            for (std::size_t i = start; i < end; ++i) candidate += characters[i];
            if (vocab_->contains(candidate)) {
                found = std::move(candidate);
                break;
            }
        }
        // If any position has no match, the pieces already found are discarded and the whole word
        // becomes one unknown token.
        if (!found) return {unkToken_};
        pieces.push_back(std::move(*found));
        start = end;
    }
    return pieces;
}

// vocab_ is declared before wordpieceTokenizer_, so it is already built when its pointer is handed
// over. The reverse map idsToTokens_ is made from the raw texts, not the canonical keys.
BertTokenizer::BertTokenizer(std::unordered_map<std::string, TokenId> vocab, std::optional<std::vector<std::string>>,
                             bool tokenizeChineseChars, std::optional<std::string> bosToken,
                             std::optional<std::string> eosToken, bool fuseUnknownTokens, bool doLowerCase)
    : vocab_(std::make_shared<const CanonicalVocabulary>(vocab)),
      basicTokenizer_(doLowerCase),
      wordpieceTokenizer_(vocab_),
      tokenizeChineseChars_(tokenizeChineseChars),
      idsToTokens_(Utils::invert<std::string, TokenId>(vocab)),
      bosToken_(std::move(bosToken)),
      eosToken_(std::move(eosToken)),
      fuseUnknownTokens_(fuseUnknownTokens) {
    // Special-token ids use the canonical lookup; a token absent from the vocabulary leaves its id
    // empty while the token text is still reported.
    if (bosToken_) bosTokenId_ = vocab_->find(*bosToken_);
    if (eosToken_) eosTokenId_ = vocab_->find(*eosToken_);
}

namespace {

// Later layers win. First comes the model's "vocab" map, skipping entries whose value is not an
// integer. Then each "addedTokens" entry with both an integer "id" and a text "content", then the
// addedTokens argument. Example: "[UNK]" → 100 in vocab and an added entry {content "[UNK]", id 0}
// leave "[UNK]" → 0.
std::unordered_map<std::string, TokenId> layeredVocabulary(const Config& tokenizerData, const AddedTokenMap& addedTokens) {
    const auto* vocab = tokenizerData.member("model").member("vocab").dictionaryView();
    if (!vocab) throw TokenizerError::missingVocab();
    std::unordered_map<std::string, TokenId> layered;
    layered.reserve(vocab->size());
    for (const auto& [key, value] : *vocab) {
        if (auto id = value.integer()) layered.insert_or_assign(key.string(), *id);
    }
    if (const auto* list = tokenizerData.member("addedTokens").arrayView()) {
        for (const auto& element : *list) {
            auto id = element.member("id").integer();
            auto content = element.member("content").string();
            if (id && content) layered.insert_or_assign(*content, *id);
        }
    }
    for (const auto& [token, id] : addedTokens) layered.insert_or_assign(token, id);
    return layered;
}

}  // namespace

// Defaults when the configuration lacks a key: CJK spacing on, unknown-token fusing off,
// lowercasing on; bosToken and eosToken stay empty.
BertTokenizer::BertTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, const AddedTokenMap& addedTokens)
    : BertTokenizer(layeredVocabulary(tokenizerData, addedTokens), tokenizerData.member("model").member("merges").get(),
                    tokenizerConfig.member("handleChineseChars").boolean(true), tokenizerConfig.member("bosToken").string(),
                    tokenizerConfig.member("eosToken").string(), tokenizerConfig.member("fuseUnk").boolean(false),
                    tokenizerConfig.member("doLowerCase").boolean(true)) {}

std::vector<std::string> BertTokenizer::tokenize(const std::string& input) const {
    const std::string prepared = tokenizeChineseChars_ ? spacedChineseCharacters(input) : input;
    std::vector<std::string> tokens;
    for (const auto& word : basicTokenizer_.tokenize(prepared)) {
        for (auto& piece : wordpieceTokenizer_.tokenize(word)) tokens.push_back(std::move(piece));
    }
    return tokens;
}

// Any token missing from the vocabulary maps to the unknown token's id; the result is empty only
// when "[UNK]" itself is absent.
std::optional<TokenId> BertTokenizer::convertTokenToId(const std::string& token) const {
    if (auto id = vocab_->find(token)) return id;
    return unknownTokenId();
}

std::optional<std::string> BertTokenizer::convertIdToToken(TokenId id) const {
    auto found = idsToTokens_.find(id);
    if (found == idsToTokens_.end()) return std::nullopt;
    return found->second;
}

// Looked up through the shared vocabulary on every call rather than cached.
std::optional<TokenId> BertTokenizer::unknownTokenId() const { return vocab_->find(wordpieceTokenizer_.unkToken()); }

}  // namespace dadodizuroz
