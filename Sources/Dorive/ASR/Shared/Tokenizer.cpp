/*
 * Loads an id-to-piece table and turns ids back into text. The constructor keeps the file's object
 * as vocab_ and then derives idToToken_ from it through parseId; decode and piece read only
 * idToToken_.
 */
#include "Dorive/ASR/Shared/Tokenizer.hpp"

#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/StringUtils.hpp"
#include "Platform/Files/JsonFile.hpp"
#include "Platform/Text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <charconv>

namespace dorive {

std::optional<std::int64_t> Tokenizer::parseId(std::string_view key) {
    bool negative = false;
    // Only one leading sign is taken: for "+-5", the '-' left after stripping '+' fails the digit
    // check below.
    if (!key.empty() && (key.front() == '+' || key.front() == '-')) {
        negative = key.front() == '-';
        key.remove_prefix(1);
    }
    if (key.empty()) return std::nullopt;
    // The digits-only check rejects blanks, "0x1F", "1e3" and similar forms before from_chars sees
    // them.
    for (const char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parsed with the sign, so the most negative id fits as well.
    const std::string text = (negative ? "-" : "") + std::string(key);
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    // Out-of-range values give none: "9223372036854775808" fails, while "-9223372036854775808"
    // fits.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return id;
}

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
    const nlohmann::json json = platform::readJsonFile(vocabPath);
    if (!json.is_object()) {
        throw ASRError::processingFailed("Vocabulary " + vocabPath.string() + " is not an object of id-to-piece texts");
    }
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) {
            throw ASRError::processingFailed("Vocabulary " + vocabPath.string() + " maps \"" + key + "\" to a " +
                                             value.type_name() + " instead of a text");
        }
        vocab_.emplace(key, value.get<std::string>());
    }
    for (const auto& [key, value] : vocab_) {
        // Keys such as "+5", "05" and "5" all give id 5; vocab_ is ordered by string, '+' before
        // '0' before '5', so "5" is written last and wins.
        if (const auto id = parseId(key)) idToToken_[*id] = value;
    }
}

std::string Tokenizer::decode(std::span<const std::int64_t> ids) const {
    std::string text;
    for (const auto id : ids) {
        // Ids missing from the table are skipped without a placeholder.
        if (const auto found = idToToken_.find(id); found != idToToken_.end()) text += found->second;
    }
    // Marks are replaced on the joined text, then blanks are trimmed: pieces "▁Hel" and "lo" give
    // " Hello", then "Hello".
    return platform::text::trimmedHorizontalWhitespace(StringUtils::replacingWordBoundaryMarks(text, " "));
}

std::optional<std::string> Tokenizer::piece(std::int64_t id) const {
    if (const auto found = idToToken_.find(id); found != idToToken_.end()) return found->second;
    return std::nullopt;
}

}  // namespace dorive
