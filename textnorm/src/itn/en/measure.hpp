#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Spoken quantities with a unit: "five kilograms" -> "5 kg", "sixty kilometers per hour" -> "60 km/h",
// "minus ten degrees celsius" -> "-10 °C".
namespace textnorm::itn::en::measure {

struct UnitMapping {
    std::string_view phrase;  // with its leading space
    std::string_view symbol;
};

std::optional<std::string> parse(std::string_view text);
std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view text);
std::optional<std::string> get_unit_symbol(std::string_view unitWords);
const std::vector<UnitMapping>& get_unit_mappings();

}  // namespace textnorm::itn::en::measure
