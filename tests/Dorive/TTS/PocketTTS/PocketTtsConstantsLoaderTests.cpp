/*
 * Tests the loader for the PocketTTS constant bundle and for voice files: the float arrays and
 * tokenizer model under constants_bin, and voices stored as safetensors holding per-layer
 * attention caches and offsets. Fixture helpers write a valid bundle or voice first, then each
 * case damages one file and checks the LoadError kind, text and the expected and actual sizes it
 * reports. loadFailure turns a thrown LoadError into a value so cases can be checked in a loop,
 * and rawHeader builds voice files around any header text. The last tests feed randomly damaged
 * voice files and headers to the loader, and the header test also passes whatever loads to the
 * synthesizer's cache builder.
 */
#include "PocketTtsFixtures.hpp"

#include "Dorive/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace dorive;
using namespace pockettest;
using ConstantsLoadError = PocketTtsConstantsLoader::LoadError;
using LoadErrorKind = ConstantsLoadError::Kind;

namespace {

// Returns the LoadError thrown by call; if nothing is thrown it records a test failure and returns
// a placeholder so the caller's checks still run. Any other exception type passes through and
// fails the test.
ConstantsLoadError loadFailure(const std::function<void()>& call) {
    try {
        call();
    } catch (const ConstantsLoadError& error) {
        return error;
    }
    ADD_FAILURE() << "no LoadError";
    return ConstantsLoadError::malformed("none");
}

// Builds a file as an 8-byte length of the JSON text, copied in host byte order, followed by the
// text and then the data bytes, so the prefix always fits the header whatever the header holds.
std::vector<std::uint8_t> rawHeader(const std::string& json, const std::vector<std::uint8_t>& data = {}) {
    const std::uint64_t length = json.size();
    std::string file(8, '\0');
    std::memcpy(file.data(), &length, 8);
    file += json;
    file.append(data.begin(), data.end());
    return {file.begin(), file.end()};
}

}  // namespace

TEST(PocketTtsConstantsLoaderTest, LoadsTheBundleAndChecksEachFile) {
    testsupport::TemporaryFolder root;
    // Three rows in the embedding table and no bos_before_voice file, so the optional field stays
    // empty.
    writeConstants(root.path(), 3, false);
    // 130 bytes: two trailing bytes are ignored.
    auto bos = floatBytes(std::vector<float>(32, 0.5f));
    bos.insert(bos.end(), {1, 2});
    writeBytes(root / "constants_bin" / "bos_emb.bin", bos);
    const auto bundle = PocketTtsConstantsLoader::load(root.path());
    EXPECT_EQ(bundle.bosEmbedding, std::vector<float>(32, 0.5f));
    EXPECT_EQ(bundle.textEmbedTable.size(), 3u * 1024);
    // The fixture fills row r with the value r, so the first value of row 2 is 2.0.
    EXPECT_EQ(bundle.textEmbedTable[2 * 1024], 2.0f);
    EXPECT_FALSE(bundle.bosBeforeVoice.has_value());
    // Encoding through the loaded model shows tokenizer.model was parsed into a usable
    // character-piece vocabulary.
    EXPECT_EQ(bundle.tokenizer->encode("hi").size(), 3u);

    struct Case {
        std::string file;
        std::vector<std::uint8_t> bytes;  // empty with `remove`: the file is deleted
        bool remove;
        LoadErrorKind kind;
        std::string text;
        std::int64_t expected;
        std::int64_t actual;
    };
    // Sizes are counted in floats, not bytes: 33 floats against the 32 expected for bos_emb. An
    // empty text table and one of 1500 floats are both refused and reported against the row width
    // 1024. Missing files give fileNotFound with the name and zero sizes.
    const std::vector<Case> cases = {
        {"bos_emb.bin", {}, true, LoadErrorKind::fileNotFound, "bos_emb", 0, 0},
        {"bos_emb.bin", floatBytes(std::vector<float>(33)), false, LoadErrorKind::invalidSize, "bos_emb", 32, 33},
        {"text_embed_table.bin", {}, true, LoadErrorKind::fileNotFound, "text_embed_table", 0, 0},
        {"text_embed_table.bin", {}, false, LoadErrorKind::invalidSize, "text_embed_table", 1024, 0},
        {"text_embed_table.bin", floatBytes(std::vector<float>(1500)), false, LoadErrorKind::invalidSize, "text_embed_table", 1024, 1500},
        {"tokenizer.model", {}, true, LoadErrorKind::fileNotFound, "tokenizer.model", 0, 0},
        {"tokenizer.model", {0x0B}, false, LoadErrorKind::tokenizerLoadFailed, "", 0, 0},
        {"bos_before_voice.bin", floatBytes(std::vector<float>(1023)), false, LoadErrorKind::invalidSize, "bos_before_voice", 1024, 1023},
    };
    for (const Case& c : cases) {
        // A fresh pack per case, so each case changes exactly one file of an otherwise complete
        // bundle.
        testsupport::TemporaryFolder pack;
        writeConstants(pack.path());
        const auto file = pack / "constants_bin" / c.file;
        // Deleting a file and writing it empty are separate cases: the first must give
        // fileNotFound, the second invalidSize.
        if (c.remove) {
            std::filesystem::remove(file);
        } else {
            writeBytes(file, c.bytes);
        }
        const ConstantsLoadError error = loadFailure([&] { PocketTtsConstantsLoader::load(pack.path()); });
        EXPECT_EQ(error.kind(), c.kind) << c.file;
        // The text of this error comes from the model parser, so only the presence of its error
        // name is checked and the size fields are skipped.
        if (c.kind == LoadErrorKind::tokenizerLoadFailed) {
            EXPECT_NE(error.text().find("ParseError"), std::string::npos) << error.text();
            continue;
        }
        EXPECT_EQ(error.text(), c.text) << c.file;
        EXPECT_EQ(error.expected(), c.expected) << c.file;
        EXPECT_EQ(error.actual(), c.actual) << c.file;
    }
}

TEST(PocketTtsConstantsLoaderTest, LoadsNamedVoicesAndSanitisesTheirNames) {
    testsupport::TemporaryFolder root;
    // The file is written under the name that the sanitised voice name below resolves to.
    writeBytes(root / "constants_bin" / "myvoice2.safetensors", safetensors(voiceTensors(3, 5), R"({"format":"pt"})"));
    // The dots, slash, hyphen and space are stripped from "../my-voice 2", leaving myvoice2, which
    // is looked up inside constants_bin.
    const auto voice = PocketTtsConstantsLoader::loadVoice("../my-voice 2", root.path());
    ASSERT_TRUE(voice.cacheSnapshot);
    // A voice from a safetensors file carries only a cache snapshot, with no audio prompt.
    EXPECT_TRUE(voice.audioPrompt.empty());
    EXPECT_EQ(voice.promptLength, 0);
    EXPECT_EQ(voice.cacheSnapshot->cacheSeqLen, 5);
    ASSERT_EQ(voice.cacheSnapshot->layers.size(), 3u);
    const auto& layer2 = voice.cacheSnapshot->layers[2];
    // The fixture sets each offset to positions plus layer index: 5 + 2 = 7.
    EXPECT_EQ(layer2.offset, 7);
    ASSERT_EQ(layer2.cache.size(), 2u * 5 * 1024);
    // Each position is a row of 16 * 64 = 1024 floats holding layer + position / 1000, so row 4 of
    // layer 2 is 2.004.
    EXPECT_FLOAT_EQ(layer2.cache[4 * 1024], 2.004f);
    EXPECT_FLOAT_EQ(layer2.cache[5 * 1024], 2.0f);  // the values half starts again at position 0

    // Non-ASCII letters, the underscore and the non-ASCII digit are kept; only the hyphen is
    // removed.
    EXPECT_EQ(PocketTtsConstantsLoader::sanitizedVoiceName("héllo_wörld-٣"), "héllo_wörld٣");
    // Nothing is left of "../-" after sanitising, which is reported as fileNotFound carrying the
    // name as given.
    const auto punctuation = loadFailure([&] { PocketTtsConstantsLoader::loadVoice("../-", root.path()); });
    EXPECT_EQ(punctuation.kind(), LoadErrorKind::fileNotFound);
    EXPECT_EQ(punctuation.text(), "invalid voice name: ../-");
    const auto missing = loadFailure([&] { PocketTtsConstantsLoader::loadVoice("other", root.path()); });
    // A valid name with no file reports the file name that was looked for.
    EXPECT_EQ(missing.text(), "other.safetensors");
}

TEST(PocketTtsConstantsLoaderTest, RefusesBrokenVoiceFiles) {
    // Builds a valid three-layer, four-position voice, applies one change to its tensor list and
    // serialises it, so each case breaks one thing.
    auto tensors = [](std::function<void(std::vector<Tensor>&)> change) {
        auto list = voiceTensors(3, 4);
        change(list);
        return safetensors(list);
    };
    auto erase = [](const std::string& name) {
        return [name](std::vector<Tensor>& list) {
            std::erase_if(list, [&](const Tensor& t) { return t.name == name; });
        };
    };
    // Read as little-endian, the high bit of the top byte gives a header length of 2^63, one past
    // INT64_MAX; the 16-byte file size is reported as the actual value.
    std::vector<std::uint8_t> hugeLength(16, 0);
    hugeLength[7] = 0x80;
    struct Case {
        std::string what;
        std::vector<std::uint8_t> file;
        LoadErrorKind kind;
        std::string text;  // after the label "v"
        std::int64_t expected = 0;
        std::int64_t actual = 0;
    };
    // In the header overflow case a 5-byte header after the 8-byte prefix needs 13 bytes in a
    // 10-byte file; it is reported with expected 10 and actual 5. The negative span reports its
    // start 10 against its end 4.
    const std::vector<Case> cases = {
        {"7 bytes", std::vector<std::uint8_t>(7), LoadErrorKind::invalidSize, ".safetensors: too small", 8, 7},
        {"length beyond Int.max", hugeLength, LoadErrorKind::invalidSize,
         ".safetensors: header length 9223372036854775808 exceeds Int.max", INT64_MAX, 16},
        {"header overflow", {5, 0, 0, 0, 0, 0, 0, 0, '{', '}'}, LoadErrorKind::invalidSize, ".safetensors: header overflow", 10, 5},
        {"not JSON", rawHeader("{oops"), LoadErrorKind::malformed, ".safetensors: header JSON parse failed: "},
        {"not an object", rawHeader("[1]"), LoadErrorKind::malformed, ".safetensors: header is not a JSON object"},
        {"entry lacks dtype", rawHeader(R"({"a":{"shape":[1],"data_offsets":[0,0]}})"), LoadErrorKind::malformed,
         ".safetensors: malformed entry 'a'"},
        {"three offsets", rawHeader(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,0,0]}})"), LoadErrorKind::malformed,
         ".safetensors: malformed entry 'a'"},
        {"bad shape", rawHeader(R"({"a":{"dtype":"F32","shape":["x"],"data_offsets":[0,0]}})"), LoadErrorKind::malformed,
         ".safetensors: bad shape for 'a'"},
        {"bad offsets", rawHeader(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,null]}})"), LoadErrorKind::malformed,
         ".safetensors: bad offsets for 'a'"},
        {"negative start", rawHeader(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[-8,0]}})"), LoadErrorKind::malformed,
         ".safetensors: bad offsets for 'a'"},
        {"negative span", rawHeader(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[10,4]}})", std::vector<std::uint8_t>(10)),
         LoadErrorKind::invalidSize, ".safetensors: negative span for 'a'", 10, 4},
        {"overflows file", rawHeader(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,9]}})", std::vector<std::uint8_t>(4)),
         LoadErrorKind::invalidSize, ".safetensors: tensor 'a' overflows file"},
        {"offset sum beyond 64 bits",
         rawHeader(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,9223372036854775807]}})"), LoadErrorKind::invalidSize,
         ".safetensors: tensor 'a' overflows file"},
        {"no caches", safetensors({{"transformer.layers.x.self_attn/cache", "F32", {1}, floatBytes({1})},
                                   {"transformer.layers.0.self_attn/other", "F32", {1}, floatBytes({1})}}),
         LoadErrorKind::invalidSize, ".safetensors: no transformer.layers.*.self_attn/cache entries", 1, 0},
        {"offsets differ", tensors(erase("transformer.layers.2.self_attn/offset")), LoadErrorKind::malformed,
         ".safetensors: cache/offset layer indices differ (caches: [0, 1, 2], offsets: [0, 1])"},
        {"gap", tensors([&](std::vector<Tensor>& list) {
             // Layer 2 is removed and layer 3 added, so the indices run 0, 1, 3 and the first
             // missing one, 2, is reported against the 3 found in its place.
             erase("transformer.layers.2.self_attn/cache")(list);
             erase("transformer.layers.2.self_attn/offset")(list);
             for (auto& extra : voiceTensors(4, 4)) {
                 if (extra.name.find(".3.") != std::string::npos) list.push_back(extra);
             }
         }),
         LoadErrorKind::invalidSize, ".safetensors: layer indices not contiguous (gap at 2)", 2, 3},
        {"cache shape", tensors([](std::vector<Tensor>& list) { list[0].shape = {2, 1, 4, 8, 128}; }), LoadErrorKind::malformed,
         ".safetensors: unexpected cache shape [2, 1, 4, 8, 128]"},
        {"shape mismatch", tensors([](std::vector<Tensor>& list) { list[2].shape = {2, 1, 3, 16, 64}; }), LoadErrorKind::malformed,
         ".safetensors: cache shape mismatch at layer 1 ([2, 1, 3, 16, 64] vs [2, 1, 4, 16, 64])"},
        {"half floats", tensors([](std::vector<Tensor>& list) { list[4].dtype = "F16"; }), LoadErrorKind::malformed,
         ".safetensors: layer 2 cache dtype F16 (want F32)"},
        {"scalar offset", tensors([](std::vector<Tensor>& list) { list[3].shape = {}; }), LoadErrorKind::malformed,
         ".safetensors: layer 1 offset shape/dtype unexpected ([], I64)"},
        {"short offset at the end", tensors([](std::vector<Tensor>& list) {
             std::rotate(list.begin() + 1, list.begin() + 2, list.end());  // layer 0's offset last
             // Cut to 2 bytes, the 8-byte I64 offset now sits at the end of the file, so its
             // expected size runs past the end of the file, which is how the error reports it.
             list.back().bytes.resize(2);
         }),
         LoadErrorKind::invalidSize, ".safetensors: tensor 'transformer.layers.0.self_attn/offset' overflows file"},
    };
    testsupport::TemporaryFolder root;
    for (const Case& c : cases) {
        // The same path is overwritten for each case, since writeBytes truncates.
        writeBytes(root / "constants_bin" / "v.safetensors", c.file);
        const auto error = loadFailure([&] { PocketTtsConstantsLoader::loadVoice("v", root.path()); });
        EXPECT_EQ(error.kind(), c.kind) << c.what;
        // Only the start of the text is compared, because some reasons, such as the JSON parse
        // failure, append detail after it; the text begins with the voice name.
        EXPECT_EQ(error.text().substr(0, ("v" + c.text).size()), "v" + c.text) << c.what;
        // Sizes are checked only where a case gives a nonzero expected value.
        if (c.kind == LoadErrorKind::invalidSize && c.expected != 0) {
            EXPECT_EQ(error.expected(), c.expected) << c.what;
            EXPECT_EQ(error.actual(), c.actual) << c.what;
        }
    }
}

TEST(PocketTtsConstantsLoaderTest, MutatedVoiceFilesAreRefusedOrRead) {
    testsupport::TemporaryFolder root;
    const auto original = safetensors(voiceTensors(2, 2));
    const auto file = root / "constants_bin" / "v.safetensors";
    // Damage is spread over the whole file, 300 runs from a fixed seed, and at least one copy must
    // be refused.
    const auto outcome = testsupport::runMutations({.name = "voice safetensors", .seed = 106, .count = 300}, original,
                                                   [&](const std::vector<std::uint8_t>& data) {
                                                       writeBytes(file, data);
                                                       PocketTtsConstantsLoader::loadVoice("v", root.path());
                                                   });
    EXPECT_GT(outcome.rejected, 0);
}

// The header is a few hundred bytes before tens of kilobytes of caches, so damage spread over the whole file
// seldom reaches it: here the header of a voice as the English pack has it (six layers, the "__metadata__" entry)
// is damaged alone and put back before the same tensor bytes and a length prefix that fits it. What loads is
// then made into the synthesizer's caches, which must take it or refuse it.
TEST(PocketTtsConstantsLoaderTest, MutatedVoiceHeadersAreRefusedOrReadIntoCaches) {
    testsupport::TemporaryFolder root;
    const auto file = root / "constants_bin" / "v.safetensors";
    // One position per layer keeps the tensor data small, while the header still lists every
    // layer.
    const auto voice = safetensors(voiceTensors(englishLayers, 1), R"({"format":"pt"})");
    std::uint64_t headerLength = 0;
    // The prefix is read in host byte order, the same way the fixture wrote it, to find where the
    // header ends and the tensor bytes begin.
    std::memcpy(&headerLength, voice.data(), 8);
    const std::string header(voice.begin() + 8, voice.begin() + 8 + static_cast<std::ptrdiff_t>(headerLength));
    const std::vector<std::uint8_t> data(voice.begin() + 8 + static_cast<std::ptrdiff_t>(headerLength), voice.end());
    bool split = false;
    const auto readIntoCaches = [&](const std::vector<std::uint8_t>& bytes) {
        writeBytes(file, bytes);
        const auto loaded = PocketTtsConstantsLoader::loadVoice("v", root.path());
        // Both layouts of the caches, in turn: each is tens of megabytes.
        PocketTtsSynthesizer::kvCacheStateFromSnapshot(*loaded.cacheSnapshot, englishLayers, (split = !split));
    };
    // The undamaged file must load and build caches, so later refusals come from the damage alone;
    // this first call also sets split to true.
    ASSERT_NO_THROW(readIntoCaches(voice));
    const auto headers = testsupport::runMutations({.name = "voice safetensors header", .seed = 62, .count = 250}, header,
                                                   [&](const std::string& damaged) { readIntoCaches(rawHeader(damaged, data)); });
    EXPECT_GT(headers.rejected, 0);
    // Some damaged headers must still load, so the cache builder also receives headers that were
    // changed yet still parse.
    EXPECT_GT(headers.accepted, 0);
    // The length prefix and the header together, the tensor bytes behind them as they were.
    const std::vector<std::uint8_t> front(voice.begin(), voice.begin() + 8 + static_cast<std::ptrdiff_t>(headerLength));
    // Here the prefix can disagree with the header length, which reaches the size checks on the
    // prefix itself.
    const auto fronts = testsupport::runMutations({.name = "voice safetensors length and header", .seed = 63, .count = 150}, front,
                                                  [&](const std::vector<std::uint8_t>& damaged) {
                                                      auto bytes = damaged;
                                                      bytes.insert(bytes.end(), data.begin(), data.end());
                                                      readIntoCaches(bytes);
                                                  });
    EXPECT_GT(fronts.rejected, 0);
}
