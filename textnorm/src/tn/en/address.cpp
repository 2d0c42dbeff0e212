/*
 * Reads a United States street address as spoken words, or declines with nullopt. parse turns
 * commas into tokens of their own. It reads the house number, an optional directional, the street
 * words up to the first street-type suffix and an optional tail led by a comma. These are
 * collected as spoken pieces and joined at the end. The name tables are function-local statics
 * built on first use.
 */
#include "tn/en/address.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "text/int128.hpp"
#include "text/text.hpp"
#include "tn/en/date.hpp"
#include "tn/en/number_words.hpp"
#include "tn/en/ordinal.hpp"

namespace textnorm::tn::en::address {

namespace {

using NameTable = std::unordered_map<std::string_view, std::string_view>;

// Keys are case-sensitive and looked up as written, so only upper-case directionals such as "NE"
// match.
const NameTable& directional() {
    static const NameTable table = {{"N", "North"},     {"S", "South"},     {"E", "East"},      {"W", "West"},
                                    {"NE", "Northeast"}, {"NW", "Northwest"}, {"SE", "Southeast"}, {"SW", "Southwest"}};
    return table;
}

// Keys are lower case and parse lowers a token before looking it up, so "ST" and "St" both match.
const NameTable& suffix() {
    static const NameTable table = {
        {"st", "Street"},  {"ave", "Avenue"}, {"blvd", "Boulevard"}, {"rd", "Road"},       {"dr", "Drive"},
        {"ln", "Lane"},    {"ct", "Court"},   {"pl", "Place"},       {"ter", "Terrace"},   {"cir", "Circle"},
        {"way", "Way"},    {"pkwy", "Parkway"}, {"hwy", "Highway"},  {"expy", "Expressway"}, {"sq", "Square"},
        {"trl", "Trail"},
    };
    return table;
}

// Looked up as written, so only upper-case postal codes are expanded.
const NameTable& state() {
    static const NameTable table = {
        {"AL", "Alabama"},        {"AK", "Alaska"},        {"AZ", "Arizona"},       {"AR", "Arkansas"},
        {"CA", "California"},     {"CO", "Colorado"},      {"CT", "Connecticut"},   {"DE", "Delaware"},
        {"FL", "Florida"},        {"GA", "Georgia"},       {"HI", "Hawaii"},        {"ID", "Idaho"},
        {"IL", "Illinois"},       {"IN", "Indiana"},       {"IA", "Iowa"},          {"KS", "Kansas"},
        {"KY", "Kentucky"},       {"LA", "Louisiana"},     {"ME", "Maine"},         {"MD", "Maryland"},
        {"MA", "Massachusetts"},  {"MI", "Michigan"},      {"MN", "Minnesota"},     {"MS", "Mississippi"},
        {"MO", "Missouri"},       {"MT", "Montana"},       {"NE", "Nebraska"},      {"NV", "Nevada"},
        {"NH", "New Hampshire"},  {"NJ", "New Jersey"},    {"NM", "New Mexico"},    {"NY", "New York"},
        {"NC", "North Carolina"}, {"ND", "North Dakota"},  {"OH", "Ohio"},          {"OK", "Oklahoma"},
        {"OR", "Oregon"},         {"PA", "Pennsylvania"},  {"RI", "Rhode Island"},  {"SC", "South Carolina"},
        {"SD", "South Dakota"},   {"TN", "Tennessee"},     {"TX", "Texas"},         {"UT", "Utah"},
        {"VT", "Vermont"},        {"VA", "Virginia"},      {"WA", "Washington"},    {"WV", "West Virginia"},
        {"WI", "Wisconsin"},      {"WY", "Wyoming"},
    };
    return table;
}

// The returned view points into a static table, so it outlives the call.
std::optional<std::string_view> lookup_name(const NameTable& table, std::string_view key) {
    auto found = table.find(key);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

}  // namespace

std::string read_house_number(std::uint32_t number) {
    std::string year = date::verbalize_year(number);
    std::string out;
    // The words of the year reading are rejoined with single spaces; each "oh" becomes "zero" and
    // every other word is kept.
    for (std::string_view word : split_white_space(year)) {
        if (!out.empty()) out += ' ';
        out += word == "oh" ? "zero" : word;
    }
    return out;
}

std::optional<std::string> parse(std::string_view text) {
    std::string_view t = trim(text);
    // The text must end in a letter or digit, so "12 Main St." is declined.
    if (t.empty() || (!is_ascii_letter(t.back()) && !is_ascii_digit(t.back()))) return std::nullopt;
    std::string spaced;
    for (char c : t) {
        // Padding commas with spaces makes each one a token: "Main St,Springfield" yields "Main",
        // "St", ",", "Springfield".
        if (c == ',') {
            spaced += " , ";
        } else {
            spaced += c;
        }
    }
    auto tokens = split_white_space(spaced);
    if (tokens.size() < 2 || !all_ascii_digits(tokens[0])) return std::nullopt;
    // Digit runs beyond 4294967295 are declined.
    auto house = parse_unsigned_32(tokens[0]);
    if (!house) return std::nullopt;
    std::vector<std::string> pieces = {read_house_number(*house)};
    std::size_t next = 1;
    if (auto direction = lookup_name(directional(), tokens[1])) {
        pieces.emplace_back(*direction);
        next = 2;
    }
    // A house number and directional with nothing after them, such as "12 N", name no street.
    if (next >= tokens.size()) return std::nullopt;
    bool streetType = false;
    // A street named in lower case has its type in lower case too ("123 n main st"); a capitalised "Dr" or "St"
    // after lower-case words is a title ("3 patients with Dr. Lee").
    bool lowerCaseName = false;
    while (next < tokens.size() && !streetType) {
        std::string_view token = tokens[next++];
        // A comma before any street type ends the street without one, so the text is declined.
        if (token == ",") return std::nullopt;
        if (auto type = lookup_name(suffix(), ascii_lowered(token))) {
            if (lowerCaseName && ascii_lowered(token) != token) return std::nullopt;
            pieces.emplace_back(*type);
            streetType = true;
        } else if (auto numbered = ordinal::parse(token)) {
            pieces.push_back(*numbered);
        } else {
            // Only all-letter lower-case words set the flag; words with digits or other characters
            // are kept as written without setting it.
            lowerCaseName = lowerCaseName || (all_ascii_letters(token) && ascii_lowered(token) == token);
            pieces.emplace_back(token);
        }
    }
    if (!streetType) return std::nullopt;
    if (next < tokens.size()) {
        // After the street type only a comma may follow, so "12 Main St Apt 4" is declined.
        if (tokens[next] != ",") return std::nullopt;
        // The tail keeps its comma tokens as pieces. State codes are expanded, five-digit runs are
        // spelt digit by digit, and everything else is kept as written.
        for (; next < tokens.size(); ++next) {
            std::string_view token = tokens[next];
            if (auto name = lookup_name(state(), token)) {
                pieces.emplace_back(*name);
            } else if (token.size() == 5 && all_ascii_digits(token)) {
                pieces.push_back(spell_digits(token));
            } else {
                pieces.emplace_back(token);
            }
        }
    }
    std::string out;
    for (const auto& piece : pieces) {
        // Comma pieces take no space before them, which undoes the padding: "Main Street ,
        // Springfield" comes out as "Main Street, Springfield".
        if (!out.empty() && piece != ",") out += ' ';
        out += piece;
    }
    return out;
}

}  // namespace textnorm::tn::en::address
