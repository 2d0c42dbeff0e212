#pragma once

#include "DadodizUroz/External/Hub/BinaryDistinct.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dadodizuroz {

// A JSON-like value of the tokenizer configuration documents, keyed by BinaryDistinctString. Reading never
// fails: a missing member reads as null, a value of another case as absent. An immutable value.
class Config {
public:
    enum class Kind { string, integer, boolean, floating, dictionary, array, token, null };
    using Dictionary = BinaryDistinctDictionary<Config>;
    struct Token {
        std::uint64_t id = 0;
        BinaryDistinctString text;
        bool operator==(const Token&) const = default;
    };

    Config() = default;  // null
    Config(std::nullptr_t) {}
    Config(const char* text) : Config(BinaryDistinctString(text)) {}
    Config(std::string_view text) : Config(BinaryDistinctString(text)) {}
    Config(const std::string& text) : Config(BinaryDistinctString(text)) {}
    Config(BinaryDistinctString text) : kind_(Kind::string), payload_(std::move(text)) {}
    Config(int value) : Config(static_cast<std::int64_t>(value)) {}
    Config(std::int64_t value) : kind_(Kind::integer), payload_(value) {}
    Config(bool value) : kind_(Kind::boolean), payload_(value) {}
    Config(float value) : kind_(Kind::floating), payload_(value) {}
    Config(double value) : Config(static_cast<float>(value)) {}
    Config(std::vector<Config> elements);
    Config(Dictionary entries);
    Config(Token token) : kind_(Kind::token), payload_(std::move(token)) {}
    // Pairs in order; a repeated key keeps the later value.
    static Config dictionaryLiteral(std::initializer_list<std::pair<BinaryDistinctString, Config>> pairs);

    // A parsed JSON value: objects become dictionaries, whole numbers within 64 bits (and booleans, as 1
    // and 0) integers, other numbers 32-bit floats.
    static Config convertToBinaryDistinctKeys(const nlohmann::json& value);

    Kind kind() const { return kind_; }

    // Member by name: the exact key, else its snake_case form; null when absent or not a dictionary.
    Config member(std::string_view name) const;
    // The same, but absent (rather than null) when this value is not a dictionary.
    std::optional<Config> optionalMember(std::string_view name) const;
    Config operator[](const BinaryDistinctString& key) const;
    static BinaryDistinctString uncamelCase(const BinaryDistinctString& name);

    std::optional<std::string> string() const;
    std::optional<BinaryDistinctString> binaryDistinctString() const;
    std::optional<std::int64_t> integer() const;
    std::optional<float> floating() const;  // integers converted
    std::optional<bool> boolean() const;    // 1/0, and "true", "t", "1", "false", "f", "0" in any case
    std::optional<std::vector<Config>> array() const;
    std::optional<Dictionary> dictionary() const;
    std::optional<Token> token() const;      // a token, or a [text, integer] pair
    std::optional<std::vector<std::string>> get() const;  // the string elements of an array
    // The same payloads without a copy, for large documents (a vocabulary); null when the case does not fit.
    const Dictionary* dictionaryView() const;
    const std::vector<Config>* arrayView() const;
    const BinaryDistinctString* stringView() const;

    std::string string(std::string_view orDefault) const { return string().value_or(std::string(orDefault)); }
    std::int64_t integer(std::int64_t orDefault) const { return integer().value_or(orDefault); }
    float floating(float orDefault) const { return floating().value_or(orDefault); }
    bool boolean(bool orDefault) const { return boolean().value_or(orDefault); }
    std::vector<Config> array(std::vector<Config> orDefault) const { return array().value_or(std::move(orDefault)); }
    Dictionary dictionary(Dictionary orDefault) const { return dictionary().value_or(std::move(orDefault)); }

    bool operator==(const Config& other) const;
    std::size_t hash() const;
    std::string description() const;

    // The value's own JSON coding: tokens as [id, text]; decoding never fails.
    nlohmann::json encoded() const;
    static Config decoded(const nlohmann::json& json);

private:
    Kind kind_ = Kind::null;
    std::variant<std::monostate, BinaryDistinctString, std::int64_t, bool, float, std::shared_ptr<const Dictionary>,
                 std::shared_ptr<const std::vector<Config>>, Token>
        payload_;
};

}  // namespace dadodizuroz
