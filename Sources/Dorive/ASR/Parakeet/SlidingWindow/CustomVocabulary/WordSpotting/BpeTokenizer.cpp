/*
 * Loads a BPE tokenizer.json into vocabulary, merge and added-token tables plus a rank index, and
 * encodes text into token ids for the CTC keyword spotter. load checks the JSON shape step by step
 * and throws a typed Error naming the key path that failed. It also NFC-composes every vocabulary
 * key, merge piece and added-token content so that lookups do not depend on how the file composed
 * its text. encode lower-cases and NFKC-normalises the input, marks word boundaries, splits it
 * into grapheme clusters and keeps applying the lowest-ranked merge present. idOf then maps each
 * final piece to an id.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"

#include "Dorive/Shared/ASRConstants.hpp"
#include "Platform/Files/JsonFile.hpp"
#include "Platform/Text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>

namespace dorive {

namespace fs = std::filesystem;
namespace text = platform::text;

namespace {

// Table keys and pieces meet in composed form, so canonically equivalent texts are one key.
std::string composed(const std::string& value) { return text::normalized(value, text::NormalizationForm::NFC); }

// The unsigned test comes first because nlohmann's is_number_integer is also true for unsigned
// values. A value above the int64 maximum, such as 2^63, gives none instead of wrapping, and
// floats or strings give none as well.
std::optional<std::int64_t> integerValue(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// "left right": leading spaces skipped, the left part up to the next space, the rest (spaces included) right.
std::optional<std::pair<std::string, std::string>> splitMerge(const std::string& entry) {
    const auto start = entry.find_first_not_of(' ');
    if (start == std::string::npos) return std::nullopt;
    const auto space = entry.find(' ', start);
    if (space == std::string::npos) return std::nullopt;
    std::string left = entry.substr(start, space - start);
    std::string right = entry.substr(space + 1);
    // left cannot be empty once start is found. right is empty for an entry like "ab " with a
    // trailing space, and such an entry is rejected.
    if (left.empty() || right.empty()) return std::nullopt;
    return std::make_pair(std::move(left), std::move(right));
}

}  // namespace

BpeTokenizer::Error::Error(Kind kind, std::string description, std::string payload)
    : LocalizedError(std::move(description)), kind_(kind), payload_(std::move(payload)) {}

BpeTokenizer::Error BpeTokenizer::Error::fileNotFound(const fs::path& file) {
    return {Kind::fileNotFound, "tokenizer.json not found at " + file.string(), file.string()};
}
BpeTokenizer::Error BpeTokenizer::Error::invalidJSON(std::string message) {
    return {Kind::invalidJSON, "Invalid JSON: " + message, message};
}
BpeTokenizer::Error BpeTokenizer::Error::missingField(std::string keyPath) {
    return {Kind::missingField, "Missing required field: " + keyPath, keyPath};
}
BpeTokenizer::Error BpeTokenizer::Error::unsupportedTokenizerType(std::string type) {
    return {Kind::unsupportedTokenizerType, "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported.", type};
}

std::shared_ptr<const BpeTokenizer> BpeTokenizer::load(const fs::path& from) {
    const fs::path file = from / "tokenizer.json";
    std::error_code error;
    // The error_code overload makes an unreadable path report as not found instead of throwing a
    // filesystem error.
    if (!fs::exists(file, error)) throw Error::fileNotFound(file);
    const auto json = platform::readJsonFile(file);
    if (!json.is_object()) throw Error::invalidJSON("Root is not a dictionary");

    const auto model = json.find("model");
    if (model == json.end() || !model->is_object()) throw Error::missingField("model");
    const auto type = model->find("type");
    if (type == model->end() || !type->is_string()) throw Error::missingField("model.type");
    if (type->get<std::string>() != "BPE") throw Error::unsupportedTokenizerType(type->get<std::string>());

    auto tokenizer = std::make_shared<BpeTokenizer>();
    const auto vocab = model->find("vocab");
    if (vocab == model->end() || !vocab->is_object()) throw Error::missingField("model.vocab");
    // If two keys compose to the same NFC text, the one iterated last overwrites the other.
    for (const auto& [piece, id] : vocab->items()) {
        const auto value = integerValue(id);
        // A single id that is not an integer rejects the whole file under the model.vocab key
        // path.
        if (!value) throw Error::missingField("model.vocab");
        tokenizer->vocab_[composed(piece)] = *value;
    }

    const auto merges = model->find("merges");
    if (merges == model->end() || !merges->is_array()) throw Error::missingField("model.merges");
    for (const auto& entry : *merges) {
        std::optional<std::pair<std::string, std::string>> pair;
        if (entry.is_string()) {
            pair = splitMerge(entry.get<std::string>());
        } else if (entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_string()) {
            // Current tokenizer files write each merge as a pair of pieces.
            if (!entry[0].get<std::string>().empty() && !entry[1].get<std::string>().empty())
                pair = std::make_pair(entry[0].get<std::string>(), entry[1].get<std::string>());
        } else {
            // Any merge entry that is neither a string nor a two-string array fails the load.
            // Malformed strings and empty pieces do not fail it; they are skipped just below.
            throw Error::missingField("model.merges");
        }
        if (!pair) continue;
        pair->first = composed(pair->first);
        pair->second = composed(pair->second);
        // emplace keeps the first rank of a duplicate pair. Skipped entries are never pushed, so
        // each rank equals that pair's first index in merges_.
        tokenizer->ranks_.emplace(*pair, tokenizer->merges_.size());
        tokenizer->merges_.push_back(std::move(*pair));
    }

    if (const auto added = json.find("added_tokens"); added != json.end() && added->is_array()) {
        bool objects = true;
        // added_tokens are used only when every entry is an object; one non-object entry means the
        // whole list is ignored.
        for (const auto& entry : *added) objects = objects && entry.is_object();
        if (objects) {
            for (const auto& entry : *added) {
                const auto content = entry.find("content");
                const auto id = entry.find("id");
                // Entries without content or id are skipped, and so are non-integer ids, as the
                // next line shows.
                if (content == entry.end() || !content->is_string() || id == entry.end()) continue;
                if (const auto value = integerValue(*id)) tokenizer->addedTokens_[composed(content->get<std::string>())] = *value;
            }
        }
    }
    return tokenizer;
}

std::int64_t BpeTokenizer::idOf(const std::string& piece) const {
    // Added tokens take precedence over the vocabulary. When neither table has the piece, the
    // fallback is "<unk>" from either table, and without that the id is 0.
    if (const auto added = addedTokens_.find(piece); added != addedTokens_.end()) return added->second;
    if (const auto known = vocab_.find(piece); known != vocab_.end()) return known->second;
    if (const auto added = addedTokens_.find("<unk>"); added != addedTokens_.end()) return added->second;
    if (const auto known = vocab_.find("<unk>"); known != vocab_.end()) return known->second;
    return 0;
}

std::vector<std::int64_t> BpeTokenizer::encode(const std::string& input, bool /*addSpecialTokens*/,
                                               bool prependWordBoundary) const {
    const std::string normalized = text::normalized(text::lowercased(input), text::NormalizationForm::NFKC);
    std::string marked = prependWordBoundary ? std::string(ASRConstants::sentencePieceWordBoundary) : std::string();
    // Only the ASCII space byte becomes a boundary mark, and other whitespace stays as text: "New
    // York" with prependWordBoundary becomes "▁new▁york".
    for (const char c : normalized) {
        if (c == ' ') {
            marked += ASRConstants::sentencePieceWordBoundary;
        } else {
            marked += c;
        }
    }
    // Grapheme clusters keep a base character and its combining marks in one starting piece.
    std::vector<std::string> pieces = text::graphemeClusters(marked);

    // Each pass finds the adjacent pair with the lowest rank, then merges every non-overlapping
    // occurrence of it from left to right. For example, ["a","a","a"] with the merge ("a","a")
    // becomes ["aa","a"]. The loop ends when no adjacent pair has a rank.
    while (pieces.size() >= 2) {
        std::optional<std::size_t> bestRank;
        std::pair<std::string, std::string> best;
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
            const auto found = ranks_.find({pieces[i], pieces[i + 1]});
            if (found != ranks_.end() && (!bestRank || found->second < *bestRank)) {
                bestRank = found->second;
                best = found->first;
            }
        }
        if (!bestRank) break;
        std::vector<std::string> merged;
        merged.reserve(pieces.size());
        for (std::size_t i = 0; i < pieces.size();) {
            if (i + 1 < pieces.size() && pieces[i] == best.first && pieces[i + 1] == best.second) {
                merged.push_back(pieces[i] + pieces[i + 1]);
                i += 2;
            } else {
                merged.push_back(pieces[i]);
                ++i;
            }
        }
        pieces = std::move(merged);
    }

    std::vector<std::int64_t> ids;
    ids.reserve(pieces.size());
    for (const auto& piece : pieces) ids.push_back(idOf(piece));
    return ids;
}

}  // namespace dorive
