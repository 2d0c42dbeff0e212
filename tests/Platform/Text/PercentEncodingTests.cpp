/*
 * Checks percent encoding and decoding. percentEncode keeps only unreserved characters plus any it
 * is given. percentEncodePath also keeps slashes. percentDecode turns valid escapes back into
 * bytes and leaves malformed ones as written.
 */
#include "Platform/Text/PercentEncoding.hpp"

#include <gtest/gtest.h>

namespace {

using platform::text::percentDecode;
using platform::text::percentEncode;
using platform::text::percentEncodePath;

TEST(PercentEncoding, PathKeepsSeparatorsAndEncodesTheRest) {
    EXPECT_EQ(percentEncodePath("a b/c%d.bin"), "a%20b/c%25d.bin");
    EXPECT_EQ(percentEncodePath("Data/com.apple.CoreML/model.mlmodel"), "Data/com.apple.CoreML/model.mlmodel");
    // Non-ASCII text is encoded byte by byte from its UTF-8 form, with uppercase hex digits.
    EXPECT_EQ(percentEncodePath("ü?#"), "%C3%BC%3F%23");
}

TEST(PercentEncoding, KeepsOnlyUnreservedCharactersAndTheOnesAsked) {
    EXPECT_EQ(percentEncode("a-b_c.d~e f/g:h"), "a-b_c.d~e%20f%2Fg%3Ah");
    EXPECT_EQ(percentEncode("/home/me/Été 1.txt", "/"), "/home/me/%C3%89t%C3%A9%201.txt");
}

TEST(PercentEncoding, DecodingUndoesEscapesAndLeavesStrayPercentSignsAlone) {
    // Lowercase hex, as in %2e, decodes too.
    EXPECT_EQ(percentDecode("/tmp/wide%20shot%2epng"), "/tmp/wide shot.png");
    EXPECT_EQ(percentDecode(percentEncodePath("/ü?#%/x")), "/ü?#%/x");
    EXPECT_EQ(percentDecode("100%"), "100%");
    EXPECT_EQ(percentDecode("%4"), "%4");
    // %zz is not hex and stays as written; decoding then resumes, so %41 still becomes A.
    EXPECT_EQ(percentDecode("%zz%41"), "%zzA");
}

}  // namespace
