#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading and writing the package's records as JSON objects whose keys follow the records' field order.
namespace dozoduz {

using Json = nlohmann::ordered_json;

// A JSON form that does not fit the record, or a value that JSON cannot hold. The description names the
// key (or the value) concerned.
class CodingError : public platform::LocalizedError {
public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted, invalidValue };
    CodingError(Kind kind, std::string description) : LocalizedError(std::move(description)), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

namespace coding {

// Writing. Numbers are written in their shortest form that reads back exactly (0.2f as 0.2, 2.0 as 2); a
// value that is not finite cannot be written and throws CodingError (invalidValue). Writers that may throw build
// their document in a local and move it in at the end: `Json(value)` that throws midway would leak what it built.
Json number(float value);
Json number(double value);
Json numbers(const std::vector<float>& values);

// Reading. `required` throws keyNotFound for a missing key and valueNotFound for null; `optional` gives
// nullptr for both. Every reader throws typeMismatch for a value of another kind.
const Json& required(const Json& object, std::string_view key);
const Json* optional(const Json& object, std::string_view key);
// An object: its members; anything else throws typeMismatch.
const Json& object(const Json& value, std::string_view what);

bool toBool(const Json& value, std::string_view key);
std::int64_t toInt(const Json& value, std::string_view key);
// A number that does not fit a 32-bit float throws dataCorrupted.
float toFloat(const Json& value, std::string_view key);
double toDouble(const Json& value, std::string_view key);
std::string toString(const Json& value, std::string_view key);
std::vector<std::int64_t> toInts(const Json& value, std::string_view key);
std::vector<float> toFloats(const Json& value, std::string_view key);
std::vector<std::string> toStrings(const Json& value, std::string_view key);

// The one key of an object naming an enumeration case among `cases` (its value must be an object, whose
// contents the caller reads). Any other number of known keys throws typeMismatch with "Invalid number of
// keys found, expected one.".
std::string singleCaseKey(const Json& value, const std::vector<std::string>& cases, std::string_view key);

// Parses a whole document; malformed text throws dataCorrupted.
Json parse(std::string_view text);

}  // namespace coding
}  // namespace dozoduz
