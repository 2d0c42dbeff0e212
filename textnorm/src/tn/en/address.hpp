#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// United States street addresses: "123 N Main St" -> "one twenty three North Main Street", "123 Main St,
// Springfield, IL 62704" -> "one twenty three Main Street, Springfield, Illinois six two seven zero four".
namespace textnorm::tn::en::address {

std::optional<std::string> parse(std::string_view text);

// The year reading of a house number with every "oh" said "zero" ("305" -> "three zero five").
std::string read_house_number(std::uint32_t number);

}  // namespace textnorm::tn::en::address
