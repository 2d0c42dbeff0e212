#include "Dozoduz/Utilities/JSONCoding.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace dozoduz::coding {

namespace {

CodingError mismatch(std::string_view key, std::string_view expected) {
    return CodingError(CodingError::Kind::typeMismatch,
                       "Expected to decode " + std::string(expected) + " for key \"" + std::string(key) + "\"");
}

// Integral values within the exact range of a double are written as integers, as the platform's encoder does.
Json exactNumber(double value) {
    constexpr double exactLimit = 9007199254740992.0;  // 2^53
    if (value == std::trunc(value) && std::fabs(value) < exactLimit && !(value == 0 && std::signbit(value)))
        return Json(static_cast<std::int64_t>(value));
    return Json(value);
}

void requireFinite(double value) {
    if (!std::isfinite(value)) {
        throw CodingError(CodingError::Kind::invalidValue,
                          "Unable to encode " + std::string(std::isnan(value) ? "NaN" : "an infinite number") +
                              " directly in JSON.");
    }
}

}  // namespace

Json number(float value) {
    requireFinite(value);
    // The shortest decimal text of the float, read back as the double nearest to it: 0.2f is written as 0.2.
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    double widened = value;
    std::from_chars(text, written.ptr, widened);
    return exactNumber(widened);
}

Json number(double value) {
    requireFinite(value);
    return exactNumber(value);
}

Json numbers(const std::vector<float>& values) {
    Json list = Json::array();
    for (float value : values) list.push_back(number(value));
    return list;
}

const Json& required(const Json& object, std::string_view key) {
    if (!object.is_object()) throw mismatch(key, "a keyed container");
    const auto found = object.find(std::string(key));
    if (found == object.end())
        throw CodingError(CodingError::Kind::keyNotFound, "No value associated with key \"" + std::string(key) + "\"");
    if (found->is_null())
        throw CodingError(CodingError::Kind::valueNotFound, "Expected a value for key \"" + std::string(key) + "\" but found null");
    return *found;
}

const Json* optional(const Json& object, std::string_view key) {
    if (!object.is_object()) throw mismatch(key, "a keyed container");
    const auto found = object.find(std::string(key));
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

const Json& object(const Json& value, std::string_view what) {
    if (!value.is_object()) throw mismatch(what, "a keyed container");
    return value;
}

bool toBool(const Json& value, std::string_view key) {
    if (!value.is_boolean()) throw mismatch(key, "Bool");
    return value.get<bool>();
}

std::int64_t toInt(const Json& value, std::string_view key) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            throw CodingError(CodingError::Kind::dataCorrupted, "Number for key \"" + std::string(key) + "\" does not fit in Int");
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2.0 reads as 2; a fraction or a value beyond the range does not.
        if (d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) return static_cast<std::int64_t>(d);
        throw CodingError(CodingError::Kind::dataCorrupted, "Number for key \"" + std::string(key) + "\" is not an Int");
    }
    throw mismatch(key, "Int");
}

double toDouble(const Json& value, std::string_view key) {
    if (!value.is_number()) throw mismatch(key, "Double");
    return value.get<double>();
}

float toFloat(const Json& value, std::string_view key) {
    const double wide = toDouble(value, key);
    const float narrow = static_cast<float>(wide);
    if (std::isfinite(wide) && !std::isfinite(narrow))
        throw CodingError(CodingError::Kind::dataCorrupted, "Number for key \"" + std::string(key) + "\" does not fit in Float");
    return narrow;
}

std::string toString(const Json& value, std::string_view key) {
    if (!value.is_string()) throw mismatch(key, "String");
    return value.get<std::string>();
}

std::vector<std::int64_t> toInts(const Json& value, std::string_view key) {
    if (!value.is_array()) throw mismatch(key, "an array");
    std::vector<std::int64_t> out;
    out.reserve(value.size());
    for (const auto& element : value) out.push_back(toInt(element, key));
    return out;
}

std::vector<float> toFloats(const Json& value, std::string_view key) {
    if (!value.is_array()) throw mismatch(key, "an array");
    std::vector<float> out;
    out.reserve(value.size());
    for (const auto& element : value) out.push_back(toFloat(element, key));
    return out;
}

std::vector<std::string> toStrings(const Json& value, std::string_view key) {
    if (!value.is_array()) throw mismatch(key, "an array");
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) out.push_back(toString(element, key));
    return out;
}

std::string singleCaseKey(const Json& value, const std::vector<std::string>& cases, std::string_view key) {
    const Json& container = object(value, key);
    std::vector<std::string> found;
    for (const std::string& name : cases) {
        if (container.contains(name)) found.push_back(name);
    }
    if (found.size() != 1)
        throw CodingError(CodingError::Kind::typeMismatch, "Invalid number of keys found, expected one.");
    object(container.at(found.front()), found.front());
    return found.front();
}

Json parse(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        throw CodingError(CodingError::Kind::dataCorrupted, std::string("The given data was not valid JSON: ") + error.what());
    }
}

}  // namespace dozoduz::coding
