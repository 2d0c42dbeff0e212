/*
 * Checks how a language model configuration is put together from a model folder or from a hub
 * repository. A table of folder contents drives fromModelFolder and compares the tokenizer data,
 * the tokenizer configuration and the model type with the expected values, or compares the error
 * kind when loading fails. A second test serves a repository from a local HTTP server and loads it
 * by name. It checks that only some of the files reach the cache, and that an unreachable endpoint
 * gives a download error. A third test checks the local repository layout and the JSON round trip
 * of a repository reference.
 */
#include "DadodizUroz/LanguageModelConfigurationFromHub.hpp"
#include "DadodizUroz/HubWrapper.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"
#include "support/HttpTestServer.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include "HubTestFiles.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace dadodizuroz {
namespace {

namespace fs = std::filesystem;
using Hub::HubClientError;
using hubtest::writeFile;

TEST(LanguageModelConfiguration, folderTable) {
    // The value "1" makes the client treat the network as available whatever the shared monitor
    // reports, as the network decision table in the snapshot tests shows.
    testsupport::ScopedEnvironment monitor("CI_DISABLE_NETWORK_MONITOR", "1");
    // The constructor's standard output is captured and the text is thrown away, so it stays out
    // of the test log.
    testing::internal::CaptureStdout();
    // The endpoint is the same one the second test treats as unreachable; this test only reads
    // files written into each temporary folder.
    const HubApiWrapper hub(std::nullopt, std::string(""), std::string("http://127.0.0.1:1"));
    testing::internal::GetCapturedStdout();
    // This is a minimal tokenizer.json; every case that loads without a failure reads model.type
    // back as "BPE".
    const std::string tokenizer = R"({"model": {"type": "BPE"}})";
    struct Case {
        std::string name;
        std::map<std::string, std::string> files;
        std::optional<std::string> tokenizerConfig;  // its JSON text form, or absent
        std::optional<std::string> modelType;
        // When this is set, the case expects the accessors to throw a HubClientError of this kind,
        // and the remaining expected values are not checked.
        std::optional<HubClientError::Kind> failure;
    };
    // Template rules shown by the cases: a jinja file beats chat_template.json, a jinja file that
    // is not valid UTF-8 leaves no template at all, and a list value is no template. When
    // tokenizer_class is null and config.json has model_type "whisper", the class becomes
    // "WhisperTokenizer" and the other keys ("x": 1) are kept.
    const std::vector<Case> cases = {
        {"only tokenizer.json", {{"tokenizer.json", tokenizer}}, std::nullopt, std::nullopt, std::nullopt},
        {"jinja template without a tokenizer configuration",
         {{"tokenizer.json", tokenizer}, {"chat_template.jinja", "{{ x }}"}}, R"({"chat_template":"{{ x }}"})", std::nullopt, std::nullopt},
        {"jinja wins over the JSON template",
         {{"tokenizer.json", tokenizer}, {"chat_template.jinja", "J"}, {"chat_template.json", R"({"chat_template": "N"})"}},
         R"({"chat_template":"J"})", std::nullopt, std::nullopt},
        {"invalid UTF-8 jinja means no template at all",
         {{"tokenizer.json", tokenizer}, {"chat_template.jinja", "\xff\xfe"}, {"chat_template.json", R"({"chat_template": "N"})"}},
         std::nullopt, std::nullopt, std::nullopt},
        {"a list template is no template",
         {{"tokenizer.json", tokenizer}, {"chat_template.json", R"({"chat_template": ["a"]})"}}, std::nullopt, std::nullopt, std::nullopt},
        {"class made from the model type",
         {{"tokenizer.json", tokenizer}, {"tokenizer_config.json", R"({"tokenizer_class": null, "x": 1})"},
          {"config.json", R"({"model_type": "whisper"})"}},
         R"({"tokenizer_class":"WhisperTokenizer","x":1})", "whisper", std::nullopt},
        {"an existing class is kept",
         {{"tokenizer.json", tokenizer}, {"tokenizer_config.json", R"({"tokenizer_class": "Own"})"},
          {"config.json", R"({"model_type": "gpt2"})"}},
         R"({"tokenizer_class":"Own"})", "gpt2", std::nullopt},
        {"byte-order mark kept in strings",
         {{"tokenizer.json", tokenizer}, {"tokenizer_config.json", "{\"bos\": \"\xEF\xBB\xBFx\"}"}},
         "{\"bos\":\"\xEF\xBB\xBFx\"}", std::nullopt, std::nullopt},
        {"no tokenizer.json", {{"config.json", "{}"}}, std::nullopt, std::nullopt, HubClientError::Kind::configurationMissing},
        {"configuration that is not JSON", {{"tokenizer.json", "{"}}, std::nullopt, std::nullopt, HubClientError::Kind::jsonSerialization},
        {"configuration with invalid UTF-8", {{"tokenizer.json", "{\"a\": \"\xff\"}"}}, std::nullopt, std::nullopt,
         HubClientError::Kind::jsonSerialization},
        {"top level not an object", {{"tokenizer.json", "[1]"}}, std::nullopt, std::nullopt, HubClientError::Kind::parse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, so no file from an earlier case is left behind.
        testsupport::TemporaryFolder folder;
        for (const auto& [name, text] : c.files) writeFile(folder / name, text);
        // Loading itself does not throw, even for failing cases. The failure appears only when an
        // accessor is called, which is why the calls below sit inside try.
        const auto configuration = LanguageModelConfigurationFromHub::fromModelFolder(folder.path(), hub);
        if (c.failure) {
            // A try block is used instead of EXPECT_THROW so that the error's kind can be
            // compared.
            try {
                configuration->tokenizerData();
                ADD_FAILURE() << "no failure";
            } catch (const HubClientError& error) {
                EXPECT_EQ(error.kind(), *c.failure);
            }
            EXPECT_THROW(configuration->tokenizerConfig(), HubClientError);  // every accessor throws the one failure
            continue;
        }
        EXPECT_EQ(configuration->tokenizerData().member("model").member("type").string(), "BPE");
        const auto tokenizerConfig = configuration->tokenizerConfig();
        // Presence is compared first; the contents are compared only when both sides have a value.
        EXPECT_EQ(tokenizerConfig.has_value(), c.tokenizerConfig.has_value());
        if (tokenizerConfig && c.tokenizerConfig) {
            // The expected text is parsed and passed through Config::convertToBinaryDistinctKeys,
            // and the result is compared with the loaded value. In the byte-order-mark case, the
            // mark has to survive inside the string value.
            EXPECT_EQ(*tokenizerConfig, Config::convertToBinaryDistinctKeys(nlohmann::json::parse(*c.tokenizerConfig)));
        }
        // Cases without config.json expect no model type.
        EXPECT_EQ(configuration->modelType(), c.modelType);
    }
}

TEST(LanguageModelConfiguration, loadsARepositoryThroughTheFacade) {
    testsupport::ScopedEnvironment monitor("CI_DISABLE_NETWORK_MONITOR", "1");
    // remote holds the files the server publishes; cache is the download base for the client.
    testsupport::TemporaryFolder remote, cache;
    writeFile(remote / "tokenizer.json", R"({"model": {"type": "BPE"}})");
    writeFile(remote / "config.json", R"({"model_type": "whisper"})");
    // This file is served but must never be downloaded; the check below confirms it stays out of
    // the cache.
    writeFile(remote / "weights.bin", "not fetched");
    testsupport::HttpTestServer server;
    server.serveHubRepository("openai/whisper-tiny", remote.path());
    testing::internal::CaptureStdout();
    // The hub gets the cache folder and the test server's URL, so downloads land under cache.
    const HubApiWrapper hub(cache.path(), std::string(""), server.baseURL());
    testing::internal::GetCapturedStdout();

    const auto configuration = LanguageModelConfigurationFromHub::fromModelName("openai/whisper-tiny", "main", hub);
    // The remote has no tokenizer_config.json and no template file, so there is no tokenizer
    // configuration.
    EXPECT_EQ(configuration->tokenizerConfig(), std::nullopt);
    EXPECT_EQ(configuration->modelType(), "whisper");
    // tokenizer.json is fetched while weights.bin is not: loading a configuration downloads only a
    // subset of the repository.
    EXPECT_TRUE(fs::exists(hub.localRepoLocation({"openai/whisper-tiny", HubApiWrapper::RepoType::models}) / "tokenizer.json"));
    EXPECT_FALSE(fs::exists(hub.localRepoLocation({"openai/whisper-tiny", HubApiWrapper::RepoType::models}) / "weights.bin"));

    // A transfer that cannot reach the hub is a network error; a listing failure stays a download error.
    testing::internal::CaptureStdout();
    const HubApiWrapper unreachable(cache.path(), std::string(""), std::string("http://127.0.0.1:1"));
    testing::internal::GetCapturedStdout();
    try {
        // The load and the first accessor run in one expression, so the expected error can come
        // from either step.
        LanguageModelConfigurationFromHub::fromModelName("openai/other", "main", unreachable)->tokenizerData();
        FAIL();
    } catch (const HubClientError& error) {
        EXPECT_EQ(error.kind(), HubClientError::Kind::downloadError);
    }
}

TEST(HubApiWrapper, localLocationEqualsTheSnapshotFolderAndReferencesRoundTrip) {
    testsupport::ScopedEnvironment monitor("CI_DISABLE_NETWORK_MONITOR", "1");
    testsupport::TemporaryFolder cache;
    testsupport::HttpTestServer server;
    // An empty siblings list means the snapshot has no files to fetch.
    server.on("GET", "/api/models/owner/name/revision/main", testsupport::HttpResponse::json(R"({"siblings": []})"));
    testing::internal::CaptureStdout();
    const HubApiWrapper hub(cache.path(), std::string(""), server.baseURL());
    testing::internal::GetCapturedStdout();
    const HubApiWrapper::Repo repo{"owner/name", HubApiWrapper::RepoType::models};
    // The layout is cache / "models" / owner / name, with the repository id split at its slash.
    EXPECT_EQ(hub.localRepoLocation(repo), cache / "models" / "owner" / "name");
    // With nothing listed, snapshot still returns the local location, and the next check shows it
    // does not create that folder.
    EXPECT_EQ(hub.snapshot(repo, "main", {}), hub.localRepoLocation(repo));
    EXPECT_FALSE(fs::exists(hub.localRepoLocation(repo)));

    // A Repo converts to JSON and back to an equal value; a type of "space" is rejected with
    // InvalidValueError.
    const nlohmann::json json = repo;
    EXPECT_EQ(json.get<HubApiWrapper::Repo>(), repo);
    EXPECT_THROW(nlohmann::json::parse(R"({"id": "a", "type": "space"})").get<HubApiWrapper::Repo>(),
                 platform::InvalidValueError);
}

}  // namespace
}  // namespace dadodizuroz
