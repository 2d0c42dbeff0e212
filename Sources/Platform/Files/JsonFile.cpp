/*
 * Turns JSON text, from a size-capped file read or a caller's string, into nlohmann documents and
 * reads typed values out of them, with errors that name the offending key. Parsing goes through
 * one template that maps library exceptions to JsonError (malformed). Member lookup and type
 * checks are templates too, and the jsonfield functions are thin overloads generated for both the
 * plain and the key-ordered document type, so the two behave alike.
 */
#include "Platform/Files/JsonFile.hpp"

#include "Platform/Files/Files.hpp"

#include <cmath>
#include <limits>

namespace platform {

namespace {

template <typename Json>
Json parseDocument(std::string_view text, std::string_view origin) {
    // nlohmann::ordered_json throws the same exception base as nlohmann::json, so this one handler
    // serves both instantiations.
    try {
        return Json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        const std::string where = origin.empty() ? "The given data was" : std::string(origin) + " is";
        throw JsonError(JsonError::Kind::malformed, where + " not valid JSON: " + error.what());
    }
}

JsonError mismatch(std::string_view key, std::string_view expected) {
    return JsonError(JsonError::Kind::typeMismatch,
                     "Expected to decode " + std::string(expected) + " for key \"" + std::string(key) + "\"");
}

// The returned pointer aims into `object`, so it stays valid only while that document lives and is
// not changed.
template <typename Json>
const Json* memberOf(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(std::string(key));
    return found == object.end() ? nullptr : &*found;
}

template <typename Json>
const Json& requiredOf(const Json& object, std::string_view key) {
    // Checked first so that a non-object reports typeMismatch rather than keyNotFound; null is
    // refused separately, so callers can tell the three cases apart.
    if (!object.is_object()) throw mismatch(key, "a keyed container");
    const Json* found = memberOf(object, key);
    if (!found)
        throw JsonError(JsonError::Kind::keyNotFound, "No value associated with key \"" + std::string(key) + "\"");
    if (found->is_null()) {
        throw JsonError(JsonError::Kind::valueNotFound,
                        "Expected a value for key \"" + std::string(key) + "\" but found null");
    }
    return *found;
}

template <typename Json>
const Json* optionalOf(const Json& object, std::string_view key) {
    if (!object.is_object()) throw mismatch(key, "a keyed container");
    const Json* found = memberOf(object, key);
    // A member that is present but null counts as absent, so {"a": null} and {} both give nullptr
    // for "a".
    return found && !found->is_null() ? found : nullptr;
}

template <typename Json>
std::int64_t intOf(const Json& value, std::string_view key) {
    // The parser stores non-negative integer literals as unsigned, so only those can exceed the
    // int64 range; one above INT64_MAX, such as 18446744073709551615, is refused by the next
    // check.
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() &&
            value.template get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            throw JsonError(JsonError::Kind::outOfRange,
                            "Number for key \"" + std::string(key) + "\" does not fit in Int");
        }
        return value.template get<std::int64_t>();
    }
    if (value.is_number_float()) {
        // The lower bound -2^63 is exactly representable and fits; the upper bound is exclusive
        // because 2^63 itself is one past INT64_MAX. NaN fails the equality test and infinity the
        // range test, so neither reaches the cast.
        const double number = value.template get<double>();
        // 2.0 reads as 2; a fraction or a value beyond the range does not.
        if (number == std::trunc(number) && number >= -9223372036854775808.0 && number < 9223372036854775808.0)
            return static_cast<std::int64_t>(number);
        throw JsonError(JsonError::Kind::outOfRange, "Number for key \"" + std::string(key) + "\" is not an Int");
    }
    // Strings, booleans, null, arrays and objects all land here, "2" as a string included.
    throw mismatch(key, "Int");
}

}  // namespace

nlohmann::json readJsonFile(const std::filesystem::path& path, std::uint64_t maxBytes) {
    return parseDocument<nlohmann::json>(files::readText(path, maxBytes), path.string());
}

nlohmann::ordered_json readOrderedJsonFile(const std::filesystem::path& path, std::uint64_t maxBytes) {
    return parseDocument<nlohmann::ordered_json>(files::readText(path, maxBytes), path.string());
}

nlohmann::json parseJson(std::string_view text, std::string_view origin) {
    return parseDocument<nlohmann::json>(text, origin);
}

nlohmann::ordered_json parseOrderedJson(std::string_view text, std::string_view origin) {
    return parseDocument<nlohmann::ordered_json>(text, origin);
}

std::optional<nlohmann::json> parseJsonIfValid(std::string_view text) {
    // With exceptions disabled the parser returns a discarded value instead of throwing, which the
    // next line turns into nothing.
    auto document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return std::nullopt;
    return document;
}

namespace jsonfield {

// Both document kinds (plain and key-ordered) share one implementation.
#define PLATFORM_JSONFIELD_FOR(Json)                                                                          \
    const Json* member(const Json& object, std::string_view key) { return memberOf(object, key); }           \
    const Json& required(const Json& object, std::string_view key) { return requiredOf(object, key); }       \
    const Json* optional(const Json& object, std::string_view key) { return optionalOf(object, key); }       \
    const Json& object(const Json& value, std::string_view key) {                                             \
        if (!value.is_object()) throw mismatch(key, "a keyed container");                                     \
        return value;                                                                                          \
    }                                                                                                          \
    bool toBool(const Json& value, std::string_view key) {                                                     \
        if (!value.is_boolean()) throw mismatch(key, "Bool");                                                  \
        return value.template get<bool>();                                                                     \
    }                                                                                                          \
    std::int64_t toInt(const Json& value, std::string_view key) { return intOf(value, key); }                 \
    double toDouble(const Json& value, std::string_view key) {                                                 \
        if (!value.is_number()) throw mismatch(key, "Double");                                                 \
        return value.template get<double>();                                                                   \
    }                                                                                                          \
    std::string toString(const Json& value, std::string_view key) {                                            \
        if (!value.is_string()) throw mismatch(key, "String");                                                 \
        return value.template get<std::string>();                                                              \
    }                                                                                                          \
    const Json& array(const Json& value, std::string_view key) {                                               \
        if (!value.is_array()) throw mismatch(key, "an array");                                                \
        return value;                                                                                          \
    }

PLATFORM_JSONFIELD_FOR(nlohmann::json)
PLATFORM_JSONFIELD_FOR(nlohmann::ordered_json)

#undef PLATFORM_JSONFIELD_FOR

}  // namespace jsonfield
}  // namespace platform
