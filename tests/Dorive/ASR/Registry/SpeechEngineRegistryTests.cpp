/*
 * Tests the registry of speech engine families: lookup by name, refusal of repeated names and of
 * families missing any of their four callbacks, and that the SDK's own families carry distinct
 * names and a presentation group and logo. A helper builds one complete family, and each case
 * starts from it and then duplicates it or clears one callback. The registry is only built and
 * read, so no family is ever loaded or prefetched here.
 */
#include "Dorive/ASR/Registry/SpeechEngineRegistry.hpp"

#include "Platform/Log/Log.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace dorive {
namespace {

// Sets all four callbacks (folder, isInstalled, load, prefetch) to stubs, with load handing back
// an empty pointer, so the registry's completeness check passes and a case can clear exactly one
// of them.
SpeechEngineFamily complete(std::string name) {
    SpeechEngineFamily family;
    family.name = std::move(name);
    family.folder = [](std::string_view) { return std::filesystem::path("/models"); };
    family.isInstalled = [](std::string_view) { return false; };
    family.load = [](std::string_view, const SpeechEngineFamily::Progress&, std::stop_token) {
        return std::shared_ptr<LoadedSpeechEngine>();
    };
    family.prefetch = [](std::string_view, const SpeechEngineFamily::Progress&, std::stop_token) {};
    return family;
}

TEST(SpeechEngineRegistry, FindsByNameAndRefusesDuplicatesAndGaps) {
    const SpeechEngineRegistry registry({complete("a"), complete("b")});
    ASSERT_NE(registry.find("b"), nullptr);
    EXPECT_EQ(registry.find("b")->name, "b");
    EXPECT_EQ(registry.find("c"), nullptr);
    EXPECT_EQ(registry.find(""), nullptr);

    // Two families with the same name make the constructor throw std::invalid_argument, even when
    // both are otherwise complete.
    EXPECT_THROW(SpeechEngineRegistry({complete("a"), complete("a")}), std::invalid_argument);
    // Each entry clears one of the four callbacks; the loop shows that a family missing any single
    // one is refused, even as the registry's only family.
    const std::vector<void (*)(SpeechEngineFamily&)> gaps{
        [](SpeechEngineFamily& f) { f.folder = nullptr; }, [](SpeechEngineFamily& f) { f.isInstalled = nullptr; },
        [](SpeechEngineFamily& f) { f.load = nullptr; }, [](SpeechEngineFamily& f) { f.prefetch = nullptr; }};
    for (const auto& gap : gaps) {
        auto family = complete("a");
        gap(family);
        EXPECT_THROW(SpeechEngineRegistry({family}), std::invalid_argument);
    }
}

// The SDK's own families form a registry of distinct names, each with its models page facts.
TEST(SpeechEngineRegistry, SdkFamiliesAreCompleteAndDistinct) {
    const platform::Logger log("test", "registry");
    const SpeechEngineRegistry registry(SpeechEngineRegistry::sdkFamilies(log));
    std::set<std::string> names;
    for (const auto& family : registry.families()) {
        names.insert(family.name);
        EXPECT_FALSE(family.presentation.group.empty()) << family.name;
        EXPECT_FALSE(family.presentation.logo.empty()) << family.name;
    }
    // A family added to or dropped from sdkFamilies breaks this exact set. A repeated name would
    // already throw in the constructor above.
    EXPECT_EQ(names, (std::set<std::string>{"tdt", "unified", "nemotronMultilingual", "nemotronEnglish", "eou",
                                            "paraformer", "canary", "senseVoice", "cohere"}));
}

}  // namespace
}  // namespace dorive
