/*
 * Finds the Apple-silicon generation in the CPU brand string and names the chip for display.
 */
#include "Quendel/Core/App/Machine.hpp"

#include "Platform/System/Host.hpp"
#include "Platform/Text/Regex.hpp"
#include "Quendel/Localization/Localization.hpp"

#include <charconv>

namespace quendel {

// The regex match covers only "Apple M" and its digits, so "Apple M4 Pro" matches "Apple M4", the
// first digit is at index 7 and from_chars reads 4; a number too large for int fails from_chars
// and yields 0.
int Machine::generation(std::string_view cpuBrand) {
    static const platform::text::Regex pattern("Apple M(\\d+)");
    const auto match = pattern.firstMatch(cpuBrand);
    if (!match) return 0;
    const std::string& matched = match->text();
    const auto digit = matched.find_first_of("0123456789");
    if (digit == std::string::npos) return 0;
    int value = 0;
    const char* end = matched.data() + matched.size();
    const auto [stop, error] = std::from_chars(matched.data() + digit, end, value);
    if (error != std::errc() || stop != end) return 0;
    return value;
}

int Machine::appleSiliconGeneration() {
    // Initialized on the first call only; later calls return the cached value.
    static const int shared = generation(platform::host::cpuBrand());
    return shared;
}

std::string Machine::chipName() {
    const int value = appleSiliconGeneration();
    // Appended, not added: g++ 12 at -O3 gives a false -Wrestrict for "literal" + std::string.
    if (value > 0) return std::string("M").append(std::to_string(value));
    return L(Phrase::chipIntel);
}

}  // namespace quendel
