/*
 * Implements the byte-pair model. The constructor reads ranked merges and the vocabulary, with
 * added tokens overriding it, from configuration. merged then repeatedly joins the adjacent pair
 * with the lowest rank until no pair has a rank. Each symbol carries its input text and a
 * canonical key: ranks are looked up by key, while output keeps the input text. tokenize emits
 * each merged piece that is in the vocabulary and falls back to "<0xNN>" byte tokens for pieces
 * that are missing or that map to the unknown id.
 */
#include "DadodizUroz/External/Tokenizers/BPETokenizer.hpp"

#include "DadodizUroz/External/Tokenizers/ByteEncoder.hpp"
#include "DadodizUroz/External/Tokenizers/DadodizUrozError.hpp"
#include "DadodizUroz/External/Tokenizers/PreTokenizer.hpp"
#include "DadodizUroz/External/Tokenizers/StringSplitting.hpp"
#include "DadodizUroz/External/Tokenizers/TokenizerError.hpp"
#include "DadodizUroz/External/Tokenizers/TokenizerText.hpp"

#include <cstdio>
#include <limits>

namespace dadodizuroz {

using tokenizertext::canonicalKey;

// This is the boost-style hash_combine step with the 64-bit golden-ratio constant. The order of
// the arguments matters, so ("a","b") and ("b","a") usually hash differently.
std::size_t BytePairHash::combine(std::string_view a, std::string_view b) noexcept {
    const std::size_t first = std::hash<std::string_view>{}(a);
    return first ^ (std::hash<std::string_view>{}(b) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
}

std::optional<std::vector<std::vector<std::string>>> BPETokenizer::mergesFromConfig(const std::optional<Config>& config) {
    if (!config) return std::nullopt;
    const auto* list = config->arrayView();
    if (!list) return std::nullopt;
    std::vector<std::vector<std::string>> merges;
    merges.reserve(list->size());
    for (const auto& element : *list) {
        if (auto text = element.string()) {
            std::vector<std::string> parts;
            std::size_t start = 0;
            // The text is split at every single space, so "a  b" gives "a", "", "b"; the part
            // after the last space is added after the loop.
            for (std::size_t space = text->find(' '); space != std::string::npos; space = text->find(' ', start)) {
                parts.push_back(text->substr(start, space - start));
                start = space + 1;
            }
            parts.push_back(text->substr(start));
            merges.push_back(std::move(parts));
        } else if (auto texts = element.get()) {
            merges.push_back(std::move(*texts));
        }
    }
    return merges;
}

BPETokenizer::BPETokenizer(const Config& tokenizerConfig, const Config& tokenizerData, const AddedTokenMap& addedTokens) {
    const Config model = tokenizerData.member("model");
    const auto merges = mergesFromConfig(model.member("merges"));
    if (!merges) throw DadodizUrozError::invalidConfiguration("BPETokenizer requires merges");
    const auto* vocab = model.member("vocab").dictionaryView();
    if (!vocab) throw TokenizerError::missingVocab();

    bpeRanks_.reserve(merges->size());
    // A merge's rank is its position in the list. Only the first two parts are used, and a
    // repeated pair keeps its later, higher rank because of insert_or_assign.
    for (std::size_t rank = 0; rank < merges->size(); ++rank) {
        const auto& merge = (*merges)[rank];
        if (merge.size() < 2) {
            throw DadodizUrozError::invalidConfiguration("BPETokenizer requires merges: merge " + std::to_string(rank) +
                                                         " has fewer than two texts");
        }
        bpeRanks_.insert_or_assign(BytePair{canonicalKey(merge[0]), canonicalKey(merge[1])}, rank);
    }

    tokensToIds_.reserve(vocab->size() + addedTokens.size());
    for (const auto& [key, value] : *vocab) {
        // Vocabulary values that are not integers are skipped.
        if (auto id = value.integer()) tokensToIds_.insert_or_assign(key.string(), *id);
    }
    // Added tokens replace vocabulary ids for the same text.
    for (const auto& [text, id] : addedTokens) tokensToIds_.insert_or_assign(text, id);
    idsToTokens_ = Utils::invert<std::string, TokenId>(tokensToIds_);

    auto idOf = [&](const std::optional<std::string>& token) -> std::optional<TokenId> {
        if (!token) return std::nullopt;
        auto found = tokensToIds_.find(*token);
        if (found == tokensToIds_.end()) return std::nullopt;
        return found->second;
    };
    // A special token whose text is not in the vocabulary gets no id.
    unknownToken_ = TokenizerModel::unknownToken(tokenizerConfig);
    unknownTokenId_ = idOf(unknownToken_);
    eosToken_ = addedTokenAsString(tokenizerConfig.member("eosToken"));
    eosTokenId_ = idOf(eosToken_);
    bosToken_ = addedTokenAsString(tokenizerConfig.member("bosToken"));
    bosTokenId_ = idOf(bosToken_);
    fuseUnknownTokens_ = tokenizerConfig.member("fuseUnk").boolean(false);
}

std::optional<TokenId> BPETokenizer::convertTokenToId(const std::string& token) const {
    auto found = tokensToIds_.find(token);
    // Text outside the vocabulary maps to the unknown id, or to nothing when the configuration
    // names no unknown token.
    if (found == tokensToIds_.end()) return unknownTokenId_;
    return found->second;
}

std::optional<std::string> BPETokenizer::convertIdToToken(TokenId id) const {
    auto found = idsToTokens_.find(id);
    if (found == idsToTokens_.end()) return std::nullopt;
    return found->second;
}

std::string BPETokenizer::byteEncode(const std::string& text) const { return byteLevelEncoded(text); }

std::vector<std::string> BPETokenizer::hexaEncode(const std::string& text) const {
    // The expression is static, so it is compiled once and shared by every instance.
    static const TextSearch expression = TextSearch::regularExpression(ByteLevelPreTokenizer::RE);
    std::vector<std::string> tokens;
    for (const auto& range : expression.ranges(text)) {
        for (std::size_t at = range.begin; at < range.end; ++at) {
            char token[8];
            // "<0xNN>" takes 6 characters plus the terminator, so 8 bytes suffice; bytes that fall
            // outside every match of the expression produce no token.
            std::snprintf(token, sizeof token, "<0x%02X>", static_cast<unsigned>(static_cast<unsigned char>(text[at])));
            tokens.emplace_back(token);
        }
    }
    return tokens;
}

std::unordered_set<BytePair, BytePairHash, BytePairEqual> BPETokenizer::getPairs(const std::vector<std::string>& word) {
    std::unordered_set<BytePair, BytePairHash, BytePairEqual> pairs;
    // Repeated pairs collapse, so "a","a","a" gives one pair.
    for (std::size_t i = 0; i + 1 < word.size(); ++i) pairs.insert(BytePair{word[i], word[i + 1]});
    return pairs;
}

std::optional<std::size_t> BPETokenizer::rankOf(std::string_view a, std::string_view b) const {
    auto found = bpeRanks_.find(std::pair<std::string_view, std::string_view>(a, b));
    if (found == bpeRanks_.end()) return std::nullopt;
    return found->second;
}

std::vector<BPETokenizer::Symbol> BPETokenizer::merged(const std::string& token) const {
    std::vector<Symbol> word;
    for (auto character : tokenizertext::characters(token)) word.push_back({std::string(character), canonicalKey(character)});
    if (word.size() <= 1) return word;
    std::vector<Symbol> next;
    while (word.size() > 1) {
        std::size_t best = std::numeric_limits<std::size_t>::max();
        std::size_t bestAt = 0;
        for (std::size_t i = 0; i + 1 < word.size(); ++i) {
            // Strict < keeps the leftmost occurrence of the best pair; every occurrence of that
            // pair is merged below anyway.
            if (auto rank = rankOf(word[i].key, word[i + 1].key); rank && *rank < best) {
                best = *rank;
                bestAt = i;
            }
        }
        if (best == std::numeric_limits<std::size_t>::max()) break;
        // Every occurrence of the chosen pair, left to right without overlap.
        const std::string first = word[bestAt].key;
        const std::string second = word[bestAt + 1].key;
        next.clear();
        next.reserve(word.size());
        for (std::size_t i = 0; i < word.size();) {
            // Merging runs left to right without overlap: with keys "a","a","a" and the pair
            // (a,a), the result is "aa","a".
            if (i + 1 < word.size() && word[i].key == first && word[i + 1].key == second) {
                // The joined key is normalized again, so later lookups compare in the same form as
                // the merge entries.
                next.push_back({word[i].text + word[i + 1].text, canonicalKey(word[i].key + word[i + 1].key)});
                i += 2;
            } else {
                next.push_back(std::move(word[i]));
                ++i;
            }
        }
        // next keeps its capacity and is reused as the buffer for the following round.
        std::swap(word, next);
    }
    return word;
}

std::string BPETokenizer::bpe(const std::string& token) const {
    // Text of zero or one character has nothing to merge and is returned as it is.
    if (tokenizertext::characterCount(token) <= 1) return token;
    std::string joined;
    for (const auto& symbol : merged(token)) {
        if (!joined.empty()) joined += ' ';
        joined += symbol.text;
    }
    return joined;
}

std::vector<std::string> BPETokenizer::tokenize(const std::string& text) const {
    std::vector<std::string> tokens;
    // A piece found in the vocabulary is still byte-encoded when its id is the unknown id.
    auto emit = [&](std::string piece) {
        auto found = tokensToIds_.find(piece);
        if (found != tokensToIds_.end() && (!unknownTokenId_ || found->second != *unknownTokenId_)) {
            tokens.push_back(std::move(piece));
            return;
        }
        for (auto& byteToken : hexaEncode(piece)) tokens.push_back(std::move(byteToken));
    };
    // The symbols joined with spaces and cut at spaces again: a symbol that holds spaces falls apart there.
    for (auto& symbol : merged(text)) {
        if (symbol.text.find(' ') == std::string::npos) {
            if (!symbol.text.empty()) emit(std::move(symbol.text));
            continue;
        }
        std::size_t start = 0;
        // "a b" gives "a" and "b"; consecutive spaces give empty ranges, which are skipped.
        for (std::size_t space = symbol.text.find(' '); ; space = symbol.text.find(' ', start)) {
            const std::size_t end = space == std::string::npos ? symbol.text.size() : space;
            if (end > start) emit(symbol.text.substr(start, end - start));
            if (space == std::string::npos) break;
            start = space + 1;
        }
    }
    return tokens;
}

}  // namespace dadodizuroz
