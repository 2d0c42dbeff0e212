#include "Quendel/Core/Transcription/EngineRegistry.hpp"

#include "Quendel/Core/Transcription/ModelFamily.hpp"

#include "Quendel/Core/Support/TestEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace quendel {
namespace {

namespace fs = std::filesystem;

// What the registry must answer for each kind: an engine of the kind (every variant where it has several),
// the models page's group and logo, and whether it times its words.
struct KindRow {
    std::vector<SpeechEngine> engines;
    ModelFamily group;
    std::string logo;
    bool hasWordTimings;
};

std::vector<SpeechEngine> tdtEngines() {
    using V = speechsdk::AsrModelVersion;
    return {SpeechEngine::tdt(V::v2), SpeechEngine::tdt(V::v3), SpeechEngine::tdt(V::tdtCtc110m),
            SpeechEngine::tdt(V::tdtJa)};
}

std::vector<SpeechEngine> whisperEngines() {
    std::vector<SpeechEngine> engines;
    for (const auto variant : allWhisperVariants) engines.push_back(SpeechEngine::whisper(variant));
    return engines;
}

const std::map<SpeechEngine::Kind, KindRow>& expectedRows() {
    using K = SpeechEngine::Kind;
    static const std::map<K, KindRow> rows{
        {K::tdt, {tdtEngines(), ModelFamily::parakeet, "nvidia", true}},
        {K::unified, {{SpeechEngine::unified()}, ModelFamily::parakeet, "nvidia", true}},
        {K::nemotronMultilingual, {{SpeechEngine::nemotronMultilingual()}, ModelFamily::nemotron, "nvidia", true}},
        {K::nemotronEnglish, {{SpeechEngine::nemotronEnglish()}, ModelFamily::nemotron, "nvidia", true}},
        {K::eou, {{SpeechEngine::eou()}, ModelFamily::parakeet, "nvidia", true}},
        {K::paraformer, {{SpeechEngine::paraformer()}, ModelFamily::other, "modelscope", false}},
        {K::canary, {{SpeechEngine::canary()}, ModelFamily::other, "nvidia", false}},
        {K::senseVoice, {{SpeechEngine::senseVoice()}, ModelFamily::other, "modelscope", false}},
        {K::cohere, {{SpeechEngine::cohere()}, ModelFamily::other, "cohere", false}},
        {K::whisper, {whisperEngines(), ModelFamily::whisper, "openai", true}},
        {K::gigaAM, {{SpeechEngine::gigaAM(GigaAMVariant::v3EndToEndCTC)}, ModelFamily::gigaAM, "sber", true}},
    };
    return rows;
}

// Every kind has a registration under its case name with every operation, the models page's facts, and a
// folder in the data home for each of its variants, where an empty home holds nothing installed.
TEST(EngineRegistry, AnswersForEveryKind) {
    testsupport::TemporaryFolder home;
    testing::ScopedEnvironment dataHome{"XDG_DATA_HOME", home.path().string()};
    for (const auto kind : allSpeechEngineKinds) {
        SCOPED_TRACE(caseName(kind));
        const auto row = expectedRows().find(kind);
        ASSERT_NE(row, expectedRows().end()) << "a kind without its row here";
        const dorive::SpeechEngineFamily* family = nullptr;
        ASSERT_NO_THROW(family = &engineFamily(kind));
        EXPECT_EQ(family->name, caseName(kind));
        EXPECT_TRUE(family->folder && family->isInstalled && family->load && family->prefetch);
        EXPECT_EQ(fromRawValue<ModelFamily>(family->presentation.group), row->second.group);
        EXPECT_EQ(family->presentation.logo, row->second.logo);
        EXPECT_EQ(family->presentation.hasWordTimings, row->second.hasWordTimings);
        for (const auto& engine : row->second.engines) {
            ASSERT_EQ(engine.kind(), kind);
            const fs::path folder = family->folder(engine.variantName());
            EXPECT_TRUE(folder.string().starts_with(home.path().string())) << description(engine) << " " << folder;
            EXPECT_FALSE(family->isInstalled(engine.variantName())) << description(engine);
        }
    }
    EXPECT_EQ(engineRegistry().families().size(), allSpeechEngineKinds.size());
}

// Variants of one family keep folders of their own.
TEST(EngineRegistry, VariantsOfAFamilyLiveApart) {
    testsupport::TemporaryFolder home;
    testing::ScopedEnvironment dataHome{"XDG_DATA_HOME", home.path().string()};
    for (const auto& engines : {tdtEngines(), whisperEngines()}) {
        std::set<fs::path> folders;
        for (const auto& engine : engines) {
            folders.insert(engineFamily(engine.kind()).folder(engine.variantName()));
        }
        EXPECT_EQ(folders.size(), engines.size());
    }
}

}  // namespace
}  // namespace quendel
