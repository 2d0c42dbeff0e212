/*
 * Checks LowercasedText, which lower-cases UTF-8 text and maps byte offsets in the result back to
 * the source. Lower-casing can change a character's byte length, so mapping has to work character
 * by character, and ranges widen to whole source characters.
 */
#include "Platform/Text/CaseMapping.hpp"
#include "Platform/Text/Unicode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::text::LowercasedText;

TEST(CaseMapping, PositionsGoBackAWholeCharacterAtATime) {
    // İ grows from 2 to 3 bytes, ẞ shrinks from 3 to 2, the Kelvin sign from 3 to 1.
    const std::string source = "\xC4\xB0 Doctor \xE1\xBA\x9E \xE2\x84\xAA saint";
    LowercasedText lowered(source);
    // The lowered text must equal what the plain lowercased function gives, so the mapping adds no
    // case rules of its own.
    EXPECT_EQ(lowered.text(), platform::text::lowercased(source));
    std::size_t doctor = lowered.text().find("doctor");
    EXPECT_EQ(lowered.sourceRange(doctor, doctor + 6), "Doctor");
    std::size_t saint = lowered.text().find("saint");
    EXPECT_EQ(lowered.sourceRange(saint, saint + 5), "saint");
    std::size_t kelvin = lowered.text().find(" k ");
    EXPECT_EQ(lowered.sourceRange(kelvin + 1, kelvin + 2), "\xE2\x84\xAA");
    // A range that starts or ends inside the lower-cased form of one character takes the whole character.
    EXPECT_EQ(lowered.sourceRange(1, 2), "\xC4\xB0");
    EXPECT_EQ(lowered.sourceRange(0, 1), "\xC4\xB0");
    // An offset inside one character maps to the start of its source character, or with true to
    // its end; İ spans source bytes 0 to 2.
    EXPECT_EQ(lowered.sourceOffset(1), 0u);
    EXPECT_EQ(lowered.sourceOffset(1, true), 2u);
    // Offsets at or past the end of the lowered text clamp to the source size.
    EXPECT_EQ(lowered.sourceOffset(lowered.text().size()), source.size());
    EXPECT_EQ(lowered.sourceOffset(lowered.text().size() + 10), source.size());
}

TEST(CaseMapping, AsciiAndFinalSigma) {
    LowercasedText ascii("Hello WORLD");
    EXPECT_EQ(ascii.text(), "hello world");
    EXPECT_EQ(ascii.sourceRange(6, 11), "WORLD");
    LowercasedText greek("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 X");
    EXPECT_EQ(greek.text(), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 x");
    // Bytes 6 to 8 of the lowered text are the fourth letter, lowered to final sigma, which maps
    // back to its capital form.
    EXPECT_EQ(greek.sourceRange(6, 8), "\xCE\xA3");
    LowercasedText empty("");
    EXPECT_EQ(empty.text(), "");
    // A range past the end of empty text yields empty text rather than failing.
    EXPECT_EQ(empty.sourceRange(0, 5), "");
}

}  // namespace
