/*
 * Checks the platform's hashing, compression and host-query helpers against fixed expectations.
 * Digests are compared as lowercase hex for one-shot, byte-at-a-time and whole-file input.
 * Compression is round-tripped through gzip and raw deflate, then fed truncated, corrupted,
 * foreign, oversized and randomly mutated input that must raise CompressionError. Host figures are
 * checked only for plausibility, since exact values differ per machine.
 */
#include "Platform/Files/Files.hpp"
#include "Platform/System/Compression.hpp"
#include "Platform/System/Hash.hpp"
#include "Platform/System/Host.hpp"

#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using platform::CompressionError;

// Copies the text's bytes unchanged into the byte vector that the compression functions take.
std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Hash, Sha256KnownVectorsIncrementalAndFiles) {
    EXPECT_EQ(platform::Sha256::hexDigest(std::string_view("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(platform::Sha256::hexDigest(std::string_view("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::string expected = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";

    platform::Sha256 incremental;
    // Feeding one character per update splits the 56 characters at every possible point, so the
    // digest must not depend on how the input is chunked.
    for (char c : twoBlocks) incremental.update(std::string_view(&c, 1));
    EXPECT_EQ(platform::toHex(incremental.finish()), expected);
    incremental.update(std::string_view("abc"));  // reusable after finish
    EXPECT_EQ(platform::toHex(incremental.finish()), platform::Sha256::hexDigest(std::string_view("abc")));

    testsupport::TemporaryFolder folder;
    // Binary mode keeps the file byte-for-byte equal to the string, so the file digest must equal
    // the in-memory one.
    std::ofstream(folder / "vector.txt", std::ios::binary) << twoBlocks;
    EXPECT_EQ(platform::files::sha256HexDigestOfFile(folder / "vector.txt"), expected);
    // A missing file throws FileError rather than producing the digest of nothing.
    EXPECT_THROW(platform::files::sha256HexDigestOfFile(folder / "missing"), platform::files::FileError);
}

TEST(Compression, RoundTripsAndRejectsDamagedInput) {
    std::string text;
    // Twenty thousand lines cycling through only 97 numbers are highly repetitive, which is why
    // the compressed size must come below a tenth of the original.
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 97) + "\n";
    auto original = bytesOf(text);

    auto gzip = platform::gzipCompress(original);
    // A gzip header and trailer alone take 18 bytes, so this also keeps the index arithmetic below
    // in range.
    ASSERT_GE(gzip.size(), 18u);
    EXPECT_EQ(gzip[0], 0x1F);  // gzip magic
    EXPECT_EQ(gzip[1], 0x8B);
    EXPECT_LT(gzip.size(), original.size() / 10);
    EXPECT_EQ(platform::gzipDecompress(gzip), original);
    // The raw stream has no header or checksum, so it pairs only with inflateRaw.
    auto raw = platform::deflateRaw(original, 9);
    EXPECT_EQ(platform::inflateRaw(raw), original);
    EXPECT_TRUE(platform::gzipDecompress(platform::gzipCompress({})).empty());

    // Two gzip members one after the other decode as their concatenation (as gunzip does).
    auto second = platform::gzipCompress(bytesOf("tail"));
    auto joined = gzip;
    joined.insert(joined.end(), second.begin(), second.end());
    auto expectedJoined = original;
    expectedJoined.insert(expectedJoined.end(), {'t', 'a', 'i', 'l'});
    EXPECT_EQ(platform::gzipDecompress(joined), expectedJoined);

    // Half a stream ends in the middle of the compressed data.
    auto truncated = std::vector<std::uint8_t>(gzip.begin(), gzip.begin() + gzip.size() / 2);
    EXPECT_THROW(platform::gzipDecompress(truncated), CompressionError);
    // The gzip trailer ends with a 4-byte length field, so this keeps the data and checksum but
    // drops the length.
    auto noTrailer = std::vector<std::uint8_t>(gzip.begin(), gzip.end() - 4);
    EXPECT_THROW(platform::gzipDecompress(noTrailer), CompressionError);
    auto corrupt = gzip;
    corrupt[corrupt.size() - 6] ^= 0xFF;  // the CRC no longer matches
    EXPECT_THROW(platform::gzipDecompress(corrupt), CompressionError);
    EXPECT_THROW(platform::gzipDecompress(bytesOf("plain text, not gzip")), CompressionError);
    // Empty input has no header at all, so it is rejected, unlike the compressed form of empty
    // data above.
    EXPECT_THROW(platform::gzipDecompress({}), CompressionError);
    EXPECT_THROW(platform::inflateRaw(std::vector<std::uint8_t>(raw.begin(), raw.end() - 3)), CompressionError);
    // In deflate, 0xFF's low bits select a reserved block type, so decoding fails at the first
    // block.
    EXPECT_THROW(platform::inflateRaw(bytesOf("\xFF\xFF\xFF")), CompressionError);

    // A bomb stays within the bound.
    auto bomb = platform::gzipCompress(std::vector<std::uint8_t>(64 << 20, 0));
    // 64 MiB of zeros compresses very small, yet decoding with a 1 MiB output limit must throw
    // instead of producing all of it.
    EXPECT_THROW(platform::gzipDecompress(bomb, 1 << 20), CompressionError);
    // A limit equal to the exact output size is accepted, so the bound is inclusive.
    EXPECT_EQ(platform::gzipDecompress(gzip, original.size()), original);
}

TEST(Compression, MutatedStreamsDecodeOrFailWithinTheTimeLimit) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "word " + std::to_string(i % 13) + " ";
    auto gzip = platform::gzipCompress(bytesOf(text));
    // Each mutated stream must either decode or throw within the time limit; the 1 MiB cap keeps a
    // mutation that expands hugely from exhausting memory.
    auto outcome = testsupport::runMutations({"gzip stream", 9, 400}, gzip, [](const std::vector<std::uint8_t>& bytes) {
        platform::gzipDecompress(bytes, 1 << 20);
    });
    // At least one rejection shows that the damage is actually detected rather than silently
    // decoded.
    EXPECT_GT(outcome.rejected, 0);
    auto raw = platform::deflateRaw(bytesOf(text));
    outcome = testsupport::runMutations({"deflate stream", 10, 400}, raw, [](const std::vector<std::uint8_t>& bytes) {
        platform::inflateRaw(bytes, 1 << 20);
    });
    EXPECT_GT(outcome.rejected, 0);
}

TEST(Host, ReportsPlausibleFigures) {
    // Only lower bounds are checked, because exact figures depend on the machine.
    EXPECT_GE(platform::host::processorCount(), 1u);
    EXPECT_GT(platform::host::physicalMemoryBytes(), 64ull << 20);
    EXPECT_FALSE(platform::host::operatingSystemVersion().empty());

    auto resident = platform::host::residentMemoryBytes();
    auto peak = platform::host::peakResidentMemoryBytes();
    // ASSERT is used here because the lines below dereference both optionals.
    ASSERT_TRUE(resident.has_value());
    ASSERT_TRUE(peak.has_value());
    EXPECT_GT(*resident, 0u);
    EXPECT_GE(*peak, *resident);
    EXPECT_LT(*resident, platform::host::physicalMemoryBytes());

    // Touching 64 MB more lifts the peak to at least the resident size plus that block.
    std::vector<char> block(64 << 20, 1);
    // The vector's constructor wrote 1 into every byte, so the whole block is resident before the
    // peak is read.
    auto after = platform::host::peakResidentMemoryBytes();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(block[block.size() / 2], 1);
    // The 8 MiB of slack absorbs measurement differences: with 100 MiB resident, the new peak must
    // be at least 156 MiB.
    EXPECT_GE(*after + (8 << 20), *resident + block.size());

    // Both may be empty in a container; where present they are single trimmed lines.
    for (const std::string& text : {platform::host::cpuBrand(), platform::host::hardwareModel()}) {
        EXPECT_EQ(text.find('\n'), std::string::npos);
        // front and back are only read on non-empty text, where they are defined.
        if (!text.empty()) {
            EXPECT_NE(text.front(), ' ');
            EXPECT_NE(text.back(), ' ');
        }
    }
}

}  // namespace
