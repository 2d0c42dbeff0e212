// The Whisper engine over scripted bundles from a local hub: download (the package's hub client and the
// application's downloader), load, transcription into timed words, the decoder without alignment heads, and
// the transcriber's Whisper branch with its background unload.

#include "Quendel/Core/Transcription/Whisper/WhisperEngine.hpp"

#include "Quendel/Core/Support/QuendelError.hpp"
#include "Quendel/Core/Support/Support.hpp"
#include "Quendel/Core/Transcription/ModelOption.hpp"
#include "Quendel/Core/Transcription/Transcriber.hpp"
#include "Quendel/Localization/Localization.hpp"

#include "DadodizUroz/Logging.hpp"
#include "Dozoduz/Core/Dozoduz.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Concurrency/CancellationError.hpp"

#include "Quendel/Core/Support/TestEnvironment.hpp"
#include "Quendel/Core/Transcription/TinyWhisperHub.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace quendel {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::TinyWhisperHub;

TEST(WhisperEngineOptions, TheLanguageReachesOnlyMultilingualVariants) {
    struct Case {
        WhisperVariant variant;
        std::optional<std::string> asked;
        std::optional<std::string> language;
        bool detect;
    };
    const std::vector<Case> cases{
        {WhisperVariant::tinyEnglish, "ru", std::nullopt, false},
        {WhisperVariant::mediumEnglish, std::nullopt, std::nullopt, false},
        {WhisperVariant::tiny, std::nullopt, std::nullopt, true},
        {WhisperVariant::largeV3Turbo, "ru", "ru", false},
        {WhisperVariant::russianPodlodka, "en", "en", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(caseName(c.variant)) + " " + c.asked.value_or("none"));
        const auto options = WhisperEngine::decodingOptions(c.variant, c.asked);
        EXPECT_EQ(options.language, c.language);
        EXPECT_EQ(options.detectLanguage, c.detect);
        // Words need word timestamps; segment texts keep their special tokens.
        EXPECT_TRUE(options.wordTimestamps);
        EXPECT_FALSE(options.skipSpecialTokens);
        EXPECT_TRUE(options.usePrefillPrompt);
        EXPECT_EQ(options.concurrentWorkerCount, 16);
        EXPECT_TRUE(options.suppressTokens.empty());
        EXPECT_EQ(options.chunkingStrategy, std::nullopt);
    }
}

TEST(WhisperEngineWords, SegmentsBecomeWords) {
    using dozoduz::TranscriptionSegment;
    using dozoduz::WordTiming;
    const auto segment = [](std::string text, float start, float end, std::optional<std::vector<WordTiming>> words) {
        TranscriptionSegment s;
        s.text = std::move(text);
        s.start = start;
        s.end = end;
        s.words = std::move(words);
        return s;
    };
    const std::vector<TranscriptionSegment> segments{
        // Timed words, trimmed; blank ones skipped.
        segment(" Hello there", 0, 2, std::vector<WordTiming>{{" Hello", {}, 0.0f, 0.5f, 1}, {" \n", {}, 0.5f, 0.6f, 1},
                                                               {" there\n", {}, 0.625f, 1.25f, 1}}),
        // No timings: the whole segment, without its special-token markup.
        segment("<|startoftranscript|><|en|><|transcribe|><|2.00|> Good day<|4.00|>", 2, 4, std::nullopt),
        // An empty timing list counts as none; markup alone or white space alone gives nothing.
        segment("<|4.00|><|endoftext|>", 4, 5, std::vector<WordTiming>{}),
        segment(" \t\n", 5, 6, std::nullopt),
        // An unclosed "<|" is ordinary text.
        segment("<|6.00|> a <| b", 6, 7, std::nullopt),
    };
    EXPECT_EQ(WhisperEngine::words(segments),
              (std::vector<TimedWord>{{"Hello", 0.0, 0.5}, {"there", 0.625, 1.25}, {"Good day", 2.0, 4.0}, {"a <| b", 6.0, 7.0}}));
}

// Holds the threads that enter it until it opens; it opens at the latest when it goes, once they have left.
class Gate {
public:
    ~Gate() {
        open();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return inside_ == 0; });
    }
    void enter() {
        std::unique_lock lock(mutex_);
        ++entered_;
        ++inside_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        --inside_;
        changed_.notify_all();
    }
    bool waitForEntry() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return entered_ > 0; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    int inside_ = 0;
    bool open_ = false;
};

// Holds in the gate whichever thread writes a message containing `text` to the Whisper package's log.
class HeldWhisperLog {
public:
    HeldWhisperLog(Gate& gate, std::string text) {
        dadodizuroz::Logging::updateLogLevel(dadodizuroz::Logging::LogLevel::debug);
        dadodizuroz::Logging::updateCallback([&gate, text = std::move(text)](const std::string& message) {
            if (message.find(text) != std::string::npos) gate.enter();
        });
    }
    ~HeldWhisperLog() {
        dadodizuroz::Logging::updateCallback(nullptr);
        dadodizuroz::Logging::updateLogLevel(dadodizuroz::Logging::LogLevel::none);
    }
    HeldWhisperLog(const HeldWhisperLog&) = delete;
    HeldWhisperLog& operator=(const HeldWhisperLog&) = delete;
};

// A support folder of its own and the tiny repositories on a local hub.
class WhisperEngineTest : public ::testing::Test {
protected:
    explicit WhisperEngineTest(bool alignmentHeads = true) : hub(home / "served", alignmentHeads) {}
    void SetUp() override { Localization::shared().setLanguage(AppLanguage::english); }
    void TearDown() override { Localization::shared().setLanguage(AppLanguage::russian); }

    static fs::path tokenizers() { return WhisperModels::downloadBase() / "models" / "openai"; }

    testsupport::TemporaryFolder home;
    ScopedEnvironment dataHome{"XDG_DATA_HOME", (home / "data").string()};
    TinyWhisperHub hub;
};

TEST_F(WhisperEngineTest, DownloadsLoadsAndTranscribesIntoTimedWords) {
    testing::LogCapture log;
    std::vector<double> fractions;
    const auto engine = WhisperEngine::load(WhisperVariant::tiny, [&](double fraction) { fractions.push_back(fraction); });
    EXPECT_EQ(WhisperModels::cacheDirectory(WhisperVariant::tiny),
              quendelSupport() / "dozoduz" / "models" / "vaderudizu" / "dozoduz-coreml" / "openai_whisper-tiny");
    EXPECT_EQ(quendelSupport().string().rfind((home / "data").string(), 0), 0u);
    EXPECT_TRUE(WhisperModels::isInstalled(WhisperVariant::tiny));
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    // The tokenizer was fetched into the shared folder; no other variant came along.
    EXPECT_TRUE(fs::exists(tokenizers() / "whisper-tiny" / "tokenizer.json"));
    EXPECT_FALSE(fs::exists(WhisperModels::cacheDirectory(WhisperVariant::tinyEnglish)));
    EXPECT_FALSE(log.contains(platform::LogLevel::error, "alignment heads"));

    for (const auto& language : {std::optional<std::string>("ru"), std::optional<std::string>()}) {
        const auto result = engine->transcribe(TinyWhisperHub::recording(), language);
        EXPECT_EQ(result.text, "Hello world");
        ASSERT_EQ(result.words.size(), 2u);
        EXPECT_EQ(result.words[0].text, "Hello");
        EXPECT_EQ(result.words[1].text, "world");
        EXPECT_LT(result.words[0].end, 1.0);  // a pause between the words
        EXPECT_GE(result.words[1].start, 1.0);
        EXPECT_LE(result.words[1].end, 2.0);
    }
}

TEST_F(WhisperEngineTest, AnInstalledVariantDownloadsNothingAndTheRussianOneUsesTheApplicationsDownloader) {
    WhisperEngine::download(WhisperVariant::largeV3Turbo, {});
    WhisperEngine::download(WhisperVariant::russianPodlodka, {});
    EXPECT_EQ(WhisperModels::cacheDirectory(WhisperVariant::russianPodlodka),
              WhisperModels::downloadBase() / "models" / "drevmo" / "whisper-podlodka-turbo-coreml" / "whisper-podlodka-turbo");
    EXPECT_TRUE(WhisperModels::isInstalled(WhisperVariant::russianPodlodka));
    // The application's downloader lists recursively; the package's hub client asks for its own listing.
    EXPECT_EQ(hub.server.requests("GET", std::string("/api/models/") + TinyWhisperHub::russianRepo + "/tree/main").size(), 1u);
    EXPECT_GT(hub.requestsUnder(std::string("/") + TinyWhisperHub::mainRepo + "/resolve/"), 0u);

    hub.server.clearRequests();
    for (const auto variant : {WhisperVariant::largeV3Turbo, WhisperVariant::russianPodlodka}) {
        std::vector<double> fractions;
        EXPECT_EQ(WhisperEngine::download(variant, [&](double fraction) { fractions.push_back(fraction); }),
                  WhisperModels::cacheDirectory(variant));
        EXPECT_EQ(fractions, std::vector<double>{1.0});
    }
    EXPECT_TRUE(hub.server.requests().empty());

    // A folder without "config.json" is fetched again.
    fs::remove(WhisperModels::cacheDirectory(WhisperVariant::largeV3Turbo) / "config.json");
    EXPECT_FALSE(WhisperModels::isInstalled(WhisperVariant::largeV3Turbo));
    WhisperEngine::download(WhisperVariant::largeV3Turbo, {});
    EXPECT_TRUE(WhisperModels::isInstalled(WhisperVariant::largeV3Turbo));
    EXPECT_GT(hub.fileRequests(), 0u);
}

TEST_F(WhisperEngineTest, ACancelledDownloadFetchesNothing) {
    std::stop_source cancelled;
    cancelled.request_stop();
    for (const auto variant : {WhisperVariant::tiny, WhisperVariant::russianPodlodka}) {
        SCOPED_TRACE(std::string(caseName(variant)));
        EXPECT_THROW(WhisperEngine::download(variant, {}, cancelled.get_token()), platform::CancellationError);
        EXPECT_FALSE(WhisperModels::isInstalled(variant));
    }
    EXPECT_EQ(hub.fileRequests(), 0u);
}

TEST_F(WhisperEngineTest, FailuresPassUnchangedAndLeaveNothingLoaded) {
    Transcriber transcriber;
    // The package finds no folder for the variant in the repository.
    fs::remove_all(hub.root / "main" / "openai_whisper-base");
    try {
        transcriber.prepare(SpeechEngine::whisper(WhisperVariant::base), {});
        ADD_FAILURE() << "prepared a variant the hub does not have";
    } catch (const dozoduz::WhisperError& error) {
        EXPECT_EQ(error.kind(), dozoduz::WhisperError::Kind::modelsUnavailable);
    }
    EXPECT_FALSE(transcriber.isLoaded(SpeechEngine::whisper(WhisperVariant::base)));
    EXPECT_THROW(transcriber.transcribe(TinyWhisperHub::recording(), std::nullopt), QuendelError);

    // A folder whose decoder is broken: the pipeline's error, no retry and nothing deleted.
    WhisperEngine::download(WhisperVariant::small, {});
    const auto decoder = WhisperModels::cacheDirectory(WhisperVariant::small) / "TextDecoder.mlmodelc";
    fs::remove_all(decoder);
    fs::create_directories(decoder);
    EXPECT_ANY_THROW(transcriber.prepare(SpeechEngine::whisper(WhisperVariant::small), {}));
    EXPECT_FALSE(transcriber.isLoaded(SpeechEngine::whisper(WhisperVariant::small)));
    EXPECT_TRUE(WhisperModels::isInstalled(WhisperVariant::small));

    // A transcription that fails throws the pipeline's error, and the engine works again afterwards: here the
    // pipeline, its models released, cannot load them again from a folder that has gone.
    const auto engine = WhisperEngine::load(WhisperVariant::tiny, {});
    engine->unloadModels();
    const auto folder = WhisperModels::cacheDirectory(WhisperVariant::tiny);
    fs::rename(folder, home / "away");
    EXPECT_ANY_THROW(engine->transcribe(TinyWhisperHub::recording(), std::nullopt));
    fs::rename(home / "away", folder);
    EXPECT_EQ(engine->transcribe(TinyWhisperHub::recording(), std::nullopt).text, "Hello world");
}

TEST_F(WhisperEngineTest, PrefetchThenPrepareLoadsOnceWithoutRefetching) {
    Transcriber transcriber;
    const auto tinyEnglish = SpeechEngine::whisper(WhisperVariant::tinyEnglish);
    std::vector<double> fractions;
    transcriber.prefetch(tinyEnglish, [&](double fraction) { fractions.push_back(fraction); });
    EXPECT_FALSE(transcriber.isLoaded(tinyEnglish));
    EXPECT_TRUE(WhisperModels::isInstalled(WhisperVariant::tinyEnglish));
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);

    fractions.clear();
    transcriber.prepare(tinyEnglish, [&](double fraction) { fractions.push_back(fraction); });
    EXPECT_TRUE(transcriber.isLoaded(tinyEnglish));
    EXPECT_EQ(fractions, std::vector<double>{1.0});  // installed: nothing fetched but the tokenizer
    EXPECT_TRUE(fs::exists(tokenizers() / "whisper-tiny.en" / "tokenizer.json"));

    hub.server.clearRequests();
    fractions.clear();
    transcriber.prepare(tinyEnglish, [&](double fraction) { fractions.push_back(fraction); });
    EXPECT_TRUE(fractions.empty());
    EXPECT_TRUE(hub.server.requests().empty());

    // An English-only model with Russian asked for still transcribes in English.
    const auto result = transcriber.transcribe(TinyWhisperHub::recording(), "ru");
    EXPECT_EQ(result.text, "Hello world");
    EXPECT_EQ(result.words.size(), 2u);
    EXPECT_TRUE(transcriber.transcribe({}, "en").text.empty());
}

TEST_F(WhisperEngineTest, TheSpokenLanguageReachesMultilingualModelsOnly) {
    // The bundles echo the language of their prompt in the text.
    struct Case {
        WhisperVariant variant;
        std::optional<std::string> language;
        std::string text;
    };
    const std::vector<Case> cases{
        {WhisperVariant::tiny, "ru", "Russian speech"},
        {WhisperVariant::tiny, std::nullopt, "German speech"},  // detected
        {WhisperVariant::tiny, "en", "Hello world"},
        {WhisperVariant::tinyEnglish, "ru", "Hello world"},
        {WhisperVariant::tinyEnglish, std::nullopt, "Hello world"},
    };
    Transcriber transcriber;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(caseName(c.variant)) + " " + c.language.value_or("none"));
        transcriber.prepare(SpeechEngine::whisper(c.variant), {});
        const auto result = transcriber.transcribe(TinyWhisperHub::recording(TinyWhisperHub::languageTag), c.language);
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.words.size(), 2u);
    }
}

TEST_F(WhisperEngineTest, ATranscriptionDuringAPreparationFindsNoEngine) {
    Transcriber transcriber;
    const auto tiny = SpeechEngine::whisper(WhisperVariant::tiny);
    transcriber.prepare(SpeechEngine::whisper(WhisperVariant::base), {});

    // The preparation waits in its progress report, with the transcriber's lock released.
    Gate gate;
    std::jthread preparation([&] { transcriber.prepare(tiny, [&](double) { gate.enter(); }); });
    ASSERT_TRUE(gate.waitForEntry());
    EXPECT_FALSE(transcriber.isLoaded(SpeechEngine::whisper(WhisperVariant::base)));
    EXPECT_FALSE(transcriber.isLoaded(tiny));
    try {
        transcriber.transcribe(TinyWhisperHub::recording(), std::nullopt);
        ADD_FAILURE() << "transcribed during a preparation";
    } catch (const QuendelError& error) {
        EXPECT_EQ(error.message(), "The model is not loaded");
    }
    gate.open();
    preparation.join();
    EXPECT_TRUE(transcriber.isLoaded(tiny));
    EXPECT_EQ(transcriber.transcribe(TinyWhisperHub::recording(), std::nullopt).text, "Hello world");
}

TEST_F(WhisperEngineTest, TheBackgroundUnloadDoesNotHoldUpTheNextPrepare) {
    Transcriber transcriber;
    transcriber.prepare(SpeechEngine::whisper(WhisperVariant::tiny), {});

    // The pipeline's unload reports its end to the package's log; holding that report holds the unload.
    std::future<void> unload;  // outlives the gate, which lets a held unload go when the test ends
    Gate gate;
    const HeldWhisperLog held(gate, "Unloaded all models");

    // unload() returns while the pipeline is still unloading.
    unload = std::async(std::launch::async, [&] { transcriber.unload(); });
    ASSERT_EQ(unload.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_TRUE(gate.waitForEntry());
    // The first pipeline is still unloading while another variant is prepared and transcribes.
    transcriber.prepare(SpeechEngine::whisper(WhisperVariant::base), {});
    EXPECT_TRUE(transcriber.isLoaded(SpeechEngine::whisper(WhisperVariant::base)));
    EXPECT_EQ(transcriber.transcribe(TinyWhisperHub::recording(), "en").text, "Hello world");
}

TEST_F(WhisperEngineTest, ARunningTranscriptionKeepsItsModelsThroughTheBackgroundUnload) {
    auto engine = WhisperEngine::load(WhisperVariant::tiny, {});
    const std::weak_ptr<WhisperEngine> watched = engine;
    const auto pipeline = engine->pipeline();

    // The transcription waits once it decodes: past the pipeline's check that its models are loaded.
    std::future<std::string> transcription;  // outlives the gate, which lets a held transcription go
    Gate gate;
    const HeldWhisperLog held(gate, "Running main loop");
    transcription = std::async(std::launch::async, [running = engine]() mutable {
        const auto engine = std::move(running);
        return engine->transcribe(TinyWhisperHub::recording(), "en").text;
    });
    ASSERT_TRUE(gate.waitForEntry());

    // The transcriber lets go of the engine; the background task is done once its share is gone.
    Transcriber::releaseInBackground(std::move(engine));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (watched.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(watched.use_count(), 1);
    EXPECT_EQ(pipeline->modelState(), dozoduz::ModelState::loaded);

    gate.open();
    EXPECT_EQ(transcription.get(), "Hello world");
    // The transcription held the last share: its end released the models.
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(pipeline->modelState(), dozoduz::ModelState::unloaded);
}

TEST_F(WhisperEngineTest, TokenizersGoWithTheLastVariant) {
    Transcriber transcriber;
    transcriber.prepare(SpeechEngine::whisper(WhisperVariant::tiny), {});
    transcriber.prefetch(SpeechEngine::whisper(WhisperVariant::smallEnglish), {});
    transcriber.unload();
    ASSERT_TRUE(fs::exists(tokenizers() / "whisper-tiny"));

    const auto option = [](WhisperVariant variant) {
        for (const auto& entry : ModelOption::all()) {
            if (entry.engine == SpeechEngine::whisper(variant)) return entry;
        }
        throw std::out_of_range("no catalogue entry");
    };
    option(WhisperVariant::tiny).removeFromDisk();
    EXPECT_FALSE(WhisperModels::isInstalled(WhisperVariant::tiny));
    EXPECT_TRUE(fs::exists(tokenizers() / "whisper-tiny"));  // small.en is still installed
    option(WhisperVariant::smallEnglish).removeFromDisk();
    EXPECT_FALSE(fs::exists(tokenizers()));
    EXPECT_TRUE(fs::exists(WhisperModels::downloadBase() / "models"));
}

class WhisperWithoutAlignmentHeadsTest : public WhisperEngineTest {
protected:
    WhisperWithoutAlignmentHeadsTest() : WhisperEngineTest(false) {}
};

TEST_F(WhisperWithoutAlignmentHeadsTest, SegmentsBecomeCleanWordsAndTheLoadIsLogged) {
    testing::LogCapture log;
    const auto engine = WhisperEngine::load(WhisperVariant::largeV3, {});
    EXPECT_TRUE(log.contains(platform::LogLevel::error,
                             "Whisper openai_whisper-large-v3: декодер без alignment heads, тайминги будут посегментные"));
    const auto result = engine->transcribe(TinyWhisperHub::recording(), std::nullopt);
    EXPECT_EQ(result.text, "Hello world");
    EXPECT_EQ(result.words, (std::vector<TimedWord>{{"Hello", 0.0, 1.0}, {"world", 1.0, 2.0}}));
}

}  // namespace
}  // namespace quendel
