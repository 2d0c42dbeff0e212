#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorive::SayAsInterpreter {

// The English words a speaker says for a short written text, read as the interpret-as value asks:
// "characters"/"spell-out", "cardinal"/"number", "ordinal", "year", "digits", "date" (with the format "mdy",
// "dmy", "ymd", "md", "dm", "y", "m" or "d"), "time", "telephone" or "fraction". The value is matched
// without case and surrounding blanks. Whatever cannot be read comes back as the content; any other value
// returns the content untouched. Pure and thread-safe.
std::string interpret(std::string_view content, std::string_view interpretAs,
                      const std::optional<std::string>& format = std::nullopt);

// "first" ... "nineteenth" for 1-19, else the spelled number with its last word made ordinal
// ("one hundred twelfth", "twentieth").
std::string ordinalWord(std::int64_t n);

// 1000-9999 read as a year ("nineteen oh five", "two thousand nine", "twenty ten"); others as a cardinal.
std::string interpretYear(std::int64_t year);

// The English cardinal spelling of the formatter ("twenty-one", "minus twelve"); none when it gives nothing.
std::optional<std::string> spellOut(std::int64_t value);

// An optional "+" or "-" and one or more ASCII digits, within 64-bit signed range; else none.
std::optional<std::int64_t> parseInteger(std::string_view text);

}  // namespace dorive::SayAsInterpreter
