#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dadodizuroz {

class BinaryDistinctString;

// One user-perceived character as its UTF-16 code units.
class BinaryDistinctCharacter {
public:
    explicit BinaryDistinctCharacter(std::string_view text);  // UTF-8
    explicit BinaryDistinctCharacter(std::u16string units) : bytes_(std::move(units)) {}

    const std::u16string& bytes() const { return bytes_; }
    std::string string() const;
    // "BinaryDistinctCharacter('A', bytes: ["0x41"])"
    std::string description() const;
    bool operator==(const BinaryDistinctCharacter&) const = default;

private:
    std::u16string bytes_;
};

// A text compared, ordered and hashed by its exact UTF-16 code units: no normalisation, no case folding.
// Counts, positions and iteration are in characters (extended grapheme clusters).
class BinaryDistinctString {
public:
    BinaryDistinctString() = default;
    BinaryDistinctString(std::string_view text);  // UTF-8
    BinaryDistinctString(const char* text) : BinaryDistinctString(std::string_view(text)) {}
    BinaryDistinctString(const std::string& text) : BinaryDistinctString(std::string_view(text)) {}
    explicit BinaryDistinctString(std::u16string units) : value_(std::move(units)) {}
    explicit BinaryDistinctString(const BinaryDistinctCharacter& character) : value_(character.bytes()) {}
    explicit BinaryDistinctString(const std::vector<BinaryDistinctCharacter>& characters);

    const std::u16string& value() const { return value_; }
    std::string string() const;
    std::string description() const { return string(); }

    std::size_t count() const;
    std::size_t startIndex() const { return 0; }
    std::size_t endIndex() const { return count(); }
    // Throws std::out_of_range("Index out of bounds") for a result below 0 or above count().
    std::int64_t index(std::int64_t position, std::int64_t offsetBy) const;
    std::optional<std::int64_t> index(std::int64_t position, std::int64_t offsetBy, std::int64_t limitedBy) const;
    std::vector<BinaryDistinctCharacter> characters() const;
    // The code units of the characters [from, to), or [from, count()) without an end.
    BinaryDistinctString substring(std::int64_t from, std::optional<std::int64_t> to = std::nullopt) const;

    bool operator==(const BinaryDistinctString& other) const { return value_ == other.value_; }
    std::strong_ordering operator<=>(const BinaryDistinctString& other) const { return value_ <=> other.value_; }
    BinaryDistinctString operator+(const BinaryDistinctString& other) const {
        return BinaryDistinctString(value_ + other.value_);
    }
    bool hasPrefix(const BinaryDistinctString& prefix) const;
    bool hasSuffix(const BinaryDistinctString& suffix) const;
    BinaryDistinctString lowercased() const;
    BinaryDistinctString replacingOccurrences(const BinaryDistinctString& of, const BinaryDistinctString& with) const;

    std::size_t hash() const;

private:
    std::u16string value_;
};

struct BinaryDistinctStringHash {
    std::size_t operator()(const BinaryDistinctString& text) const noexcept { return text.hash(); }
};

template <typename Value>
using BinaryDistinctDictionary = std::unordered_map<BinaryDistinctString, Value, BinaryDistinctStringHash>;

// Adds the other map's entries (keyed by BinaryDistinctString or by text); a key on both sides takes
// strategy(current, incoming).
template <typename Value, typename OtherMap, typename Strategy>
void merge(BinaryDistinctDictionary<Value>& into, const OtherMap& other, Strategy strategy) {
    for (const auto& [key, incoming] : other) {
        BinaryDistinctString binaryKey(key);
        auto found = into.find(binaryKey);
        if (found == into.end()) {
            into.emplace(std::move(binaryKey), incoming);
        } else {
            found->second = strategy(found->second, incoming);
        }
    }
}
template <typename Value, typename OtherMap, typename Strategy>
BinaryDistinctDictionary<Value> merging(const BinaryDistinctDictionary<Value>& base, const OtherMap& other,
                                        Strategy strategy) {
    BinaryDistinctDictionary<Value> copy = base;
    merge(copy, other, strategy);
    return copy;
}

}  // namespace dadodizuroz

template <>
struct std::hash<dadodizuroz::BinaryDistinctString> {
    std::size_t operator()(const dadodizuroz::BinaryDistinctString& text) const noexcept { return text.hash(); }
};
