#include "Platform/Text/Format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using platform::FormatArg;
using platform::formatArgs;

struct Case {
    std::string format;
    std::vector<FormatArg> args;
    std::string expected;
};

TEST(Format, Table) {
    const std::vector<Case> cases = {
        // Plain text and %%.
        {"", {}, ""},
        {"no directives", {}, "no directives"},
        {"100%% sure", {}, "100% sure"},
        // %@ prints text as is and numbers in their decimal form.
        {"Hello, %@!", {"World"}, "Hello, World!"},
        {"%@ items", {42}, "42 items"},
        {"%@", {std::uint64_t{18446744073709551615u}}, "18446744073709551615"},
        {"%@", {-7}, "-7"},
        {"%@ %@ %@", {1.5, 2.0, -0.0}, "1.5 2.0 -0.0"},
        {"%@", {0.1}, "0.1"},
        {"%@", {0.1f}, "0.1"},
        {"%@", {3.141592653589793}, "3.141592653589793"},
        {"%@ %@", {0.0001, 0.00001}, "0.0001 1e-05"},
        {"%@", {1e20}, "1e+20"},
        {"%@", {1234567.0}, "1234567.0"},
        {"%@|%@", {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}, "inf|nan"},
        {"%@", {true}, "1"},
        // Integers, with length modifiers, flags and widths as printf has them.
        {"%d %i", {-12, 7}, "-12 7"},
        {"%ld %lld %lu %llu", {1L, -2LL, 3UL, 4ULL}, "1 -2 3 4"},
        {"%lld", {std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
        {"%d", {std::numeric_limits<std::uint64_t>::max()}, "18446744073709551615"},
        {"%u", {-1}, "18446744073709551615"},
        {"%02d:%02d", {5, 7}, "05:07"},
        {"[%5d] [%-5d] [%+d] [% d] [%05d]", {42, 42, 42, 42, -42}, "[   42] [42   ] [+42] [ 42] [-0042]"},
        {"%x %X %02X %#x", {255, 255, 10, 255}, "ff FF 0A 0xff"},
        {"%d", {2.9}, "2"},
        // Floating point.
        {"%f", {1.5}, "1.500000"},
        {"%.2f %.1f %.0f", {3.14159, 2.25, 2.5}, "3.14 2.2 2"},
        {"%8.2f|%-8.2f|", {3.14159, 3.14159}, "    3.14|3.14    |"},
        {"%.3f", {2}, "2.000"},
        {"%.2f", {0.1f}, "0.10"},
        {"%e %g", {12345.678, 0.0001}, "1.234568e+04 0.0001"},
        // Text.
        {"%s and %s", {"this", std::string("that")}, "this and that"},
        {"[%6@] [%-6@] [%.2@]", {"abc", "abc", "abcdef"}, "[   abc] [abc   ] [ab]"},
        {"[%4@]", {"\xC3\xA9t\xC3\xA9"}, "[ \xC3\xA9t\xC3\xA9]"},
        // Positional arguments, in any order and repeated.
        {"%2$@ %1$@", {"world", "hello"}, "hello world"},
        {"%1$@-%1$@", {"x"}, "x-x"},
        {"%2$d%% of %1$@", {"files", 50}, "50% of files"},
        {"%2$.1f", {0, 2.25}, "2.2"},
        // What cannot be served is copied as written, and nothing reads past the arguments.
        {"%d and %d", {1}, "1 and %d"},
        {"%@", {}, "%@"},
        {"%3$@", {"a", "b"}, "%3$@"},
        {"%0$d", {1}, "%0$d"},
        {"%d items", {"text"}, "%d items"},
        {"%s", {5}, "%s"},
        {"%d %d", {"text", 3}, "%d 3"},  // the refused directive still uses up its argument
        {"%y %d", {4}, "%y 4"},
        {"%-5.2k", {}, "%-5.2k"},
        {"50%", {}, "50%"},
        {"trailing %", {1}, "trailing %"},
        {"%5", {1}, "%5"},
        {"%*d", {3, 4}, "%*d"},
        {"%99999999d", {1}, "%99999999d"},
        {"%.99999999f", {1.0}, "%.99999999f"},
        {"%d", {std::numeric_limits<double>::quiet_NaN()}, "%d"},
        {"%d", {1e300}, "%d"},
        // Invalid UTF-8, in the format or in an argument, is replaced.
        {"a\xFF" "b", {}, "a\xEF\xBF\xBD" "b"},
        {"%@", {"x\xC3"}, "x\xEF\xBF\xBD"},
        {"%@", {"\xE2\x82"}, "\xEF\xBF\xBD"},                    // one truncated sequence, one replacement
        {"%@", {"\xED\xA0\x80"}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not a character
        {"%@", {"\xC0\xAF"}, "\xEF\xBF\xBD\xEF\xBF\xBD"},         // overlong
        {"%\xC3\xA9", {1}, "%\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatArgs(c.format, c.args), c.expected) << "format: " << c.format;
    }
}

TEST(Format, VariadicFrontEndKeepsArgumentTypes) {
    const std::string name = "model";
    const char* nothing = nullptr;
    EXPECT_EQ(platform::format("%@ has %d layers (%.1f MB), %@", name, 12u, 3.25f, nothing),
              "model has 12 layers (3.2 MB), (null)");
    EXPECT_EQ(platform::format("%@ %@", short{-3}, static_cast<unsigned char>(200)), "-3 200");
}

TEST(Format, SurvivesEveryByteSequence) {
    // Every short pattern of the characters that matter to the parser formats without crashing, and the
    // invalid byte never reaches the output.
    const std::string alphabet = "%1$.-+ 0#9ldxs@*\xFF";
    std::string format;
    for (std::size_t a = 0; a < alphabet.size(); ++a) {
        for (std::size_t b = 0; b < alphabet.size(); ++b) {
            for (std::size_t c = 0; c < alphabet.size(); ++c) {
                format = {alphabet[a], alphabet[b], alphabet[c], '%'};
                auto out = formatArgs(format, {1, "t", 2.5});
                EXPECT_EQ(out.find('\xFF'), std::string::npos) << format;
            }
        }
    }
}

}  // namespace
