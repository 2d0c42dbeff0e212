// Loading a complete tokenizer from a folder and from the hub (a local server), with Whisper-shaped folders made
// from the real GPT-2 files, the class choice of both forms, the missing-file errors and damaged documents.
#include "DadodizUroz/AutoTokenizerWrapper.hpp"

#include "DadodizUroz/External/Hub/Hub.hpp"
#include "DadodizUroz/External/Tokenizers/DadodizUrozError.hpp"
#include "DadodizUroz/External/Tokenizers/PreTrainedTokenizer.hpp"
#include "DadodizUroz/External/Tokenizers/TokenizerError.hpp"

#include "External/Tokenizers/TokenizerTestData.hpp"
#include "support/HttpTestServer.hpp"
#include "support/Mutations.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace dadodizuroz {
namespace {

namespace fs = std::filesystem;
using testdata::writeText;

// Returns the file's bytes unchanged, read in binary mode, so the JSON text is parsed exactly as
// stored.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

HubApiWrapper hubFor(const std::string& endpoint, const fs::path& cache) {
    // Whatever the HubApiWrapper constructor prints is captured and thrown away, keeping it out of
    // the test output and out of later stdout checks.
    testing::internal::CaptureStdout();
    HubApiWrapper hub(cache, std::string(""), endpoint);
    testing::internal::GetCapturedStdout();
    return hub;
}

// The GPT-2 files with Whisper's special tokens added, as a model folder of either form.
void writeWhisperFolder(const fs::path& folder, bool namesItsClass) {
    // Starts from the real GPT-2 definition, so the ordinary ids below (15496, 995, 2634) are
    // GPT-2's own.
    auto definition = nlohmann::json::parse(readText(testdata::npmTokenizerFolder("gpt2") / "tokenizer.json"));
    const std::vector<std::pair<std::string, int>> specials = {
        {"<|startoftranscript|>", 50258}, {"<|en|>", 50259}, {"<|ru|>", 50263}, {"<|translate|>", 50358},
        {"<|transcribe|>", 50359}, {"<|nocaptions|>", 50362}, {"<|notimestamps|>", 50363}, {"<|0.00|>", 50364}};
    for (const auto& [content, id] : specials) {
        // Each special is added as a whole, unnormalized special token, so encode keeps it as one
        // id and decode(ids, true) drops it.
        definition["added_tokens"].push_back({{"id", id}, {"content", content}, {"single_word", false}, {"lstrip", false},
                                              {"rstrip", false}, {"normalized", false}, {"special", true}});
    }
    writeText(folder / "tokenizer.json", definition.dump());
    nlohmann::json tokenizerConfig = {{"bos_token", "<|endoftext|>"}, {"eos_token", "<|endoftext|>"}, {"unk_token", "<|endoftext|>"}};
    // In the named form, tokenizer_config.json states the class. In the derived form it does not,
    // and config.json gives only model_type "whisper" for the loader to work from.
    if (namesItsClass) {
        tokenizerConfig["tokenizer_class"] = "WhisperTokenizerFast";
    } else {
        writeText(folder / "config.json", R"({"model_type": "whisper"})");
    }
    writeText(folder / "tokenizer_config.json", tokenizerConfig.dump());
}

void expectWhisperTokens(const TokenizerWrapper& tokenizer) {
    // Four specials, then " Hello" (18435, with its leading space), " world" (995) and "!" (0).
    // Compare "Hello" without a space, which is 15496 below.
    const std::vector<TokenId> ids = {50258, 50259, 50359, 50363, 18435, 995, 0};
    EXPECT_EQ(tokenizer.encode("<|startoftranscript|><|en|><|transcribe|><|notimestamps|> Hello world!"), ids);
    EXPECT_EQ(tokenizer.decode(ids), "<|startoftranscript|><|en|><|transcribe|><|notimestamps|> Hello world!");
    EXPECT_EQ(tokenizer.decode(ids, true), " Hello world!");
    EXPECT_EQ(tokenizer.convertTokenToId("<|0.00|>"), 50364);
    EXPECT_EQ(tokenizer.convertIdToToken(995), "\u0120world");
    EXPECT_EQ(tokenizer.convertTokensToIds({"Hello", "\u0120world"}), (std::vector<std::optional<TokenId>>{15496, 995}));
    // An id of -1 has no token and maps to nullopt instead of throwing.
    EXPECT_EQ(tokenizer.convertIdsToTokens({50363, -1}), (std::vector<std::optional<std::string>>{"<|notimestamps|>", std::nullopt}));
    EXPECT_EQ(tokenizer.tokenize("Hello world"), (std::vector<std::string>{"Hello", "\u0120world"}));
    // A two-byte UTF-8 character that GPT-2 holds as one merged token, 2634.
    EXPECT_EQ(tokenizer.encode("é", false), (std::vector<TokenId>{2634}));
    EXPECT_EQ(tokenizer.eosToken(), "<|endoftext|>");
    // Every role names <|endoftext|>, so end, start and unknown all resolve to GPT-2's id 50256.
    EXPECT_EQ(tokenizer.eosTokenId(), 50256);
    EXPECT_EQ(tokenizer.bosTokenId(), 50256);
    EXPECT_EQ(tokenizer.unknownTokenId(), 50256);
    EXPECT_EQ(tokenizer.unknownToken(), "<|endoftext|>");
    EXPECT_EQ(tokenizer.bosToken(), "<|endoftext|>");
}

TEST(AutoTokenizerWrapper, whisperFoldersLoadInBothFormsAndFromTheHub) {
    // Sets CI_DISABLE_NETWORK_MONITOR for this test only; ScopedEnvironment holds it for the
    // test's scope.
    testsupport::ScopedEnvironment monitor("CI_DISABLE_NETWORK_MONITOR", "1");
    testsupport::TemporaryFolder named, derived, cache;
    writeWhisperFolder(named.path(), true);
    writeWhisperFolder(derived.path(), false);
    // Both folder loads must work against an endpoint on local port 1, where no hub server is
    // started.
    const HubApiWrapper offline = hubFor("http://127.0.0.1:1", cache.path());
    expectWhisperTokens(AutoTokenizerWrapper::fromModelFolder(named.path(), offline, true));
    expectWhisperTokens(AutoTokenizerWrapper::fromModelFolder(derived.path(), offline, true));

    testsupport::HttpTestServer server;
    // The hub form is served the derived folder, so it must infer the class from config.json, as
    // the derived folder form does.
    server.serveHubRepository("openai/whisper-tiny", derived.path());
    const HubApiWrapper hub = hubFor(server.baseURL(), cache.path());
    expectWhisperTokens(AutoTokenizerWrapper::fromPretrained("openai/whisper-tiny", hub, true));
    bool askedForMain = false;
    for (const auto& request : server.requests()) {
        // Every request that names a revision must name main.
        EXPECT_EQ(request.path.find("/revision/") == std::string::npos || request.path.ends_with("/revision/main"), true) << request.path;
        // Seeing main in a file path or a revision path shows that the default revision was used.
        if (request.path.find("/resolve/main/") != std::string::npos || request.path.ends_with("/revision/main")) askedForMain = true;
    }
    EXPECT_TRUE(askedForMain);
}

TEST(AutoTokenizerWrapper, classChoiceOfTheHubAndFolderForms) {
    testsupport::ScopedEnvironment monitor("CI_DISABLE_NETWORK_MONITOR", "1");
    testsupport::TemporaryFolder cache;
    testsupport::HttpTestServer server;
    const HubApiWrapper hub = hubFor(server.baseURL(), cache.path());
    // A minimal byte-pair model: "a" is 0, "▁" is 1, and there are no merges.
    const std::string bpe = R"({"model": {"vocab": {"a": 0, "▁": 1}, "merges": []}})";
    struct Case {
        // Raw JSON text, pasted unquoted into the configuration, so non-string values can be
        // tested too.
        std::string tokenizerClass;  // JSON value
        // Whether the hub form must pick the Llama class. The folder form never does, and always
        // gives a PreTrainedTokenizer.
        bool llamaFromHub;
    };
    const std::vector<Case> cases = {
        {R"("LlamaTokenizerFast")", true},
        {R"("FastLlamaTokenizer")", true},
        {R"("LlamaFastTokenizerFast")", true},
        {R"("GPT2Tokenizer")", false},
        {R"("GemmaTokenizerFast")", false},
    };
    // One folder per case, all kept alive for the whole loop, because the server serves each one
    // under its own repository name.
    std::vector<testsupport::TemporaryFolder> folders(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].tokenizerClass);
        writeText(folders[i] / "tokenizer.json", bpe);
        writeText(folders[i] / "tokenizer_config.json", R"({"tokenizer_class": )" + cases[i].tokenizerClass + "}");
        const std::string repo = "owner/model" + std::to_string(i);
        server.serveHubRepository(repo, folders[i].path());
        const auto fromHub = AutoTokenizerWrapper::fromPretrained(repo, hub, true);
        EXPECT_EQ(std::dynamic_pointer_cast<const LlamaPreTrainedTokenizer>(fromHub.impl) != nullptr, cases[i].llamaFromHub);
        const auto fromFolder = AutoTokenizerWrapper::fromModelFolder(folders[i].path(), hub, true);
        EXPECT_EQ(std::dynamic_pointer_cast<const LlamaPreTrainedTokenizer>(fromFolder.impl), nullptr);
        EXPECT_NE(std::dynamic_pointer_cast<const PreTrainedTokenizer>(fromFolder.impl), nullptr);
    }
    // "FastFast" becomes the empty name: no class of the table, and no vocabulary model either.
    testsupport::TemporaryFolder odd;
    writeText(odd / "tokenizer.json", bpe);
    // A string that empties to no name gives unsupportedTokenizer; null and 7 are not strings and
    // count as a missing class.
    for (const std::string tokenizerClass : {R"("FastFast")", "null", "7"}) {
        SCOPED_TRACE(tokenizerClass);
        writeText(odd / "tokenizer_config.json", R"({"tokenizer_class": )" + tokenizerClass + "}");
        try {
            AutoTokenizerWrapper::fromModelFolder(odd.path(), hub, true);
            // Reached only if the load did not throw; any exception other than TokenizerError
            // escapes and fails the test.
            ADD_FAILURE() << "no failure";
        } catch (const TokenizerError& error) {
            EXPECT_EQ(error.kind(), tokenizerClass == R"("FastFast")" ? TokenizerError::Kind::unsupportedTokenizer
                                                                       : TokenizerError::Kind::missingTokenizerClassInConfig);
        }
    }
    // Not strict: the warning line, then the byte-pair model.
    writeText(odd / "tokenizer_config.json", R"({"tokenizer_class": "OwnTokenizerFast"})");
    testing::internal::CaptureStdout();
    // Not strict, so the unknown class gives a warning instead of an error; the warning shows the
    // name with "Fast" removed.
    const auto fallback = AutoTokenizerWrapper::fromModelFolder(odd.path(), hub, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: Tokenizer model class OwnTokenizer is not registered, falling back to a standard BPE implementation.\n");
    // With no merges, "a" maps straight to its vocabulary id 0.
    EXPECT_EQ(fallback.encode("a"), std::vector<TokenId>{0});
}

TEST(AutoTokenizerWrapper, missingFilesAndDamagedDocuments) {
    testsupport::ScopedEnvironment monitor("CI_DISABLE_NETWORK_MONITOR", "1");
    testsupport::TemporaryFolder cache;
    const HubApiWrapper hub = hubFor("http://127.0.0.1:1", cache.path());
    const std::string model = R"("model": {"vocab": {"a": 0}, "merges": []})";
    const std::string gpt2Config = R"({"tokenizer_class": "GPT2Tokenizer"})";
    // Each kind matches one catch clause below; messages are compared only for the tokenizer and
    // configuration errors.
    enum class Expect { loads, hubError, tokenizerError, configurationError };
    struct Case {
        std::string name;
        std::optional<std::string> tokenizerJson;
        std::optional<std::string> tokenizerConfig;
        Expect expect;
        std::string message;
    };
    // An empty message means the hub error's text is not checked.
    const std::vector<Case> cases = {
        {"no tokenizer_config.json", "{" + model + "}", std::nullopt, Expect::tokenizerError, "Tokenizer configuration is missing."},
        {"no tokenizer.json, no configuration", std::nullopt, std::nullopt, Expect::hubError, ""},
        {"no tokenizer.json", std::nullopt, gpt2Config, Expect::hubError, ""},
        {"not JSON", "{model", gpt2Config, Expect::hubError, ""},
        {"root not an object", "[1]", gpt2Config, Expect::hubError, ""},
        {"nested a hundred thousand levels", std::string(100000, '[') + std::string(100000, ']'), gpt2Config, Expect::hubError, ""},
        {"configuration nested too deeply", "{" + model + "}", R"({"x": )" + std::string(5000, '[') + std::string(5000, ']') + "}",
         Expect::hubError, ""},
        {"model is a list", R"({"model": []})", gpt2Config, Expect::configurationError, "BPETokenizer requires merges"},
        {"vocab is a number", R"({"model": {"merges": [], "vocab": 3}})", gpt2Config, Expect::tokenizerError,
         "Vocabulary file is missing from the tokenizer configuration."},
        {"unknown normalizer", R"({"normalizer": {"type": "Nope"}, )" + model + "}", gpt2Config, Expect::configurationError,
         "Unsupported Normalizer type: Nope"},
        {"bad split pattern", R"({"pre_tokenizer": {"type": "Split", "pattern": {"Regex": "(?<"}}, )" + model + "}", gpt2Config,
         Expect::configurationError, "Cannot build regexp from (?<"},
        {"strip decoder without content", R"({"decoder": {"type": "Strip"}, )" + model + "}", gpt2Config, Expect::configurationError,
         "Incorrect StripDecoder configuration: can't parse `content`."},
        {"template without lists", R"({"post_processor": {"type": "TemplateProcessing"}, )" + model + "}", gpt2Config,
         Expect::configurationError, "Missing `single` processor configuration"},
        {"wrong kinds read as absent", R"({"added_tokens": "x", "normalizer": 5, "pre_tokenizer": [], "decoder": "ByteLevel", )" + model + "}",
         R"({"tokenizer_class": "GPT2Tokenizer", "clean_up_tokenization_spaces": "maybe", "unk_token": 3})", Expect::loads, ""},
        {"deep but reasonable sequences", R"({"normalizer": )" + [] {
             std::string nested = R"({"type": "Lowercase"})";
             // 200 Sequence levels around one Lowercase, 201 normalizers deep, must still load.
             for (int i = 0; i < 200; ++i) nested = R"({"type": "Sequence", "normalizers": [)" + nested + "]}";
             return nested;
         }() + ", " + model + "}", gpt2Config, Expect::loads, ""},
        {"unigram with a bad unk_id", R"({"model": {"vocab": [["a", -1]], "unk_id": 4}})", R"({"tokenizer_class": "T5Tokenizer"})",
         Expect::tokenizerError, "The vocabulary file is malformed or corrupted."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TemporaryFolder folder;
        if (c.tokenizerJson) writeText(folder / "tokenizer.json", *c.tokenizerJson);
        if (c.tokenizerConfig) writeText(folder / "tokenizer_config.json", *c.tokenizerConfig);
        try {
            const auto tokenizer = AutoTokenizerWrapper::fromModelFolder(folder.path(), hub, true);
            EXPECT_EQ(c.expect, Expect::loads);
            // Every case that loads has the single-entry vocabulary, so "aa" must give two 0 ids.
            EXPECT_EQ(tokenizer.encode("aa", false), (std::vector<TokenId>{0, 0}));
        } catch (const Hub::HubClientError&) {
            EXPECT_EQ(c.expect, Expect::hubError);
        } catch (const TokenizerError& error) {
            EXPECT_EQ(c.expect, Expect::tokenizerError);
            EXPECT_EQ(error.what(), c.message);
        } catch (const DadodizUrozError& error) {
            EXPECT_EQ(c.expect, Expect::configurationError);
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

// Damaged copies of real files: each load and use ends in an error or a result, never a crash or a hang.
TEST(AutoTokenizerWrapper, damagedRealFilesFailCleanly) {
    testsupport::ScopedEnvironment monitor("CI_DISABLE_NETWORK_MONITOR", "1");
    testsupport::TemporaryFolder cache;
    const HubApiWrapper hub = hubFor("http://127.0.0.1:1", cache.path());
    const std::vector<fs::path> sources = {testdata::committed("wordpiece"), testdata::committed("unigram"),
                                           testdata::npmTokenizerFolder("llama2")};
    // The seed rises once per file, so every file gets its own damaged copies, and each run
    // repeats the same ones.
    unsigned seed = 2500;
    for (const auto& source : sources) {
        for (const char* file : {"tokenizer.json", "tokenizer_config.json"}) {
            const std::string original = readText(source / file);
            // 25 damaged copies per file: 3 sources x 2 files x 25 = 150 loads.
            for (const auto& damaged : testsupport::mutationsOf(original, seed++, 25)) {
                testsupport::TemporaryFolder folder;
                for (const char* other : {"tokenizer.json", "tokenizer_config.json"}) {
                    // Only the file under test is damaged; its partner is copied unchanged, so
                    // each failure points at one file.
                    writeText(folder / other, std::string(other) == file ? damaged : readText(source / other));
                }
                // A case that runs past 20 seconds counts as a hang and fails the expectation
                // below.
                const bool finished = testsupport::finishesWithin(std::chrono::seconds(20), [&] {
                    try {
                        const auto tokenizer = AutoTokenizerWrapper::fromModelFolder(folder.path(), hub, true);
                        // The text mixes punctuation, an accented letter, an emoji, a tag-like
                        // "<s>", whitespace and digits, to reach several code paths of the damaged
                        // tokenizer.
                        const auto ids = tokenizer.encode("Hello, wörld 😀 <s>\n\t1234");
                        tokenizer.decode(ids);
                        tokenizer.decode(ids, true);
                    } catch (const std::exception&) {
                        // an error is a fine outcome
                    }
                });
                EXPECT_TRUE(finished) << source / file;
            }
        }
    }
}

}  // namespace
}  // namespace dadodizuroz
