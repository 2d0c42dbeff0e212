/*
 * Turns spoken quantities with a unit into a figure and a unit symbol. parse lower-cases the text
 * and tries, in a fixed order: miles per hour, a kilograms-force pressure, a rate "per square" or
 * "per cubic" unit, a general "A per B", and last a plain quantity with its unit. When a chosen
 * branch fails, only that last plain reading is still tried. Units come from the phrase table,
 * whose phrases are matched as endings of the text, and from kUnitWords, which get_unit_symbol
 * consults for the unit after "per", "square" or "cubic". read_quantity turns the words before the
 * unit into a whole number or a decimal.
 */
#include "itn/en/measure.hpp"

#include <array>

#include "itn/en/cardinal.hpp"
#include "itn/en/decimal.hpp"
#include "text/text.hpp"

namespace textnorm::itn::en::measure {

namespace {

// Unit words known besides the table, for the unit after "per", "square" and "cubic".
constexpr std::array<std::pair<std::string_view, std::string_view>, 38> kUnitWords = {{
    {"foot", "ft"},         {"feet", "ft"},          {"mile", "mi"},          {"miles", "mi"},
    {"hour", "h"},          {"hours", "h"},          {"gram", "g"},           {"grams", "g"},
    {"meter", "m"},         {"meters", "m"},         {"liter", "l"},          {"liters", "l"},
    {"litre", "l"},         {"litres", "l"},         {"second", "s"},         {"seconds", "s"},
    {"minute", "min"},      {"minutes", "min"},      {"hectare", "ha"},       {"hectares", "ha"},
    {"kilogram", "kg"},     {"kilograms", "kg"},     {"kilometer", "km"},     {"kilometers", "km"},
    {"decimeter", "dm"},    {"decimeters", "dm"},    {"deci meter", "dm"},    {"deci meters", "dm"},
    {"nanometer", "nm"},    {"nanometers", "nm"},    {"centimeter", "cm"},    {"centimeters", "cm"},
    {"millimeter", "mm"},   {"millimeters", "mm"},   {"micrometer", "μm"},    {"micrometers", "μm"},
    {"milliliter", "ml"},   {"milliliters", "ml"},
}};

// The quantity in front of a unit: a decimal when it has a point, else a whole number.
std::optional<std::string> read_quantity(std::string_view text) {
    text = trim(text);
    // A point inside the words ("two point five") or at their front ("point five") sends the whole
    // text to the decimal reader; anything else must read as a whole number.
    if (contains(text, " point ") || (text.size() > 5 && text.starts_with("point "))) return decimal::parse(text);
    auto n = cardinal::words_to_int64(text);
    // Words that make no whole number, such as a unit word left over in front, give no quantity,
    // and the caller then gives nothing.
    if (!n) return std::nullopt;
    // Written as plain digits with no grouping, so a large count has no separators.
    return std::to_string(*n);
}

}  // namespace

// Rows are tried in table order, and parse_number_and_unit takes the first phrase the text ends
// with. A phrase must therefore come before any shorter phrase it ends with, as " kilo watt hours"
// comes before " watt hours"; otherwise "five kilo watt hours" would leave "five kilo" as its
// quantity and fail.
const std::vector<UnitMapping>& get_unit_mappings() {
    // Prefixes keep their SI case: M is mega and m milli, k kilo, G giga, P peta; B is a byte and b a bit.
    static const std::vector<UnitMapping> table = {
        {" kilo watt hours", "kWh"},
        {" giga watt hours", "GWh"},
        {" mega watt hours", "MWh"},
        {" kilowatt hours", "kWh"},
        {" kilowatt hour", "kWh"},
        {" gigawatt hours", "GWh"},
        {" gigawatt hour", "GWh"},
        {" megawatt hours", "MWh"},
        {" megawatt hour", "MWh"},
        {" watt hours", "Wh"},
        {" kilograms force", "kgf"},
        {" astronomical units", "au"},
        {" miles per hour", "mph"},
        {" kilometers per hour", "km/h"},
        {" square kilometers", "km²"},
        {" square kilometer", "km²"},
        {" square meters", "m²"},
        {" square meter", "m²"},
        {" square feet", "sq ft"},
        {" square foot", "sq ft"},
        {" square miles", "sq mi"},
        {" square mile", "sq mi"},
        {" cubic meters", "m³"},
        {" cubic meter", "m³"},
        {" cubic deci meters", "dm³"},
        {" cubic decimeters", "dm³"},
        {" peta bytes", "PB"},
        {" petabytes", "PB"},
        {" petabyte", "PB"},
        {" giga bytes", "GB"},
        {" gigabytes", "GB"},
        {" gigabyte", "GB"},
        {" mega bytes", "MB"},
        {" megabytes", "MB"},
        {" megabyte", "MB"},
        {" kilo bytes", "kB"},
        {" kilobytes", "kB"},
        {" kilobyte", "kB"},
        {" kilobits", "kb"},
        {" kilobit", "kb"},
        {" bytes", "B"},
        {" byte", "B"},
        {" megawatts", "MW"},
        {" megawatt", "MW"},
        {" kilowatts", "kW"},
        {" kilowatt", "kW"},
        {" gigawatts", "GW"},
        {" gigawatt", "GW"},
        {" milliwatts", "mW"},
        {" milliwatt", "mW"},
        {" watts", "W"},
        {" watt", "W"},
        {" horsepower", "hp"},
        {" gigabits per second", "Gbps"},
        {" gigabit per second", "Gbps"},
        {" megabits per second", "Mbps"},
        {" megabit per second", "Mbps"},
        {" degrees celsius", "°C"},
        {" degree celsius", "°C"},
        {" degrees fahrenheit", "°F"},
        {" degree fahrenheit", "°F"},
        {" kelvin", "K"},
        {" megahertz", "MHz"},
        {" kilohertz", "kHz"},
        {" hertz", "Hz"},
        {" milli volt", "mV"},
        {" millivolts", "mV"},
        {" millivolt", "mV"},
        {" volts", "V"},
        {" volt", "V"},
        {" mega siemens", "MS"},
        {" micrometers", "μm"},
        {" micrometer", "μm"},
        {" nanometers", "nm"},
        {" nanometer", "nm"},
        {" millimeters", "mm"},
        {" millimeter", "mm"},
        {" centimeters", "cm"},
        {" centimeter", "cm"},
        {" kilometers", "km"},
        {" kilometer", "km"},
        {" meters", "m"},
        {" meter", "m"},
        {" feet", "ft"},
        {" foot", "ft"},
        {" miles", "mi"},
        {" mile", "mi"},
        {" ounces", "oz"},
        {" ounce", "oz"},
        {" kilograms", "kg"},
        {" kilogram", "kg"},
        {" grams", "g"},
        {" gram", "g"},
        {" kilo liters", "kl"},
        {" milliliters", "ml"},
        {" milliliter", "ml"},
        {" liters", "l"},
        {" liter", "l"},
        {" c c", "cc"},
        {" hectares", "ha"},
        {" hectare", "ha"},
        {" hours", "h"},
        {" hour", "h"},
        {" lumens", "lm"},
        {" lumen", "lm"},
        {" percent", "%"},
    };
    // Built once on the first call; the returned reference stays valid for the rest of the run.
    return table;
}

std::optional<std::string> get_unit_symbol(std::string_view unitWords) {
    // Trimmed because table phrases are compared here without their leading space.
    unitWords = trim(unitWords);
    for (const auto& row : get_unit_mappings()) {
        // Drops the leading space every phrase carries, so " square meters" becomes "square
        // meters".
        std::string_view phrase = row.phrase.substr(1);
        // A phrase also matches without its final "s", which lets a singular find a plural-only
        // row: "kilo watt hour" equals "kilo watt hours" less the "s", giving "kWh". The first
        // matching row wins.
        if (unitWords == phrase || unitWords == strip_trailing(phrase, "s")) return std::string(row.symbol);
    }
    // Bare words the table lacks, such as "second", "minute" or "deci meter", are looked up only
    // after every table row has failed.
    for (const auto& [word, symbol] : kUnitWords) {
        if (unitWords == word) return std::string(symbol);
    }
    return std::nullopt;
}

// Splits a spoken quantity into its signed figure and its unit symbol, or gives nothing when
// either part does not read.
std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view text) {
    bool negative = false;
    std::string_view rest = text;
    // "minus " is six characters; it becomes a "-" written in front of the figure text.
    if (rest.size() > 5 && rest.starts_with("minus ")) {
        negative = true;
        rest.remove_prefix(6);
    }
    std::string unit;
    std::string_view numberText;
    // Fifteen characters are cut from the end, the length of " miles per hour".
    if (rest.size() > 14 && rest.ends_with(" miles per hour")) {
        unit = "mph";
        numberText = rest.substr(0, rest.size() - 15);
    } else if (std::size_t at = rest.rfind(" square "); at != std::string_view::npos) {
        auto symbol = get_unit_symbol(rest.substr(at + 8));
        if (!symbol) return std::nullopt;
        // Feet and miles keep the "sq" form and every other symbol takes a superscript two: "two
        // square kilometers" gives "km" and then "km²", and "ten square feet" gives "sq ft".
        unit = *symbol == "ft" ? "sq ft" : *symbol == "mi" ? "sq mi" : *symbol + "²";
        numberText = rest.substr(0, at);
    } else if (std::size_t cubic = rest.rfind(" cubic "); cubic != std::string_view::npos) {
        auto symbol = get_unit_symbol(rest.substr(cubic + 7));
        if (!symbol) return std::nullopt;
        // Every cubic symbol takes a superscript three: "three cubic meters" gives "m³"; the seven
        // skipped characters are " cubic ".
        unit = *symbol + "³";
        numberText = rest.substr(0, cubic);
    } else {
        bool found = false;
        for (const auto& row : get_unit_mappings()) {
            // Each phrase includes its leading space, so a unit must stand as a separate word:
            // "five kilograms" ends with " kilograms", giving "kg" and the quantity "five".
            if (rest.ends_with(row.phrase)) {
                unit = row.symbol;
                numberText = rest.substr(0, rest.size() - row.phrase.size());
                found = true;
                break;
            }
        }
        if (!found) return std::nullopt;
    }
    // A matched unit with an unreadable quantity ends the reading; no later row is tried.
    auto quantity = read_quantity(numberText);
    if (!quantity) return std::nullopt;
    // "minus ten degrees celsius" gives ("-10", "°C").
    return std::pair{negative ? "-" + *quantity : *quantity, unit};
}

std::optional<std::string> parse(std::string_view text) {
    // The lower-cased copy owns the characters that t views, so it must outlive every use of t.
    std::string lowered = to_lower(trim(text));
    std::string_view t = lowered;
    // "sixty miles per hour" gives "60 mph"; when the quantity fails to read, control falls to the
    // plain reading at the end.
    if (t.size() > 14 && t.ends_with(" miles per hour")) {
        if (auto q = read_quantity(t.substr(0, t.size() - 15))) return *q + " mph";
    } else if (constexpr std::string_view kPressure = " kilograms force per square centimeter";
               t.size() >= 38 && t.ends_with(kPressure)) {
        // The thirty-eight-character pressure ending is tested before the " per square " branch,
        // whose marker it also contains: "two kilograms force per square centimeter" gives "2
        // kgf/cm²".
        if (auto q = read_quantity(t.substr(0, t.size() - kPressure.size()))) return *q + " kgf/cm²";
    } else if (std::size_t at = t.find(" per square "), cubicAt = t.find(" per cubic ");
               at != std::string_view::npos || cubicAt != std::string_view::npos) {
        // When both " per square " and " per cubic " occur, square wins.
        bool square = at != std::string_view::npos;
        std::size_t where = square ? at : cubicAt;
        // Twelve and eleven are the lengths of " per square " and " per cubic ".
        std::size_t length = square ? 12 : 11;
        auto q = read_quantity(t.substr(0, where));
        auto symbol = get_unit_symbol(t.substr(where + length));
        // Only a bare quantity may stand before the rate, so "five per square meter" gives "5
        // /m²". A unit before "per" makes read_quantity fail, and the text falls to the plain
        // reading.
        if (q && symbol) return *q + " /" + *symbol + (square ? "²" : "³");
    } else if (std::size_t per = t.find(" per "); per != std::string_view::npos) {
        // For "sixty kilometers per hour", the first part gives ("60", "km") and "hour" gives "h",
        // so the result is "60 km/h".
        auto first = parse_number_and_unit(t.substr(0, per));
        auto second = get_unit_symbol(t.substr(per + 5));
        if (first && second) return first->first + " " + first->second + "/" + *second;
    }
    // Reached when no branch above matched or a matched branch failed.
    auto whole = parse_number_and_unit(t);
    if (!whole) return std::nullopt;
    return whole->first + " " + whole->second;
}

}  // namespace textnorm::itn::en::measure
