#include "PocketTtsFixtures.hpp"

#include "Dorive/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/System/Process.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace dorive;
using ParseErrorKind = SentencePieceProto::ParseError::Kind;
using Piece = SentencePieceProto::Piece;

namespace {

std::vector<std::uint8_t> wireBytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int value : values) out.push_back(static_cast<std::uint8_t>(value));
    return out;
}

std::optional<ParseErrorKind> parseFailure(const std::vector<std::uint8_t>& data) {
    try {
        SentencePieceProto::parse(data);
    } catch (const SentencePieceProto::ParseError& error) {
        return error.kind();
    }
    return std::nullopt;
}

std::int64_t idOf(const SentencePieceTokenizer& tokenizer, const std::string& piece) {
    const auto& pieces = tokenizer.pieces();
    for (std::size_t i = pieces.size(); i-- > 0;) {
        if (pieces[i].piece == piece) return static_cast<std::int64_t>(i);
    }
    ADD_FAILURE() << "no piece " << piece;
    return -1;
}

// A real unigram model trained by spm_train on a small corpus, with normalisation off so that its encoder
// and ours see the same text.
struct TrainedModel {
    testsupport::TemporaryFolder folder;
    std::filesystem::path model = folder / "m.model";

    // `settings`: spm_train options beyond (or in place of) the ones below; a later option wins.
    explicit TrainedModel(const std::vector<std::string>& settings = {}) {
        std::ofstream corpus(folder / "corpus.txt");
        const char* lines[] = {
            "The quick brown fox jumps over the lazy dog.",
            "She sells sea shells by the sea shore, and the shells she sells are surely sea shells.",
            "Peter Piper picked a peck of pickled peppers; where is the peck of pickled peppers?",
            "How much wood would a woodchuck chuck if a woodchuck could chuck wood!",
            "A stitch in time saves nine, and an apple a day keeps the doctor away.",
            "Numbers like 1,000 and 3.50 appear in text: 42 apples, 7 pears.",
        };
        for (int repeat = 0; repeat < 20; ++repeat) {
            for (const char* line : lines) corpus << line << '\n';
        }
        corpus.close();
        platform::ProcessOptions options;
        options.executable = "spm_train";
        options.arguments = {"--input=" + (folder / "corpus.txt").string(), "--model_prefix=" + (folder / "m").string(),
                             "--vocab_size=90", "--model_type=unigram", "--character_coverage=1.0",
                             "--normalization_rule_name=identity", "--remove_extra_whitespaces=false",
                             "--minloglevel=2"};
        options.arguments.insert(options.arguments.end(), settings.begin(), settings.end());
        options.timeout = std::chrono::seconds(120);
        const auto result = platform::runProcess(options);
        EXPECT_TRUE(result.succeeded()) << result.standardError;
    }

    std::vector<std::int64_t> spmIds(const std::string& text) const {
        platform::ProcessOptions options;
        options.executable = "spm_encode";
        options.arguments = {"--model=" + model.string(), "--output_format=id"};
        options.standardInput = text + "\n";
        options.timeout = std::chrono::seconds(60);
        const auto result = platform::runProcess(options);
        EXPECT_TRUE(result.succeeded()) << result.standardError;
        std::istringstream in(result.standardOutput);
        std::vector<std::int64_t> ids;
        for (std::int64_t id = 0; in >> id;) ids.push_back(id);
        return ids;
    }
};

}  // namespace

TEST(SentencePieceTokenizerTest, EncodesTrainedModelsAsSpmEncodeDoes) {
    TrainedModel trained;
    const SentencePieceTokenizer tokenizer(platform::files::readBytes(trained.model));
    ASSERT_EQ(tokenizer.pieces().size(), 90u);
    EXPECT_EQ(tokenizer.pieces()[0].piece, "<unk>");
    for (const std::string text : {"The quick brown fox.", "She sells sea shells by the shore.",
                                   "picked peppers, 1,000 apples and 3.50 pears", "a woodchuck could chuck wood",
                                   "Peter  Piper"}) {
        const auto expected = trained.spmIds(text);
        ASSERT_GT(expected.size(), 2u) << text;
        EXPECT_EQ(tokenizer.encode(text), expected) << text;
    }
}

TEST(SentencePieceTokenizerTest, NormalisesBlanksOnlyAndKeepsTheLongestLastPieceOnTies) {
    // Equal totals for "▁ab" and "▁a"+"b": the first found for the end position (longest last piece) stays.
    const SentencePieceTokenizer tied({{"\u2581ab", -1.0f}, {"\u2581a", -0.5f}, {"b", -0.5f}});
    EXPECT_EQ(tied.encode("ab"), std::vector<std::int64_t>{0});

    const SentencePieceTokenizer tokenizer({{"\u2581", -1.0f}, {"a", -1.0f}, {"b", -1.0f}, {"\u2581a", -1.5f}, {"\t", -1.0f}});
    // Each blank is its own marker; tabs stay as they are.
    EXPECT_EQ(tokenizer.encode("a b"), (std::vector<std::int64_t>{3, 0, 2}));
    EXPECT_EQ(tokenizer.encode(" a"), (std::vector<std::int64_t>{0, 3}));
    EXPECT_EQ(tokenizer.encode("a\tb"), (std::vector<std::int64_t>{3, 4, 2}));
    EXPECT_TRUE(tokenizer.encode("").empty());
    EXPECT_EQ(tokenizer.maxPieceLength(), 2u);
}

TEST(SentencePieceTokenizerTest, UncoveredCharacterFallsBackToSingleScalarsOverTheWholeText) {
    const SentencePieceTokenizer tokenizer({{"\u2581", -1.0f}, {"a", -1.0f}, {"\u2581ab", -0.1f}, {"b", -1.0f}});
    // "z" is no piece: the end is unreachable and every scalar that is a piece by itself is kept.
    EXPECT_EQ(tokenizer.encode("abz"), (std::vector<std::int64_t>{0, 1, 3}));
    const SentencePieceTokenizer empty(std::vector<std::uint8_t>{});
    EXPECT_EQ(empty.maxPieceLength(), 0u);
    EXPECT_TRUE(empty.encode("anything").empty());
}

TEST(SentencePieceTokenizerTest, ReadsPiecesAndSkipsOtherFields) {
    const auto model = pockettest::tokenizerModel({{"x", 0.25f}, {"\u2581y", -2.0f}, {"x", -3.0f}});
    const SentencePieceTokenizer tokenizer(model);
    ASSERT_EQ(tokenizer.pieces().size(), 3u);
    EXPECT_EQ(tokenizer.pieces()[1], (Piece{"\u2581y", -2.0f}));
    // A repeated piece text takes the later id.
    EXPECT_EQ(idOf(tokenizer, "x"), 2);
    // "▁" is no piece: the fallback keeps "x" alone.
    EXPECT_EQ(tokenizer.encode("x"), std::vector<std::int64_t>{2});
    // A piece without text or score: empty text, score 0. Top-level fixed64 and fixed32 fields are skipped.
    const auto pieces = SentencePieceProto::parse(wireBytes({0x0A, 0x00, 0x19, 1, 2, 3, 4, 5, 6, 7, 8, 0x1D, 1, 2, 3, 4}));
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0], (Piece{"", 0.0f}));
}

TEST(SentencePieceTokenizerTest, RefusesBrokenModelFiles) {
    const std::vector<std::pair<std::vector<std::uint8_t>, ParseErrorKind>> cases = {
        {wireBytes({0x0A, 0x85}), ParseErrorKind::unexpectedEnd},                       // length varint ends early
        {wireBytes({0x0A, 0x05, 0x0A, 0x01}), ParseErrorKind::unexpectedEnd},           // piece longer than the file
        {wireBytes({0x0B}), ParseErrorKind::invalidData},                               // group start at the top
        {wireBytes({0x0A, 0x01, 0x0C}), ParseErrorKind::invalidData},                   // group end inside a piece
        {wireBytes({0x0A, 0x03, 0x0A, 0x01, 0xFF}), ParseErrorKind::invalidUtf8},       // piece text not UTF-8
        {wireBytes({0x0A, 0x03, 0x15, 0x00, 0x00}), ParseErrorKind::unexpectedEnd},     // score cut short
        {wireBytes({0x0A, 0x02, 0x11, 0x00}), ParseErrorKind::unexpectedEnd},           // fixed64 past the piece
        {wireBytes({0x19, 0x00}), ParseErrorKind::unexpectedEnd},                       // fixed64 past the file
        {wireBytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81}), ParseErrorKind::invalidData},
        // A length of 2^63 + 1 must not wrap around the end check.
        {wireBytes({0x0A, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), ParseErrorKind::unexpectedEnd},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(parseFailure(cases[i].first), cases[i].second) << "case " << i;
    }
    // A tenth varint byte may carry bit 63.
    std::size_t offset = 0;
    const auto big = wireBytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
    EXPECT_EQ(SentencePieceProto::readVarint(big.data(), big.size(), offset), ~0ull);
    EXPECT_EQ(offset, 10u);
}

// Damaged models give an error or a tokenizer: one trained with the settings the tests read back, and one with
// what spm_train writes by default beside the pieces (the NFKC normaliser's compiled map, tens of kilobytes the
// reader skips) and the 256 byte pieces of byte fallback.
TEST(SentencePieceTokenizerTest, MutatedModelsAreRefusedOrRead) {
    struct Seed {
        std::string name;
        std::vector<std::string> settings;
        unsigned seed;
        std::string text;
    };
    const std::vector<Seed> seeds = {
        {"tokenizer.model", {}, 29, "the quick brown fox"},
        {"tokenizer.model with a normaliser map and byte pieces", {"--normalization_rule_name=nmt_nfkc", "--byte_fallback=true", "--vocab_size=340"},
         66, "The quick brown fox, 1,000 apples \u00e9t\u00e9"},
    };
    for (const Seed& seed : seeds) {
        SCOPED_TRACE(seed.name);
        TrainedModel trained(seed.settings);
        const auto original = platform::files::readBytes(trained.model);
        ASSERT_NO_THROW(SentencePieceTokenizer(original).encode(seed.text));
        const auto outcome = testsupport::runMutations({.name = seed.name, .seed = seed.seed, .count = 300}, original,
                                                       [&](const std::vector<std::uint8_t>& data) {
                                                           const SentencePieceTokenizer tokenizer(data);
                                                           tokenizer.encode(seed.text);
                                                       });
        EXPECT_GT(outcome.rejected, 0);
        EXPECT_GT(outcome.accepted, 0);
    }
}
