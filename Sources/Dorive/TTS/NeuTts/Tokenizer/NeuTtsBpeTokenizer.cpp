#include "Dorive/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

#include "Platform/Files/Files.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <optional>

namespace dorive {

using nlohmann::json;

// Used when the file's pre_tokenizer holds no Split pattern; it is compiled with bounded work like
// a pattern taken from the file.
const std::string NeuTtsBpeTokenizer::defaultSplitPattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

// The message shown to the user gets the prefix, while reason() keeps the bare text.
NeuTtsBpeTokenizer::TokenizerError::TokenizerError(std::string reason)
    : LocalizedError("Malformed tokenizer.json: " + reason), reason_(std::move(reason)) {}

NeuTtsBpeTokenizer::TokenizerError NeuTtsBpeTokenizer::TokenizerError::malformedTokenizerJson(std::string reason) {
    return TokenizerError(std::move(reason));
}

// Carries the parsed file from readTables to the private constructor; pattern is the file's Split
// regex or defaultSplitPattern.
struct NeuTtsBpeTokenizer::Tables {
    std::unordered_map<std::string, int> vocab;
    std::unordered_map<std::string, int> addedTokens;
    std::unordered_map<std::string, int> mergeRank;
    std::string pattern;
};

namespace {

// An identifier the language model can take (its inputs are 32-bit); anything else is not an integer id.
std::optional<int> identifier(const json& value) {
    // Unsigned numbers are checked first, so a value above the int range such as 3000000000 gives
    // no identifier instead of wrapping; floats and non-numbers also give none.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return static_cast<int>(number);
        return std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max()) {
            return static_cast<int>(number);
        }
    }
    return std::nullopt;
}

// Only an object whose type is exactly "Split" and whose pattern carries a string under "Regex"
// yields a pattern; other pattern forms give none.
std::optional<std::string> patternOf(const json& object) {
    const auto type = object.find("type");
    if (type == object.end() || !type->is_string() || type->get_ref<const std::string&>() != "Split") return std::nullopt;
    const auto pattern = object.find("pattern");
    if (pattern == object.end() || !pattern->is_object()) return std::nullopt;
    const auto regex = pattern->find("Regex");
    if (regex == pattern->end() || !regex->is_string()) return std::nullopt;
    return regex->get<std::string>();
}

// The pre_tokenizer's own Split wins; otherwise the first Split element of its "pretokenizers"
// array is used, skipping non-objects; anything else leaves the default to the caller.
std::optional<std::string> extractSplitPattern(const json& root) {
    const auto pre = root.find("pre_tokenizer");
    if (pre == root.end() || !pre->is_object()) return std::nullopt;
    if (auto own = patternOf(*pre)) return own;
    const auto list = pre->find("pretokenizers");
    if (list == pre->end() || !list->is_array()) return std::nullopt;
    for (const auto& element : *list) {
        if (!element.is_object()) continue;
        if (auto found = patternOf(element)) return found;
    }
    return std::nullopt;
}

// Writes one or two UTF-8 bytes; two bytes reach 0x7FF, which covers every value bytesToUnicode
// passes in.
void appendUtf8(std::string& out, unsigned codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

}  // namespace

NeuTtsBpeTokenizer::Tables NeuTtsBpeTokenizer::readTables(const std::filesystem::path& tokenizerJsonURL) {
    const std::string text = platform::files::readText(tokenizerJsonURL);
    const json root = json::parse(text);
    if (!root.is_object()) throw TokenizerError::malformedTokenizerJson("root is not an object");
    Tables tables;

    const auto model = root.find("model");
    if (model == root.end() || !model->is_object()) throw TokenizerError::malformedTokenizerJson("missing model.vocab");
    const auto vocab = model->find("vocab");
    if (vocab == model->end() || !vocab->is_object()) throw TokenizerError::malformedTokenizerJson("missing model.vocab");
    // Entries whose value is not an int-range integer are skipped without error.
    for (const auto& [token, value] : vocab->items()) {
        if (const auto id = identifier(value)) tables.vocab[token] = *id;
    }

    const auto merges = model->find("merges");
    if (merges == model->end() || !merges->is_array()) throw TokenizerError::malformedTokenizerJson("missing model.merges");
    int rank = 0;
    for (const auto& entry : *merges) {
        // Every entry uses up its rank, also one that is skipped.
        const int index = rank++;
        // A string entry is taken as already "left right", and the array form is joined with one
        // space, so both share one key format; a repeated pair keeps its last rank.
        if (entry.is_string()) {
            tables.mergeRank[entry.get<std::string>()] = index;
        } else if (entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_string()) {
            tables.mergeRank[entry[0].get<std::string>() + " " + entry[1].get<std::string>()] = index;
        }
    }

    const auto added = root.find("added_tokens");
    // A list holding anything but objects is no list of added tokens at all.
    const bool listOfObjects = added != root.end() && added->is_array() &&
                               std::all_of(added->begin(), added->end(), [](const json& e) { return e.is_object(); });
    if (listOfObjects) {
        // Entries lacking a string content or an id, or whose id is out of range, are skipped; a
        // repeated content keeps its last id.
        for (const auto& entry : *added) {
            const auto content = entry.find("content");
            const auto id = entry.find("id");
            if (content == entry.end() || !content->is_string() || id == entry.end()) continue;
            if (const auto number = identifier(*id)) tables.addedTokens[content->get<std::string>()] = *number;
        }
    }

    tables.pattern = extractSplitPattern(root).value_or(defaultSplitPattern);
    return tables;
}

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL)
    : NeuTtsBpeTokenizer(readTables(tokenizerJsonURL)) {}

// splitRegex is compiled here and throws for a bad pattern.
NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(Tables tables)
    : vocab(std::move(tables.vocab)),
      addedTokens(std::move(tables.addedTokens)),
      mergeRank(std::move(tables.mergeRank)),
      splitRegex(tables.pattern, platform::text::Regex::Options{.boundedWork = true}),
      byteChars(bytesToUnicode()) {}

// Printable bytes map to the code point of the same value; each other byte, in ascending order,
// takes the next code point from 256. Example: byte 65 stays "A"; byte 32 is the 33rd unprintable
// byte, so it gets 288, written as 0xC4 0xA0.
std::array<std::string, 256> NeuTtsBpeTokenizer::bytesToUnicode() {
    std::array<std::string, 256> characters;
    unsigned next = 256;
    for (unsigned byte = 0; byte < 256; ++byte) {
        const bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || byte >= 174;
        appendUtf8(characters[byte], printable ? byte : next++);
    }
    return characters;
}

// One symbol per byte, so a multi-byte UTF-8 character becomes several symbols until bpe merges
// them.
std::vector<std::string> NeuTtsBpeTokenizer::mapBytes(const std::string& piece) const {
    std::vector<std::string> symbols;
    symbols.reserve(piece.size());
    for (const char byte : piece) symbols.push_back(byteChars[static_cast<unsigned char>(byte)]);
    return symbols;
}

// Each round scans all adjacent pairs and merges the one with the lowest rank, stopping when no
// pair is ranked. Example: with "b c" ranked 2 and "a b" ranked 5, [a, b, c] becomes [a, bc], then
// stays so unless "a bc" is ranked. Fewer than two symbols return unchanged.
std::vector<std::string> NeuTtsBpeTokenizer::bpe(std::vector<std::string> symbols) const {
    while (symbols.size() >= 2) {
        std::size_t best = 0;
        int bestRank = std::numeric_limits<int>::max();
        bool found = false;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const auto rank = mergeRank.find(symbols[i] + " " + symbols[i + 1]);
            // Strictly smaller keeps the leftmost pair on equal ranks.
            if (rank != mergeRank.end() && (!found || rank->second < bestRank)) {
                best = i;
                bestRank = rank->second;
                found = true;
            }
        }
        if (!found) break;
        symbols[best] += symbols[best + 1];
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    return symbols;
}

std::vector<int> NeuTtsBpeTokenizer::encode(const std::string& text) const {
    std::vector<platform::text::RegexMatch> matches;
    try {
        matches = splitRegex.allMatches(text);
    } catch (const platform::text::RegexBudgetError&) {
        // Running out of budget is reported as a tokenizer-file problem, since the pattern comes
        // from that file.
        throw TokenizerError::malformedTokenizerJson("split pattern needs too much matching work");
    }
    std::vector<int> ids;
    // Matches are handled in text order, so the ids follow the input; no matches give an empty
    // list.
    for (const auto& match : matches) {
        for (const auto& symbol : bpe(mapBytes(match.text()))) {
            const auto id = vocab.find(symbol);
            if (id != vocab.end()) ids.push_back(id->second);
        }
    }
    return ids;
}

}  // namespace dorive
