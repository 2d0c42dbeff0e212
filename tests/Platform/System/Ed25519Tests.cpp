/*
 * Checks Ed25519 key derivation, signing and verification. A fixed secret must give a known public
 * key and a known signature for the empty message. A freshly generated pair must verify its own
 * signature yet reject any change to the message, the signature or the key.
 */
#include "Platform/System/Ed25519.hpp"
#include "Platform/System/Hash.hpp"
#include "Platform/System/Hex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace ed25519 = platform::ed25519;

// Turns the first 2N hex digits into N bytes, high digit first, so "ff" becomes 15*16 + 15 = 255;
// the string must hold at least 2N digits because no length is checked.
template <std::size_t N>
std::array<std::uint8_t, N> bytes(std::string_view hex) {
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = static_cast<std::uint8_t>(platform::text::hexDigitValue(hex[2 * i]) * 16 +
                                           platform::text::hexDigitValue(hex[2 * i + 1]));
    }
    return out;
}

TEST(Ed25519, MatchesThePublishedTestVector) {
    // The first test vector of RFC 8032: an empty message.
    const auto secret = bytes<32>("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f");
    const auto expectedKey = bytes<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const std::string expectedSignature =
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";

    EXPECT_EQ(ed25519::publicKeyOf(secret), expectedKey);
    // An empty string_view is the empty message.
    const auto signature = ed25519::sign(secret, std::string_view());
    EXPECT_EQ(platform::toHex(signature), expectedSignature);
    EXPECT_TRUE(ed25519::verify(expectedKey, std::string_view(), signature));
}

TEST(Ed25519, RefusesAChangedMessageSignatureOrKey) {
    const auto pair = ed25519::generateKeyPair();
    EXPECT_EQ(ed25519::publicKeyOf(pair.privateKey), pair.publicKey);
    const std::string message = "file 0755 12 abc quendel/bin/quendel\n";
    const auto signature = ed25519::sign(pair.privateKey, message);
    ASSERT_TRUE(ed25519::verify(pair.publicKey, message, signature));

    std::string changed = message;
    // Changing a single character of the message must make verification fail.
    changed[5] = '1';
    EXPECT_FALSE(ed25519::verify(pair.publicKey, changed, signature));
    auto damaged = signature;
    // Flipping one bit of a single signature byte must make verification fail.
    damaged[40] ^= 0x01;
    EXPECT_FALSE(ed25519::verify(pair.publicKey, message, damaged));
    // A valid signature checked against a different, freshly generated key must fail.
    EXPECT_FALSE(ed25519::verify(ed25519::generateKeyPair().publicKey, message, signature));
    EXPECT_FALSE(ed25519::verify(ed25519::PublicKey{}, message, signature));  // not a point on the curve
}

}  // namespace
