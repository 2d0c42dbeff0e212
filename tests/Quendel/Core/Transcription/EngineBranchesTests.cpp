// Every speech-SDK engine through the real transcriber: downloads from a local hub serving tiny contract-exact
// repositories, loads into our runtime, transcribes, and the catalogue's install tests agree with the SDK.

#include "Quendel/Core/Transcription/ModelOption.hpp"
#include "Quendel/Core/Transcription/Transcriber.hpp"

#include "Quendel/Core/Support/QuendelError.hpp"
#include "Quendel/Core/Support/TestEnvironment.hpp"
#include "Quendel/Localization/Localization.hpp"
#include "TranscriberHubTest.hpp"

#include "Dorive/ASR/Cohere/CohereAsrError.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Platform/Concurrency/CancellationError.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>

namespace quendel {
namespace {

namespace fs = std::filesystem;
using served::ServedEngine;
using testsupport::HttpResponse;

class EngineBranchesTest : public TranscriberHubTest {
protected:
    // The engine's files complete on disk, by the catalogue's test or, without an entry, the SDK's.
    static bool installed(const ServedEngine& served) {
        // A catalogue entry decides by its own installed check. Otherwise paraformer checks for
        // its int8 files, and every other engine is checked as a TDT repository with the int8
        // encoder.
        if (served.optionID) return ModelOption::option(*served.optionID).isInstalled();
        if (served.engine.kind() == SpeechEngine::Kind::paraformer) {
            return speechsdk::paraformerInt8ModelsExist(speechsdk::modelsDirectory(speechsdk::Repo::paraformerLargeZh));
        }
        const auto version = served.engine.tdtVersion();
        return speechsdk::asrModelsExist(speechsdk::modelsDirectory(speechsdk::repository(version)), version,
                                         speechsdk::ParakeetEncoderPrecision::int8);
    }

    struct Fractions {
        std::mutex mutex;
        std::vector<double> values;
        // Progress may arrive from worker threads, so each fraction is appended under the mutex.
        // values is read only after the call that reported it has returned.
        Transcriber::Progress callback() {
            return [this](double fraction) {
                std::lock_guard lock(mutex);
                values.push_back(fraction);
            };
        }
    };

};

TEST_F(EngineBranchesTest, EveryEngineIsFetchedLoadedTranscribesAndIsRemoved) {
    // The engine loaded by the previous iteration, used to check that prefetch leaves it loaded
    // and prepare replaces it.
    std::optional<SpeechEngine> previous;
    for (const auto& served : served::all()) {
        SCOPED_TRACE(served.name);
        serve(served);
        EXPECT_FALSE(installed(served));

        // Prefetch downloads with progress and leaves the loaded engine alone.
        Fractions prefetched;
        // Prefetch must fetch files, report only fractions between 0 and 1, end at exactly 1.0,
        // and not load the engine it fetched.
        server.clearRequests();
        transcriber.prefetch(served.engine, prefetched.callback());
        EXPECT_GT(fileRequests(), 0u);
        EXPECT_TRUE(installed(served));
        ASSERT_FALSE(prefetched.values.empty());
        EXPECT_DOUBLE_EQ(prefetched.values.back(), 1.0);
        for (const double fraction : prefetched.values) EXPECT_TRUE(fraction >= 0 && fraction <= 1) << fraction;
        // A catalogue entry also reports a positive installed size once its files are present.
        if (served.optionID) {
            EXPECT_GT(ModelOption::option(*served.optionID).installedBytes().value_or(0), 0);
        }
        if (previous) {
            EXPECT_TRUE(transcriber.isLoaded(*previous));
        }
        EXPECT_FALSE(transcriber.isLoaded(served.engine));

        // Prepare finds the files, unloads the previous engine and loads this one.
        Fractions prepared;
        server.clearRequests();
        transcriber.prepare(served.engine, prepared.callback());
        // The files are already present, so prepare fetches none. It may still report progress
        // while loading, which is why an empty list is allowed.
        EXPECT_EQ(fileRequests(), 0u);
        EXPECT_TRUE(transcriber.isLoaded(served.engine));
        if (previous) {
            EXPECT_FALSE(transcriber.isLoaded(*previous));
        }
        for (const double fraction : prepared.values) EXPECT_TRUE(fraction >= 0 && fraction <= 1) << fraction;
        if (!prepared.values.empty()) {
            EXPECT_DOUBLE_EQ(prepared.values.back(), 1.0);
        }

        // Preparing it again asks nothing and reports nothing.
        Fractions again;
        // A second prepare of the loaded engine makes no request of any kind, a stricter check
        // than the file-only count above, and reports no progress.
        server.clearRequests();
        transcriber.prepare(served.engine, again.callback());
        EXPECT_TRUE(server.requests().empty());
        EXPECT_TRUE(again.values.empty());

        // Two dictations in a row show that the loaded engine can be reused. Timed engines return
        // at least two words and the others return none.
        for (int dictation = 0; dictation < 2; ++dictation) {
            const auto result = transcriber.transcribe(served.recording, std::string("ru"));
            EXPECT_EQ(result.text, served.text);
            if (served.timed) {
                EXPECT_GE(result.words.size(), 2u);
            } else {
                EXPECT_TRUE(result.words.empty());
            }
        }
        previous = served.engine;
    }

    // Removing an entry's files: not installed any more, while the engine in memory keeps working.
    for (const auto& served : served::all()) {
        if (!served.optionID) continue;
        SCOPED_TRACE(served.name);
        const auto& option = ModelOption::option(*served.optionID);
        // Removal deletes the entry's files, leaving it not installed and with no installed size.
        option.removeFromDisk();
        EXPECT_FALSE(option.isInstalled());
        EXPECT_EQ(option.installedBytes(), std::nullopt);
    }
    // Expects paraformer to be the engine the first loop left loaded; it still transcribes after
    // its files are removed.
    EXPECT_EQ(transcriber.transcribe(served::paraformer().recording, std::nullopt).text, served::paraformer().text);
}

TEST_F(EngineBranchesTest, AnInstalledCohereLoadsWithoutTheHub) {
    serve(served::cohere());
    // Installs the files through the hub first, then cuts the hub off.
    transcriber.prefetch(SpeechEngine::cohere(), {});
    server.clearRequests();
    // Offline mode is switched back off when the scope ends, whatever the assertions found, so
    // later tests can reach the hub again.
    struct Offline {
        Offline() { dorive::ModelHub::setOfflineMode(true); }
        ~Offline() { dorive::ModelHub::setOfflineMode(false); }
    } offline;

    Fractions prepared;
    transcriber.prepare(SpeechEngine::cohere(), prepared.callback());
    EXPECT_TRUE(transcriber.isLoaded(SpeechEngine::cohere()));
    EXPECT_TRUE(server.requests().empty());
    // Loading from disk reports a single 1.0 and makes no request.
    EXPECT_EQ(prepared.values, std::vector<double>{1.0});
    EXPECT_EQ(transcriber.transcribe(served::cohere().recording, std::nullopt).text, "Hello world");
    // An installed prefetch asks nothing either.
    transcriber.prefetch(SpeechEngine::cohere(), {});
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(EngineBranchesTest, ACancelledDownloadFetchesNothing) {
    // The stop is requested before either call. Both calls must throw CancellationError before any
    // file is requested, leaving nothing installed or loaded.
    std::stop_source cancelled;
    cancelled.request_stop();
    for (const auto& served : served::all()) {
        SCOPED_TRACE(served.name);
        serve(served);
        server.clearRequests();
        EXPECT_THROW(transcriber.prefetch(served.engine, {}, cancelled.get_token()), platform::CancellationError);
        EXPECT_THROW(transcriber.prepare(served.engine, {}, cancelled.get_token()), platform::CancellationError);
        EXPECT_EQ(fileRequests(), 0u);
        EXPECT_FALSE(installed(served));
        EXPECT_FALSE(transcriber.isLoaded(served.engine));
    }
}

TEST_F(EngineBranchesTest, PrefetchLoadsOnceOnlyWhereTheEngineCompilesOnFirstLoad) {
    // Every model of every repository unreadable: downloading still succeeds, loading cannot.
    for (const auto& served : served::all()) serve(served);
    // Every engine is served first, then each model.onnx under the served folder is replaced with
    // text. Downloads then succeed, but any load fails.
    for (const auto& item : fs::recursive_directory_iterator(home / "served")) {
        if (item.path().filename() == "model.onnx") std::ofstream(item.path(), std::ios::binary) << "not a model";
    }
    for (const auto& served : served::all()) {
        SCOPED_TRACE(served.name);
        // Only engines marked loadsOnPrefetch load during prefetch, so only they fail here. Their
        // error must be the engine's own, which is why a QuendelError is caught first and counted
        // as a failure. Either way, nothing stays loaded.
        bool failed = true;
        try {
            transcriber.prefetch(served.engine, {});
            failed = false;
        } catch (const QuendelError&) {
            ADD_FAILURE() << "the engine's error was replaced";
        } catch (const std::exception&) {
        }
        EXPECT_EQ(failed, served.loadsOnPrefetch);
        EXPECT_FALSE(transcriber.isLoaded(served.engine));
    }
}

TEST_F(EngineBranchesTest, LanguagesReachTheEnginesThatTakeThem) {
    testing::LogCapture log;
    struct Case {
        ServedEngine served;
        std::optional<std::string> language;
        std::string text;
    };
    // Cases are grouped by engine, so each engine is served and prepared once and the following
    // cases reuse it.
    const std::vector<Case> cases{
        // Canary: no language and a language without a tag keep the English prompt.
        {served::canary(), std::nullopt, "hello world"},
        {served::canary(), "ru", "privet world"},
        {served::canary(), "pl", "hello world"},
        // Cohere: languages it does not speak, or none, fall back to English.
        {served::cohere(), "pl", "Witaj world"},
        {served::cohere(), "ru", "Hello world"},
        {served::cohere(), std::nullopt, "Hello world"},
        {served::nemotronMultilingual(), "ru", "da net"},
        {served::nemotronMultilingual(), std::nullopt, "Privet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.served.name + " " + c.language.value_or("none"));
        if (!transcriber.isLoaded(c.served.engine)) {
            serve(c.served);
            transcriber.prepare(c.served.engine, {});
        }
        EXPECT_EQ(transcriber.transcribe(c.served.recording, c.language).text, c.text);
    }
    // Only the missing pl tag is logged as an error. ru has its tag, so no error line mentions it.
    EXPECT_TRUE(log.contains(platform::LogLevel::error, "Canary: нет языкового токена <|pl|>, остаюсь на английском"));
    EXPECT_FALSE(log.contains(platform::LogLevel::error, "<|ru|>"));
}

TEST_F(EngineBranchesTest, ATranscriptionDuringAPreparationFindsNothingLoaded) {
    serve(served::cohere());
    transcriber.prepare(SpeechEngine::cohere(), {});

    // The SenseVoice listing waits until released, then fails.
    std::promise<void> listed, release;
    auto released = release.get_future().share();
    // The handler signals that the listing was reached, then blocks until released and answers
    // 500. This keeps the SenseVoice prepare stuck mid-download on its own thread.
    server.on("GET", "/api/models/Vornhall/sensevoice-small-coreml/tree/main", [&](const auto&) {
        listed.set_value();
        released.wait();
        return HttpResponse::status(500);
    });
    auto preparing = std::async(std::launch::async, [&] { transcriber.prepare(SpeechEngine::senseVoice(), {}); });
    // Waits until the prepare is inside the download, so the transcription below runs during it.
    listed.get_future().wait();
    try {
        // By now cohere is no longer loaded, and the transcriber answers with its not-loaded
        // error. Preparing a new engine therefore drops the old one before the new files arrive.
        transcriber.transcribe(served::cohere().recording, std::nullopt);
        ADD_FAILURE() << "transcribed while preparing";
    } catch (const QuendelError& error) {
        EXPECT_EQ(std::string(error.what()), L(Phrase::errorModelNotLoaded));
    }
    EXPECT_FALSE(transcriber.isLoaded(SpeechEngine::cohere()));
    // Unblocks the listing, which now fails.
    release.set_value();

    // The hub's failure passes through unchanged and leaves nothing loaded.
    try {
        // The hub's error must come out of get() as thrown, not wrapped in a QuendelError.
        // Afterwards SenseVoice is not loaded, and transcribing throws.
        preparing.get();
        ADD_FAILURE() << "a failed listing prepared the engine";
    } catch (const QuendelError&) {
        ADD_FAILURE() << "the download's error was replaced";
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(transcriber.isLoaded(SpeechEngine::senseVoice()));
    EXPECT_THROW(transcriber.transcribe(served::senseVoice().recording, std::nullopt), QuendelError);
}

TEST_F(EngineBranchesTest, AnEngineErrorPassesThroughAndTheEngineStaysLoaded) {
    serve(served::cohere());
    transcriber.prepare(SpeechEngine::cohere(), {});
    // Too short for one Cohere frame: the engine's own error, not the transcriber's.
    EXPECT_THROW(transcriber.transcribe(std::vector<float>(100, 0.1f), std::nullopt), dorive::CohereAsrError);
    // The engine's own failure does not unload it, and the next full recording transcribes
    // normally.
    EXPECT_TRUE(transcriber.isLoaded(SpeechEngine::cohere()));
    EXPECT_EQ(transcriber.transcribe(served::cohere().recording, std::nullopt).text, "Hello world");
    // No samples: nothing to recognise, whatever is loaded.
    EXPECT_EQ(transcriber.transcribe({}, std::nullopt).text, "");
}

}  // namespace
}  // namespace quendel
