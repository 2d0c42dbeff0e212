/*
 * Checks how the model registry builds download addresses. It covers where the base address comes
 * from, the URL forms for model files, API listings and dataset files, how repository overrides
 * rewrite paths, how invalid URLs are reported, and how proxy settings are read from the
 * environment. The registry keeps process-wide state, so the fixture clears both registry
 * environment variables for each test and resets the base address and overrides afterwards. A last
 * test covers the default models directory and model configuration.
 */
#include "Dorive/Shared/ModelRegistry.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/Log/Log.hpp"
#include "support/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <mutex>

using namespace dorive;
using testsupport::ScopedEnvironment;

namespace {

// Restores the registry's process-wide state after each test.
class ModelRegistryTest : public ::testing::Test {
protected:
    // setBaseURL and setRepoOverrides outlive a test, so they are reset here; otherwise a later
    // test would resolve against another test's hub.
    void TearDown() override {
        ModelRegistry::setBaseURL(std::nullopt);
        ModelRegistry::setRepoOverrides({});
    }
    // Both variables are cleared for the length of each test and restored afterwards, so the
    // machine's own settings cannot change the expected addresses.
    ScopedEnvironment registry_{"REGISTRY_URL", std::nullopt};
    ScopedEnvironment modelRegistry_{"MODEL_REGISTRY_URL", std::nullopt};
};

}  // namespace

TEST_F(ModelRegistryTest, BaseAddressPrecedence) {
    EXPECT_EQ(ModelRegistry::baseURL(), "https://huggingface.co");
    // The environment address is used as given: its trailing slash is kept, which leaves a double
    // slash in the resolved URL.
    ScopedEnvironment second("MODEL_REGISTRY_URL", "http://second.test/");
    EXPECT_EQ(ModelRegistry::resolveModel("Vornhall/x", "a.bin"), "http://second.test//Vornhall/x/resolve/main/a.bin");
    // REGISTRY_URL outranks MODEL_REGISTRY_URL, and an address set in code outranks both.
    ScopedEnvironment first("REGISTRY_URL", "http://first.test");
    EXPECT_EQ(ModelRegistry::baseURL(), "http://first.test");
    ModelRegistry::setBaseURL("http://custom.test");
    EXPECT_EQ(ModelRegistry::baseURL(), "http://custom.test");
}

TEST_F(ModelRegistryTest, UrlFormsAndOverrides) {
    ModelRegistry::setBaseURL("https://hub.test");
    EXPECT_EQ(ModelRegistry::resolveModel("Vornhall/parakeet-tdt-0.6b-v3-coreml", "Preprocessor.mlmodelc/coremldata.bin"),
              "https://hub.test/Vornhall/parakeet-tdt-0.6b-v3-coreml/resolve/main/Preprocessor.mlmodelc/coremldata.bin");
    EXPECT_EQ(ModelRegistry::apiModels("Vornhall/r", "tree/main/160ms"), "https://hub.test/api/models/Vornhall/r/tree/main/160ms");
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("org/data"), "https://hub.test/datasets/org/data/resolve/main");
    EXPECT_EQ(ModelRegistry::apiDatasets("org/data", "tree/main"), "https://hub.test/api/datasets/org/data/tree/main");

    // Overrides match whole path segments, and the longer key wins. ANE-zh uses the shorter key
    // because ANE is not a full segment of it, the path ending in /ANE/x takes the longer key, and
    // the -extra path matches neither.
    ModelRegistry::setRepoOverrides({{"Vornhall/kokoro-82m-coreml", "mirror/kokoro"},
                                     {"Vornhall/kokoro-82m-coreml/ANE", "mirror/ane-only"}});
    EXPECT_EQ(ModelRegistry::mapRepoPath("Vornhall/kokoro-82m-coreml"), "mirror/kokoro");
    EXPECT_EQ(ModelRegistry::mapRepoPath("Vornhall/kokoro-82m-coreml/ANE-zh"), "mirror/kokoro/ANE-zh");
    EXPECT_EQ(ModelRegistry::mapRepoPath("Vornhall/kokoro-82m-coreml/ANE/x"), "mirror/ane-only/x");
    EXPECT_EQ(ModelRegistry::mapRepoPath("Vornhall/kokoro-82m-coreml-extra"), "Vornhall/kokoro-82m-coreml-extra");
    // Dataset addresses use the repository path as given; the override for this repository is not
    // applied.
    EXPECT_EQ(ModelRegistry::resolveDataset("Vornhall/kokoro-82m-coreml", "f"),
              "https://hub.test/datasets/Vornhall/kokoro-82m-coreml/resolve/main/f");

    // A URL with blanks raises ModelRegistry::Error, whose message carries the whole rejected URL.
    try {
        ModelRegistry::resolveModel("Vornhall/x", "a file with blanks");
        FAIL() << "a URL with blanks was accepted";
    } catch (const ModelRegistry::Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Invalid URL construction: https://hub.test/Vornhall/x/resolve/main/a file with blanks");
    }
}

TEST_F(ModelRegistryTest, ProxiesComeOnlyFromTheTwoLowerCaseVariablesWithAnExplicitPort) {
    std::mutex mutex;
    std::vector<std::string> warnings;
    // The observer keeps only error-level records of the ModelRegistry category, taking the mutex
    // before each push.
    const int token = platform::Logger::addObserver([&](const platform::LogRecord& record) {
        std::lock_guard lock(mutex);
        if (record.category == "ModelRegistry" && record.level == platform::LogLevel::error) warnings.push_back(record.message);
    });
    {
        // Only the lower-case https_proxy and http_proxy are read, so an upper-case HTTPS_PROXY
        // alone gives no settings.
        ScopedEnvironment upper("HTTPS_PROXY", "http://upper.test:1");
        ScopedEnvironment https("https_proxy", std::nullopt);
        ScopedEnvironment http("http_proxy", std::nullopt);
        EXPECT_EQ(ModelRegistry::configureProxySettings(), std::nullopt);
    }
    {
        // An address without a port is rejected and logged, while the valid one is still used, so
        // the settings hold only the http entry.
        ScopedEnvironment https("https_proxy", "http://noport.test");
        ScopedEnvironment http("http_proxy", "http://proxy.test:8080");
        const auto settings = ModelRegistry::configureProxySettings();
        ASSERT_TRUE(settings.has_value());
        EXPECT_EQ(settings->https, std::nullopt);
        EXPECT_EQ(settings->http, (ModelRegistry::ProxyEntry{true, "proxy.test", 8080}));
    }
    // The observer is removed before counting, so the single error recorded came from the
    // port-less address.
    platform::Logger::removeObserver(token);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Invalid HTTPS proxy URL: http://noport.test");
}

TEST(MLModelConfigurationUtils, DefaultsAndModelsDirectory) {
    ScopedEnvironment data("XDG_DATA_HOME", "/data/home");
    // The models directory lies under XDG_DATA_HOME, and a repository appends its folder name,
    // here ls-eend/ami.
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(), std::filesystem::path("/data/home/Dorive/Models"));
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(Repo::lseendAmi),
              std::filesystem::path("/data/home/Dorive/Models/ls-eend/ami"));
    // The default configuration allows low-precision accumulation on the GPU and keeps the compute
    // units it was given.
    const auto configuration = MLModelConfigurationUtils::defaultConfiguration(platform::ml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(configuration.computeUnits, platform::ml::MLComputeUnits::cpuOnly);
}
