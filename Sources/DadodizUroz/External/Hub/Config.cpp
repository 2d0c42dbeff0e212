/*
 * Implements Config, a value tagged by kind_ as null, string, integer, floating, boolean,
 * dictionary, array or token, with its payload in a variant. Dictionaries and arrays sit behind
 * shared pointers to const, so copies share them and none changes them. JSON comes in through
 * convertToBinaryDistinctKeys or decoded and goes out through encoded. A lookup by name falls back
 * from the given key to its snake_case form. The typed accessors return nullopt or null on a kind
 * mismatch, and equality compares across some kinds through boolean() and float conversion.
 */
#include "DadodizUroz/External/Hub/Config.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/Text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace dadodizuroz {

// Moves the container into a shared const allocation, so copying a Config costs one reference
// count and all copies see the same elements.
Config::Config(std::vector<Config> elements)
    : kind_(Kind::array), payload_(std::make_shared<const std::vector<Config>>(std::move(elements))) {}

Config::Config(Dictionary entries)
    : kind_(Kind::dictionary), payload_(std::make_shared<const Dictionary>(std::move(entries))) {}

// If a key is repeated in the list, insert_or_assign keeps the last value given.
Config Config::dictionaryLiteral(std::initializer_list<std::pair<BinaryDistinctString, Config>> pairs) {
    Dictionary entries;
    for (const auto& [key, value] : pairs) entries.insert_or_assign(key, value);
    return Config(std::move(entries));
}

// Converts parsed JSON recursively. Unlike decoded, it turns booleans into the integers 1 and 0
// and whole-valued floating numbers into integers, and it never reads an array as a token. JSON
// binary and discarded values throw InvalidValueError.
Config Config::convertToBinaryDistinctKeys(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::object: {
            Dictionary entries;
            for (const auto& [key, member] : value.items()) entries.emplace(BinaryDistinctString(key), convertToBinaryDistinctKeys(member));
            return Config(std::move(entries));
        }
        case Type::array: {
            std::vector<Config> elements;
            elements.reserve(value.size());
            for (const auto& element : value) elements.push_back(convertToBinaryDistinctKeys(element));
            return Config(std::move(elements));
        }
        case Type::string: return Config(value.get_ref<const std::string&>());
        case Type::boolean: return Config(static_cast<std::int64_t>(value.get<bool>() ? 1 : 0));
        case Type::number_integer: return Config(value.get<std::int64_t>());
        case Type::number_unsigned: {
            const auto number = value.get<std::uint64_t>();
            // Unsigned values up to the signed 64-bit maximum stay integers. Larger values, such
            // as 18446744073709551615, become a float and lose precision.
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return Config(static_cast<std::int64_t>(number));
            }
            return Config(static_cast<float>(number));
        }
        case Type::number_float: {
            // For example, 3.0 becomes integer 3, while 3.5, NaN and the infinities stay floating
            // as a float.
            const double number = value.get<double>();
            // 2^63 itself is outside the signed range, so the upper test is strict.
            if (std::isfinite(number) && number == std::trunc(number) && number >= -9223372036854775808.0 &&
                number < 9223372036854775808.0) {
                return Config(static_cast<std::int64_t>(number));
            }
            return Config(static_cast<float>(number));
        }
        case Type::null: return Config();
        default:
            throw platform::InvalidValueError("unknown type: " + std::string(value.type_name()) + " " + value.dump());
    }
}

// Any non-dictionary yields null, so chained lookups such as config["a"]["b"] return null instead
// of throwing. The exact key is tried first and then its uncamelCase form, so "tokenizerClass"
// finds an entry stored as "tokenizer_class".
Config Config::operator[](const BinaryDistinctString& key) const {
    if (kind_ != Kind::dictionary) return Config();
    const auto& entries = *std::get<std::shared_ptr<const Dictionary>>(payload_);
    if (auto found = entries.find(key); found != entries.end()) return found->second;
    if (auto found = entries.find(uncamelCase(key)); found != entries.end()) return found->second;
    return Config();
}

// Wraps the UTF-8 name as a BinaryDistinctString, so it gets the same exact-key-then-snake_case
// fallback as operator[].
Config Config::member(std::string_view name) const { return (*this)[BinaryDistinctString(name)]; }

// Returns nullopt when this Config is not a dictionary and a null Config when the member is
// missing. member alone returns null in both cases.
std::optional<Config> Config::optionalMember(std::string_view name) const {
    if (kind_ != Kind::dictionary) return std::nullopt;
    return member(name);
}

// Lowercases each uppercase or titlecase letter and puts '_' before it only when the code point
// before it was not such a letter. For example, "tokenizerClass" becomes "tokenizer_class",
// "modelID" becomes "model_id" and "URLPath" becomes "urlpath". Digits count as not upper, so
// "a1B" becomes "a1_b".
BinaryDistinctString Config::uncamelCase(const BinaryDistinctString& name) {
    std::string result;
    bool previousNotUpper = false;
    for (char32_t scalar : platform::text::codePoints(name.string())) {
        const auto category = platform::text::generalCategory(scalar);
        const bool upper = category == platform::text::GeneralCategory::uppercaseLetter ||
                           category == platform::text::GeneralCategory::titlecaseLetter;
        if (upper) {
            if (previousNotUpper) result += '_';
            result += platform::text::lowercased(platform::text::fromCodePoint(scalar));
            previousNotUpper = false;
        } else {
            result += platform::text::fromCodePoint(scalar);
            previousNotUpper = true;
        }
    }
    return BinaryDistinctString(result);
}

// Succeeds only for the string kind, and no number or boolean is turned into text.
std::optional<std::string> Config::string() const {
    if (kind_ != Kind::string) return std::nullopt;
    return std::get<BinaryDistinctString>(payload_).string();
}

std::optional<BinaryDistinctString> Config::binaryDistinctString() const {
    if (kind_ != Kind::string) return std::nullopt;
    return std::get<BinaryDistinctString>(payload_);
}

// Succeeds only for the integer kind. A floating value holding a whole number, or a boolean, gives
// nullopt.
std::optional<std::int64_t> Config::integer() const {
    if (kind_ != Kind::integer) return std::nullopt;
    return std::get<std::int64_t>(payload_);
}

// Integers widen to float, which is exact only up to 2^24 in magnitude. For example, 16777217
// reads back as 16777216.
std::optional<float> Config::floating() const {
    if (kind_ == Kind::floating) return std::get<float>(payload_);
    if (kind_ == Kind::integer) return static_cast<float>(std::get<std::int64_t>(payload_));
    return std::nullopt;
}

std::optional<bool> Config::boolean() const {
    switch (kind_) {
        case Kind::boolean: return std::get<bool>(payload_);
        // Only the integer 1 reads as true. Every other integer, such as 0, 2 or -1, reads as
        // false and never as nullopt.
        case Kind::integer: return std::get<std::int64_t>(payload_) == 1;
        case Kind::string: {
            // Matches strings without regard to case, so "True", "T" and "1" give true. Any text
            // outside the six accepted spellings gives nullopt.
            const std::string text = platform::text::lowercased(std::get<BinaryDistinctString>(payload_).string());
            if (text == "true" || text == "t" || text == "1") return true;
            if (text == "false" || text == "f" || text == "0") return false;
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

// Returns a copy of the shared vector. arrayView gives access without copying.
std::optional<std::vector<Config>> Config::array() const {
    if (kind_ != Kind::array) return std::nullopt;
    return *std::get<std::shared_ptr<const std::vector<Config>>>(payload_);
}

std::optional<Config::Dictionary> Config::dictionary() const {
    if (kind_ != Kind::dictionary) return std::nullopt;
    return *std::get<std::shared_ptr<const Dictionary>>(payload_);
}

// Points into the shared payload, so the pointer stays valid while any Config sharing that payload
// lives. Other kinds give nullptr.
const Config::Dictionary* Config::dictionaryView() const {
    if (kind_ != Kind::dictionary) return nullptr;
    return std::get<std::shared_ptr<const Dictionary>>(payload_).get();
}

const std::vector<Config>* Config::arrayView() const {
    if (kind_ != Kind::array) return nullptr;
    return std::get<std::shared_ptr<const std::vector<Config>>>(payload_).get();
}

// Points into this object's own variant, so the pointer is valid only while this Config lives.
const BinaryDistinctString* Config::stringView() const {
    if (kind_ != Kind::string) return nullptr;
    return &std::get<BinaryDistinctString>(payload_);
}

// Accepts a stored token or a two-element array of a string and then an integer. For example,
// ["<s>", 1] becomes Token{1, "<s>"}. This text-then-id order is the reverse of the [id, text]
// pairs that encoded writes and decoded reads.
std::optional<Config::Token> Config::token() const {
    if (kind_ == Kind::token) return std::get<Token>(payload_);
    if (kind_ != Kind::array) return std::nullopt;
    const auto& elements = *std::get<std::shared_ptr<const std::vector<Config>>>(payload_);
    if (elements.size() != 2 || elements[0].kind_ != Kind::string || elements[1].kind_ != Kind::integer) {
        return std::nullopt;
    }
    const std::int64_t id = std::get<std::int64_t>(elements[1].payload_);
    if (id < 0) return std::nullopt;  // no unsigned id
    return Token{static_cast<std::uint64_t>(id), std::get<BinaryDistinctString>(elements[0].payload_)};
}

// Keeps only the string elements and drops the others, so ["a", 1, "b"] yields {"a", "b"}. A
// non-array gives nullopt.
std::optional<std::vector<std::string>> Config::get() const {
    if (kind_ != Kind::array) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& element : *std::get<std::shared_ptr<const std::vector<Config>>>(payload_)) {
        if (auto text = element.string()) texts.push_back(*text);
    }
    return texts;
}

// If either side is a boolean, both sides are compared through boolean(). So true equals integer 1
// and the string "t", while false equals 0, "f" and also any integer other than 1, such as 2. A
// side that boolean() cannot read makes the result false.
bool Config::operator==(const Config& other) const {
    if (kind_ == Kind::boolean || other.kind_ == Kind::boolean) {
        const auto mine = boolean();
        const auto theirs = other.boolean();
        return mine && theirs && *mine == *theirs;
    }
    switch (kind_) {
        case Kind::null: return other.kind_ == Kind::null;
        case Kind::string:
            return other.kind_ == Kind::string &&
                   std::get<BinaryDistinctString>(payload_) == std::get<BinaryDistinctString>(other.payload_);
        case Kind::integer:
            if (other.kind_ == Kind::integer) return std::get<std::int64_t>(payload_) == std::get<std::int64_t>(other.payload_);
            // Compares an integer with a floating value after converting the integer to float. A
            // large integer can therefore equal a nearby float, for example 16777217 and
            // 16777216.0f.
            if (other.kind_ == Kind::floating) {
                return static_cast<float>(std::get<std::int64_t>(payload_)) == std::get<float>(other.payload_);
            }
            return false;
        case Kind::floating:
            if (other.kind_ == Kind::floating) return std::get<float>(payload_) == std::get<float>(other.payload_);
            // Hands the comparison to the integer branch, so integer-floating comparison gives the
            // same answer in both orders.
            if (other.kind_ == Kind::integer) return other == *this;
            return false;
        case Kind::dictionary: {
            if (other.kind_ != Kind::dictionary) return false;
            const auto& mine = *std::get<std::shared_ptr<const Dictionary>>(payload_);
            const auto& theirs = *std::get<std::shared_ptr<const Dictionary>>(other.payload_);
            // Equal sizes, with every key of this map found in the other with an equal value,
            // means the maps hold the same entries.
            if (mine.size() != theirs.size()) return false;
            for (const auto& [key, value] : mine) {
                const auto found = theirs.find(key);
                if (found == theirs.end() || !(found->second == value)) return false;
            }
            return true;
        }
        case Kind::array:
            return other.kind_ == Kind::array && *std::get<std::shared_ptr<const std::vector<Config>>>(payload_) ==
                                                     *std::get<std::shared_ptr<const std::vector<Config>>>(other.payload_);
        case Kind::token: return other.kind_ == Kind::token && std::get<Token>(payload_) == std::get<Token>(other.payload_);
        case Kind::boolean: return false;  // handled above
    }
    return false;
}

namespace {

// Uses the same mixing step as BinaryDistinctString::hash, folding value into seed depending on
// the seed's current bits.
void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Produces the shortest text from std::to_chars that round-trips, and adds ".0" when that text has
// neither a point nor an exponent. For example, 3.0f gives "3.0", 0.5f gives "0.5" and 1e20f gives
// "1e+20".
std::string floatText(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

// Mixes a different tag for each kind before the payload, so values of different kinds with the
// same payload bits do not collide in the usual case. Arrays fold their elements in order, so
// element order changes the hash.
std::size_t Config::hash() const {
    std::size_t seed = 0;
    switch (kind_) {
        case Kind::null: combine(seed, 0); break;
        case Kind::string: combine(seed, 1); combine(seed, std::get<BinaryDistinctString>(payload_).hash()); break;
        case Kind::integer: combine(seed, 2); combine(seed, std::hash<std::int64_t>{}(std::get<std::int64_t>(payload_))); break;
        case Kind::boolean: combine(seed, 3); combine(seed, std::get<bool>(payload_) ? 1 : 0); break;
        case Kind::floating: {
            float value = std::get<float>(payload_);
            if (value == 0) value = 0;  // -0 hashes like +0
            combine(seed, 4);
            combine(seed, std::hash<float>{}(value));
            break;
        }
        case Kind::dictionary: {
            combine(seed, 5);
            std::size_t entries = 0;  // independent of entry order
            for (const auto& [key, value] : *std::get<std::shared_ptr<const Dictionary>>(payload_)) {
                // Combines each entry's key hash with its value hash before the sum, so swapping
                // the values of two keys changes the result.
                std::size_t entry = key.hash();
                combine(entry, value.hash());
                entries += entry;
            }
            combine(seed, entries);
            break;
        }
        case Kind::array:
            combine(seed, 6);
            for (const auto& element : *std::get<std::shared_ptr<const std::vector<Config>>>(payload_)) {
                combine(seed, element.hash());
            }
            break;
        case Kind::token: {
            const auto& token = std::get<Token>(payload_);
            combine(seed, 7);
            combine(seed, std::hash<std::uint64_t>{}(token.id));
            combine(seed, token.text.hash());
            break;
        }
    }
    return seed;
}

// Renders dictionaries as "{[key: value, ...]}", an empty one as "{[:]}", arrays as "[[...]]" and
// tokens as "(id, text)". Strings are quoted but not escaped, and dictionary entries follow the
// unordered map's iteration order.
std::string Config::description() const {
    switch (kind_) {
        case Kind::null: return "null";
        case Kind::string: return "\"" + std::get<BinaryDistinctString>(payload_).string() + "\"";
        case Kind::integer: return std::to_string(std::get<std::int64_t>(payload_));
        case Kind::boolean: return std::get<bool>(payload_) ? "true" : "false";
        case Kind::floating: return floatText(std::get<float>(payload_));
        case Kind::dictionary: {
            const auto& entries = *std::get<std::shared_ptr<const Dictionary>>(payload_);
            if (entries.empty()) return "{[:]}";
            std::string text = "{[";
            bool first = true;
            for (const auto& [key, value] : entries) {
                if (!first) text += ", ";
                first = false;
                text += key.string() + ": " + value.description();
            }
            return text + "]}";
        }
        case Kind::array: {
            std::string text = "[[";
            bool first = true;
            for (const auto& element : *std::get<std::shared_ptr<const std::vector<Config>>>(payload_)) {
                if (!first) text += ", ";
                first = false;
                text += element.description();
            }
            return text + "]]";
        }
        case Kind::token: {
            const auto& token = std::get<Token>(payload_);
            return "(" + std::to_string(token.id) + ", " + token.text.string() + ")";
        }
    }
    return "null";
}

// Writes each kind back as JSON, and tokens become [id, text] arrays. A float is stored into the
// JSON as a double, so a value such as 0.1f is written with the double's digits and not as 0.1.
nlohmann::json Config::encoded() const {
    switch (kind_) {
        case Kind::null: return nullptr;
        case Kind::string: return std::get<BinaryDistinctString>(payload_).string();
        case Kind::integer: return std::get<std::int64_t>(payload_);
        case Kind::boolean: return std::get<bool>(payload_);
        case Kind::floating: return std::get<float>(payload_);
        case Kind::dictionary: {
            nlohmann::json object = nlohmann::json::object();
            for (const auto& [key, value] : *std::get<std::shared_ptr<const Dictionary>>(payload_)) {
                // Keys are written by their UTF-8 text. nlohmann::json orders object keys itself,
                // so the output order does not follow the dictionary.
                object[key.string()] = value.encoded();
            }
            return object;
        }
        case Kind::array: {
            nlohmann::json array = nlohmann::json::array();
            for (const auto& element : *std::get<std::shared_ptr<const std::vector<Config>>>(payload_)) {
                array.push_back(element.encoded());
            }
            return array;
        }
        case Kind::token: {
            const auto& token = std::get<Token>(payload_);
            return nlohmann::json::array({token.id, token.text.string()});
        }
    }
    return nullptr;
}

// Reverses encoded. Booleans stay booleans, whole-valued floating numbers are not turned into
// integers, and a suitable two-element array becomes a token.
Config Config::decoded(const nlohmann::json& json) {
    using Type = nlohmann::json::value_t;
    switch (json.type()) {
        case Type::null: return Config();
        case Type::number_integer: return Config(json.get<std::int64_t>());
        case Type::number_unsigned: {
            const auto number = json.get<std::uint64_t>();
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return Config(static_cast<std::int64_t>(number));
            }
            return Config(static_cast<float>(number));
        }
        case Type::number_float: return Config(json.get<double>());
        case Type::boolean: return Config(json.get<bool>());
        case Type::string: return Config(json.get_ref<const std::string&>());
        case Type::array: {
            // Only an unsigned first element qualifies, and parsed non-negative integers are the
            // ones nlohmann marks that way. So [5, "a"] becomes a token, while [-5, "a"] and ["a",
            // 5] stay arrays.
            if (json.size() == 2 && json[0].is_number_unsigned() && json[1].is_string()) {
                return Config(Token{json[0].get<std::uint64_t>(), BinaryDistinctString(json[1].get_ref<const std::string&>())});
            }
            std::vector<Config> elements;
            for (const auto& element : json) elements.push_back(decoded(element));
            return Config(std::move(elements));
        }
        case Type::object: {
            Dictionary entries;
            // Uses insert_or_assign, so a key already present is overwritten by the later member.
            for (const auto& [key, member] : json.items()) entries.insert_or_assign(BinaryDistinctString(key), decoded(member));
            return Config(std::move(entries));
        }
        // Turns JSON binary and discarded values into null here, while convertToBinaryDistinctKeys
        // throws for them.
        default: return Config();
    }
}

}  // namespace dadodizuroz
