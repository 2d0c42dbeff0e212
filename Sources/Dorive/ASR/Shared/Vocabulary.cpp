/*
 * Parses a vocabulary JSON text into an int-keyed map, taking ids from array positions or from
 * object keys accepted by integerKey.
 */
#include "Dorive/ASR/Shared/Vocabulary.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>

namespace dorive {

namespace {

// An optional sign, then only decimal digits, within the 32-bit range.
std::optional<int> integerKey(std::string_view key) {
    // from_chars takes a '-' but not a '+', so a '+' is stripped here; "+-3" is then rejected
    // explicitly, because from_chars would accept "-3".
    const bool plus = !key.empty() && key.front() == '+';
    if (plus) key.remove_prefix(1);
    if (key.empty() || (plus && key.front() == '-')) return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
    if (error != std::errc() || end != key.data() + key.size()) return std::nullopt;
    // Parsed as long long, then narrowed: "3000000000" parses but is outside int and gives none;
    // values beyond long long fail in from_chars.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

std::optional<Vocabulary> parseVocabularyJson(std::string_view text) {
    // Parsing with exceptions on: text that is not JSON throws instead of returning none.
    const auto json = nlohmann::json::parse(text);
    Vocabulary vocabulary;
    if (json.is_array()) {
        // Keeps the int counter below from overflowing on a huge array.
        if (json.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
        int id = 0;
        for (const auto& element : json) {
            // One non-string element rejects the whole array.
            if (!element.is_string()) return std::nullopt;
            vocabulary.emplace(id++, element.get<std::string>());
        }
        return vocabulary;
    }
    if (json.is_object()) {
        for (const auto& [key, value] : json.items()) {
            if (!value.is_string()) return std::nullopt;
            // A non-string value rejects the whole object, but a bad key is only skipped; "5" and
            // "+5" share id 5, and the later one in iteration wins.
            if (const auto id = integerKey(key)) vocabulary[*id] = value.get<std::string>();
        }
        return vocabulary;
    }
    return std::nullopt;
}

}  // namespace dorive
