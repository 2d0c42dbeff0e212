#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading JSON documents and their values: one bounded file read, one parser with an error that names where the
// text came from, and typed access to members whose errors name the key. Readers with their own policy (falling
// back to defaults, their own error types) build on these pieces.
namespace platform {

// A JSON text that is not valid, or a value that does not have the form the reader needs.
class JsonError : public LocalizedError {
public:
    enum class Kind { malformed, keyNotFound, valueNotFound, typeMismatch, outOfRange };
    JsonError(Kind kind, std::string message) : LocalizedError(std::move(message)), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The most a JSON file may hold unless its reader says otherwise: far above any configuration, vocabulary or
// tokenizer the system reads, far below what would exhaust memory.
inline constexpr std::uint64_t defaultMaxJsonFileBytes = std::uint64_t{256} << 20;

// Reads and parses a whole file. Throws files::FileError when it cannot be read or holds more than maxBytes, and
// JsonError (malformed) "<path> is not valid JSON: <reason>" for text that does not parse.
nlohmann::json readJsonFile(const std::filesystem::path& path, std::uint64_t maxBytes = defaultMaxJsonFileBytes);
nlohmann::ordered_json readOrderedJsonFile(const std::filesystem::path& path,
                                           std::uint64_t maxBytes = defaultMaxJsonFileBytes);

// Parses a whole text. Malformed text throws JsonError (malformed): "<origin> is not valid JSON: <reason>", or
// "The given data was not valid JSON: <reason>" without an origin.
nlohmann::json parseJson(std::string_view text, std::string_view origin = {});
nlohmann::ordered_json parseOrderedJson(std::string_view text, std::string_view origin = {});
// Nothing for malformed text, for readers that fall back to defaults instead of failing.
std::optional<nlohmann::json> parseJsonIfValid(std::string_view text);

// Typed access to members. `key` names the value in the errors:
// keyNotFound "No value associated with key \"<key>\"", valueNotFound "Expected a value for key \"<key>\" but
// found null", typeMismatch "Expected to decode <type> for key \"<key>\"", outOfRange "Number for key \"<key>\"
// does not fit in Int" (or "is not an Int" for a fraction).
namespace jsonfield {

// The member, or nullptr when the value is not an object or has no such key; never throws.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);
const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, std::string_view key);
// Throws keyNotFound for a missing key, valueNotFound for null, typeMismatch when `object` is not an object.
const nlohmann::json& required(const nlohmann::json& object, std::string_view key);
const nlohmann::ordered_json& required(const nlohmann::ordered_json& object, std::string_view key);
// nullptr for a missing key or null; typeMismatch when `object` is not an object.
const nlohmann::json* optional(const nlohmann::json& object, std::string_view key);
const nlohmann::ordered_json* optional(const nlohmann::ordered_json& object, std::string_view key);

// The value itself when it is an object, else typeMismatch ("a keyed container").
const nlohmann::json& object(const nlohmann::json& value, std::string_view key);
const nlohmann::ordered_json& object(const nlohmann::ordered_json& value, std::string_view key);

bool toBool(const nlohmann::json& value, std::string_view key);
bool toBool(const nlohmann::ordered_json& value, std::string_view key);
// A whole number; 2.0 reads as 2, a fraction or a number beyond the 64-bit range is outOfRange.
std::int64_t toInt(const nlohmann::json& value, std::string_view key);
std::int64_t toInt(const nlohmann::ordered_json& value, std::string_view key);
double toDouble(const nlohmann::json& value, std::string_view key);
double toDouble(const nlohmann::ordered_json& value, std::string_view key);
std::string toString(const nlohmann::json& value, std::string_view key);
std::string toString(const nlohmann::ordered_json& value, std::string_view key);
// The value itself when it is an array, else typeMismatch ("an array").
const nlohmann::json& array(const nlohmann::json& value, std::string_view key);
const nlohmann::ordered_json& array(const nlohmann::ordered_json& value, std::string_view key);

}  // namespace jsonfield
}  // namespace platform
