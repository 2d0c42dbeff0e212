// A model hub out of reach, through each of the three download roads (the speech SDK's hub client, the
// application's own downloader, the Whisper package's hub client): the user reads one clear sentence in the
// interface language, and the log keeps what the network said.

#include "Quendel/Core/Support/QuendelError.hpp"
#include "Quendel/Core/Support/TestEnvironment.hpp"
#include "Quendel/Core/Transcription/Transcriber.hpp"
#include "Quendel/Localization/Localization.hpp"

#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

namespace quendel {
namespace {

using testing::LogCapture;

// Both the registry and the hub endpoint point at port 1 on the loopback address, so every
// download road fails on the network, and this address is what the log check below looks for.
constexpr const char* nowhere = "http://127.0.0.1:1/";

// Each parameter is one speech engine, and each engine takes a different download road.
class TranscriberOfflineTest : public ::testing::TestWithParam<SpeechEngine> {
protected:
    void SetUp() override {
        previous_ = Localization::shared().language();
        // Russian is forced so that `expected` below is the sentence the user sees; TearDown
        // restores the language saved here.
        Localization::shared().setLanguage(AppLanguage::russian);
    }
    void TearDown() override { Localization::shared().setLanguage(previous_); }

    testsupport::TemporaryFolder home;
    // Members are built in declaration order and destroyed in reverse, so these overrides are
    // already set when `transcriber` is constructed and are restored only after it is destroyed.
    testsupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", (home / "data").string()};
    testsupport::ScopedEnvironment homeVariable{"HOME", home.path().string()};
    testsupport::ScopedEnvironment registry{"REGISTRY_URL", nowhere};
    testsupport::ScopedEnvironment endpoint{"HF_ENDPOINT", nowhere};
    Transcriber transcriber;
    AppLanguage previous_ = AppLanguage::english;
};

TEST_P(TranscriberOfflineTest, SaysTheHubIsOutOfReachAndLogsTheDetail) {
    const std::string expected = "Нет связи с хранилищем моделей. Проверьте подключение к интернету и попробуйте ещё раз";
    // The first pass calls prefetch and the second calls prepare, and both must fail with the same
    // kind and localized sentence.
    for (const bool load : {false, true}) {
        LogCapture log;
        try {
            if (load) {
                transcriber.prepare(GetParam(), {});
            } else {
                transcriber.prefetch(GetParam(), {});
            }
            // This is reached only if the call did not throw.
            ADD_FAILURE() << "a download without a hub succeeded";
        } catch (const QuendelError& error) {
            EXPECT_EQ(error.kind(), QuendelError::Kind::model);
            EXPECT_EQ(error.localizedDescription(), expected);
        }
        // Streaming `load` marks which pass failed, so a missing log line points at prefetch or
        // prepare.
        EXPECT_TRUE(log.contains(platform::LogLevel::error, "Нет связи с хранилищем моделей: ")) << load;
        EXPECT_TRUE(log.contains(platform::LogLevel::error, "127.0.0.1")) << load;
    }
    // After both failures nothing may count as loaded.
    EXPECT_FALSE(transcriber.isLoaded(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Roads, TranscriberOfflineTest,
                         ::testing::Values(SpeechEngine::tdt(speechsdk::AsrModelVersion::v3),
                                           SpeechEngine::gigaAM(GigaAMVariant::v3EndToEndCTC),
                                           SpeechEngine::whisper(WhisperVariant::tiny)),
                         [](const ::testing::TestParamInfo<SpeechEngine>& info) {
                             // The suffix names the road, and `default` stands for the Whisper
                             // engine.
                             switch (info.param.kind()) {
                             case SpeechEngine::Kind::tdt: return std::string("speechSdk");
                             case SpeechEngine::Kind::gigaAM: return std::string("ownDownloader");
                             default: return std::string("whisperPackage");
                             }
                         });

}  // namespace
}  // namespace quendel
