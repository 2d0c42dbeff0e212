#pragma once

#include "Platform/Files/JsonFile.hpp"
#include "Quendel/Core/Support/RawValue.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// Key-by-key reading of the settings document: a key that is missing, null or of another JSON type reads as
// nothing, so the caller can fall back to its default without failing the whole document.
namespace quendel::tolerant {

inline const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    return platform::jsonfield::member(object, key);
}

inline std::optional<std::string> string(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

inline std::optional<bool> boolean(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = member(object, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

// Any JSON number; a whole number reads as a real.
inline std::optional<double> number(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = member(object, key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// A string that names a case of the enumeration.
template <typename T>
std::optional<T> enumeration(const nlohmann::json& object, const char* key) {
    const auto text = string(object, key);
    if (!text) return std::nullopt;
    return fromRawValue<T>(*text);
}

}  // namespace quendel::tolerant
