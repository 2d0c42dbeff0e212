/*
 * Stores text as UTF-16 code units and converts through UTF-8 whenever a platform text routine is
 * needed. Equality, ordering, prefix and suffix tests and hashing work directly on the raw code
 * units. Counts, substrings and character lists segment the UTF-8 form into grapheme clusters, so
 * their positions are in characters and not in code units. Every call to characters(), count() or
 * substring() segments the whole text again.
 */
#include "DadodizUroz/External/Hub/BinaryDistinct.hpp"

#include "Platform/Text/Unicode.hpp"

#include <cstdio>
#include <stdexcept>

namespace dadodizuroz {

BinaryDistinctCharacter::BinaryDistinctCharacter(std::string_view text) : bytes_(platform::text::toUtf16(text)) {}

std::string BinaryDistinctCharacter::string() const { return platform::text::fromUtf16(bytes_); }

std::string BinaryDistinctCharacter::description() const {
    std::string units = "[";
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i > 0) units += ", ";
        char buffer[16];
        // Prints each UTF-16 unit with at least two hex digits, so a unit above 0xFF takes four.
        // For example, 0x00E9 prints as "0xE9" and 0x20AC prints as "0x20AC".
        std::snprintf(buffer, sizeof buffer, "\"0x%02X\"", static_cast<unsigned>(bytes_[i]));
        units += buffer;
    }
    units += "]";
    return "BinaryDistinctCharacter('" + string() + "', bytes: " + units + ")";
}

BinaryDistinctString::BinaryDistinctString(std::string_view text) : value_(platform::text::toUtf16(text)) {}

BinaryDistinctString::BinaryDistinctString(const std::vector<BinaryDistinctCharacter>& characters) {
    for (const auto& character : characters) value_ += character.bytes();
}

std::string BinaryDistinctString::string() const { return platform::text::fromUtf16(value_); }

std::vector<BinaryDistinctCharacter> BinaryDistinctString::characters() const {
    std::vector<BinaryDistinctCharacter> result;
    // Each grapheme cluster becomes one character. For example, "e" followed by a combining accent
    // yields one element that holds two code units.
    for (const auto& cluster : platform::text::graphemeClusters(string())) result.emplace_back(cluster);
    return result;
}

std::size_t BinaryDistinctString::count() const { return platform::text::graphemeCount(string()); }

std::int64_t BinaryDistinctString::index(std::int64_t position, std::int64_t offsetBy) const {
    const std::int64_t result = position + offsetBy;
    // The result may equal count(), the one-past-end position. For a 3-character text, index(2, 1)
    // returns 3, but index(2, 2) throws.
    if (result < 0 || result > static_cast<std::int64_t>(count())) throw std::out_of_range("Index out of bounds");
    return result;
}

std::optional<std::int64_t> BinaryDistinctString::index(std::int64_t position, std::int64_t offsetBy,
                                                        std::int64_t limitedBy) const {
    const std::int64_t result = position + offsetBy;
    // Returns nullopt only when the step crosses limitedBy while moving towards it from the
    // starting side. For example, index(1, 5, 3) gives nullopt and index(1, 2, 3) gives 3, while
    // index(4, 1, 3) gives 5 because the position already lies past the limit. This form does not
    // check the result against count().
    if (offsetBy >= 0 ? (position <= limitedBy && result > limitedBy) : (position >= limitedBy && result < limitedBy)) {
        return std::nullopt;
    }
    return result;
}

BinaryDistinctString BinaryDistinctString::substring(std::int64_t from, std::optional<std::int64_t> to) const {
    const auto all = characters();
    const auto size = static_cast<std::int64_t>(all.size());
    const std::int64_t end = to.value_or(size);
    // Positions count characters, not code units. When from equals end the result is empty, and an
    // end beyond the character count throws.
    if (from < 0 || end > size || from > end) throw std::out_of_range("Index out of bounds");
    std::u16string units;
    for (std::int64_t i = from; i < end; ++i) units += all[static_cast<std::size_t>(i)].bytes();
    return BinaryDistinctString(std::move(units));
}

bool BinaryDistinctString::hasPrefix(const BinaryDistinctString& prefix) const {
    return value_.starts_with(prefix.value_);
}

bool BinaryDistinctString::hasSuffix(const BinaryDistinctString& suffix) const { return value_.ends_with(suffix.value_); }

BinaryDistinctString BinaryDistinctString::lowercased() const {
    return BinaryDistinctString(platform::text::lowercased(string()));
}

BinaryDistinctString BinaryDistinctString::replacingOccurrences(const BinaryDistinctString& of,
                                                                const BinaryDistinctString& with) const {
    const std::string text = string();
    const std::string needle = of.string();
    // An empty needle would be found at the same position forever, so the text is returned
    // unchanged instead.
    if (needle.empty()) return *this;
    const std::string replacement = with.string();
    std::string result;
    std::size_t start = 0;
    // Finds matches on the UTF-8 bytes, from left to right and without overlap. For example,
    // replacing "aa" with "b" in "aaa" gives "ba".
    for (std::size_t found = text.find(needle); found != std::string::npos; found = text.find(needle, start)) {
        result.append(text, start, found - start);
        result += replacement;
        start = found + needle.size();
    }
    result.append(text, start, std::string::npos);
    return BinaryDistinctString(result);
}

std::size_t BinaryDistinctString::hash() const {
    std::size_t seed = std::hash<std::size_t>{}(value_.size());
    // Mixes every code unit into a seed built from the length. Equal code-unit sequences therefore
    // hash equal, which operator== and the unordered maps need.
    for (char16_t unit : value_) seed ^= std::hash<char16_t>{}(unit) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

}  // namespace dadodizuroz
