#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

// The Inflect encoder's vocabulary. Unlike the StyleTTS2 table it is made of code points, so the apostrophe
// and the combining line below that follows it are two symbols (178 in all). Built once on first use,
// read-only afterwards.
namespace dorive::InflectSymbols {

// The pad "_", then the punctuation, letters and IPA scalars of the StyleTTS2 table in their order.
const std::vector<char32_t>& symbols();
// A scalar that occurs twice keeps its later position.
const std::unordered_map<char32_t, std::int32_t>& scalarToID();

// Identifiers of the string's scalars; scalars outside the table are skipped, nothing is normalised.
std::vector<std::int32_t> sequence(std::string_view text);
// The blank 0 before, between and after the identifiers: 2n + 1 values, [0] for none.
std::vector<std::int32_t> intersperse(const std::vector<std::int32_t>& ids);

}  // namespace dorive::InflectSymbols
