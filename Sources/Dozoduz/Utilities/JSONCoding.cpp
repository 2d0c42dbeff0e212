/*
 * Reads and writes values through the platform's JSON field accessors, reporting their failures as
 * the package's CodingError. Each reader wraps its platform call in coded, which turns a thrown
 * JsonError into the matching CodingError kind. Numbers are written through exactNumber so
 * integral values appear as integers. The array readers check the container first and then convert
 * each element with the scalar reader, and singleCaseKey selects exactly one case key.
 */
#include "Dozoduz/Utilities/JSONCoding.hpp"

#include "Platform/Files/JsonFile.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace dozoduz::coding {

namespace {

// The platform reader's error as the package's coding error, with the same description.
CodingError codingError(const platform::JsonError& error) {
    using Kind = platform::JsonError::Kind;
    // Missing keys, missing values and type mismatches keep their kind; malformed text and
    // out-of-range numbers both become dataCorrupted.
    switch (error.kind()) {
    case Kind::keyNotFound: return {CodingError::Kind::keyNotFound, error.localizedDescription()};
    case Kind::valueNotFound: return {CodingError::Kind::valueNotFound, error.localizedDescription()};
    case Kind::typeMismatch: return {CodingError::Kind::typeMismatch, error.localizedDescription()};
    case Kind::malformed:
    case Kind::outOfRange: break;
    }
    return {CodingError::Kind::dataCorrupted, error.localizedDescription()};
}

template <typename Read>
decltype(auto) coded(Read read) {
    try {
        return read();
    } catch (const platform::JsonError& error) {
        throw codingError(error);
    }
}

// Integral values within the exact range of a double are written as integers, as the platform's encoder does.
Json exactNumber(double value) {
    constexpr double exactLimit = 9007199254740992.0;  // 2^53
    // Negative zero stays a double so its sign survives; 3.0 becomes the integer 3, while 3.5 and
    // values at or above 2^53 stay doubles.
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
    // If reading back fails, widened keeps the plain float-to-double value.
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
    return coded([&]() -> const Json& { return platform::jsonfield::required(object, key); });
}

const Json* optional(const Json& object, std::string_view key) {
    return coded([&] { return platform::jsonfield::optional(object, key); });
}

const Json& object(const Json& value, std::string_view what) {
    return coded([&]() -> const Json& { return platform::jsonfield::object(value, what); });
}

bool toBool(const Json& value, std::string_view key) {
    return coded([&] { return platform::jsonfield::toBool(value, key); });
}

std::int64_t toInt(const Json& value, std::string_view key) {
    return coded([&] { return platform::jsonfield::toInt(value, key); });
}

double toDouble(const Json& value, std::string_view key) {
    return coded([&] { return platform::jsonfield::toDouble(value, key); });
}

float toFloat(const Json& value, std::string_view key) {
    const double wide = toDouble(value, key);
    const float narrow = static_cast<float>(wide);
    // A finite double outside float range, such as 1e39, would narrow to infinity and is rejected;
    // a value already non-finite passes through unchanged.
    if (std::isfinite(wide) && !std::isfinite(narrow))
        throw CodingError(CodingError::Kind::dataCorrupted, "Number for key \"" + std::string(key) + "\" does not fit in Float");
    return narrow;
}

std::string toString(const Json& value, std::string_view key) {
    return coded([&] { return platform::jsonfield::toString(value, key); });
}

std::vector<std::int64_t> toInts(const Json& value, std::string_view key) {
    // The array check runs before iterating so a non-array fails with the platform's error; each
    // element is then read with the array's key in its message.
    coded([&]() -> const Json& { return platform::jsonfield::array(value, key); });
    std::vector<std::int64_t> out;
    out.reserve(value.size());
    for (const auto& element : value) out.push_back(toInt(element, key));
    return out;
}

std::vector<float> toFloats(const Json& value, std::string_view key) {
    coded([&]() -> const Json& { return platform::jsonfield::array(value, key); });
    std::vector<float> out;
    out.reserve(value.size());
    for (const auto& element : value) out.push_back(toFloat(element, key));
    return out;
}

std::vector<std::string> toStrings(const Json& value, std::string_view key) {
    coded([&]() -> const Json& { return platform::jsonfield::array(value, key); });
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
    // Zero or several matching case keys both fail: with cases a and b, {"a": {}, "b": {}} throws.
    if (found.size() != 1)
        throw CodingError(CodingError::Kind::typeMismatch, "Invalid number of keys found, expected one.");
    // The chosen case's value must itself be an object, checked under the case name.
    object(container.at(found.front()), found.front());
    return found.front();
}

Json parse(std::string_view text) {
    return coded([&] { return platform::parseOrderedJson(text); });
}

}  // namespace dozoduz::coding
