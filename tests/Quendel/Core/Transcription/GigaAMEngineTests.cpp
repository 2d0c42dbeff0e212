/*
 * Checks GigaAMEngine::load and the Transcriber against a local hub serving a tiny GigaAM
 * repository: downloading with retries, compiling the package, transcribing with word timings, and
 * reloading from the compiled copy. Further tests cover piecing long audio, half-precision logits,
 * a bad vocabulary that forces a second download, a model whose inputs break the contract, and how
 * prepare, prefetch and unload change what is loaded. Each test gets its own data home through
 * XDG_DATA_HOME and English localization, while the log lines it checks stay Russian. Retry waits
 * are skipped only where a test calls skipRetryWaits.
 */
#include "Quendel/Core/Transcription/GigaAM/GigaAMEngine.hpp"

#include "Platform/Concurrency/CancellationError.hpp"
#include "Quendel/Core/Support/QuendelError.hpp"
#include "Quendel/Core/Transcription/HuggingFace.hpp"
#include "Quendel/Core/Transcription/ModelOption.hpp"
#include "Quendel/Core/Transcription/Transcriber.hpp"
#include "Quendel/Localization/Localization.hpp"

#include "Quendel/Core/Support/TestEnvironment.hpp"
#include "Quendel/Core/Transcription/TinyGigaAMHub.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quendel {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::TinyGigaAM;
using testing::TinyGigaAMHub;
using testsupport::HttpResponse;

constexpr const char* gigaAMRepo = TinyGigaAMHub::repo;
const GigaAMVariant variant = GigaAMVariant::v3EndToEndCTC;
// The one engine every Transcriber test prepares, prefetches and checks as loaded.
const SpeechEngine gigaAM = SpeechEngine::gigaAM(variant);

std::vector<float> greeting() { return TinyGigaAM::greeting(); }

// A hub on 127.0.0.1 serving the tiny GigaAM repository, with a support folder of its own.
class GigaAMEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        Localization::shared().setLanguage(AppLanguage::english);
    }
    // The ticker is stopped and joined before the clock is detached, so it never advances a clock
    // the downloader no longer uses.
    void TearDown() override {
        ticking = false;
        if (ticker.joinable()) ticker.join();
        HuggingFace::setClock(nullptr);
        // Restores Russian for later tests.
        Localization::shared().setLanguage(AppLanguage::russian);
    }

    // Retry waits pass at once: a fake clock moved on whenever the downloader sleeps.
    void skipRetryWaits() {
        HuggingFace::setClock(clock);
        // Polls every millisecond and moves the clock 10 s while anyone sleeps on it, so a retry
        // wait of any length ends after a few polls.
        ticker = std::thread([this] {
            while (ticking) {
                if (clock->sleeperCount() > 0) clock->advance(std::chrono::seconds(10));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

    std::string resolvePath(const std::string& path) const { return hub.resolvePath(path); }
    std::size_t listings() const { return hub.listings(); }
    fs::path folder() const { return GigaAMFiles::cacheDirectory(variant); }

    testsupport::TemporaryFolder home;
    // Members start in declaration order, so the data home exists before the hub, and served and
    // server bind to a hub that is already built.
    ScopedEnvironment dataHome{"XDG_DATA_HOME", (home / "data").string()};
    TinyGigaAMHub hub{home / "served"};
    fs::path& served = hub.served;
    testsupport::HttpTestServer& server = hub.server;
    // Made for every test but handed to HuggingFace only by skipRetryWaits; otherwise the real
    // clock runs.
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    // Starts true so the ticker loops from its first pass; TearDown joins only if skipRetryWaits
    // started it.
    std::atomic<bool> ticking{true};
    std::thread ticker;
};

TEST_F(GigaAMEngineTest, DownloadsCompilesOpensAndTranscribes) {
    testing::LogCapture log;
    skipRetryWaits();
    // The weights answer 429 and then 500 before the hub's normal reply, so three requests are
    // expected below.
    server.enqueue("GET", resolvePath("gigaam_v3_e2e.mlpackage/Data/com.apple.CoreML/weights/weight.bin"),
                   {HttpResponse::status(429), HttpResponse::status(500)});
    // A 3000-byte body cut off after 100 bytes fails once, and the second request gets the full
    // file.
    server.enqueue("GET", resolvePath("gigaam-vocab.txt"),
                   {HttpResponse::bytes(std::string(3000, 'v')).droppingAfter(100)});

    std::vector<double> progress;
    const auto engine = GigaAMEngine::load(variant, [&](double fraction) { progress.push_back(fraction); });
    EXPECT_EQ(server.requests("GET", resolvePath("gigaam_v3_e2e.mlpackage/Data/com.apple.CoreML/weights/weight.bin"))
                  .size(),
              3u);
    EXPECT_EQ(server.requests("GET", resolvePath("gigaam-vocab.txt")).size(), 2u);
    ASSERT_FALSE(progress.empty());
    // The last report is exactly 1.0 and no report goes backwards across the retries.
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    // Compiled once, the package gone, and still installed.
    EXPECT_TRUE(fs::exists(folder() / "gigaam_v3_e2e.mlmodelc"));
    // Once compiled to .mlmodelc, the source package is deleted and the engine still counts as
    // installed.
    EXPECT_FALSE(fs::exists(folder() / "gigaam_v3_e2e.mlpackage"));
    EXPECT_TRUE(fs::exists(folder() / "README.md"));
    EXPECT_TRUE(ModelOption::option("gigaAM").isInstalled());
    EXPECT_TRUE(log.contains(platform::LogLevel::info, "GigaAM: компилирую модель"));
    EXPECT_TRUE(log.contains(platform::LogLevel::info, "GigaAM: исходный пакет удалён, освобождено около 440 МБ"));

    const auto result = engine->transcribe(greeting(), std::string("ru"));
    EXPECT_EQ(result.text, "Привет, мир!");
    ASSERT_EQ(result.words.size(), 2u);
    EXPECT_EQ(result.words[0].text, "Привет,");
    EXPECT_NEAR(result.words[0].start, 0.2, 1e-9);
    EXPECT_NEAR(result.words[0].end, 0.4, 1e-9);
    EXPECT_EQ(result.words[1].text, "мир!");
    EXPECT_NEAR(result.words[1].start, 0.92, 1e-9);
    // The last word ends where it starts, at 0.92 s.
    EXPECT_NEAR(result.words[1].end, 0.92, 1e-9);

    // Opening again uses the compiled model without downloading or compiling.
    const auto listed = listings();
    const auto again = GigaAMEngine::load(variant, {});
    // An unchanged listing count shows that no download started.
    EXPECT_EQ(listings(), listed);
    EXPECT_EQ(again->transcribe(greeting(), std::nullopt).text, "Привет, мир!");
}

TEST_F(GigaAMEngineTest, LongRecordingsArePiecedAndOtherLanguagesAreOnlyLogged) {
    testing::LogCapture log;
    const auto engine = GigaAMEngine::load(variant, {});
    // 60 s, silent but for "да" at 50.1 s, in the third piece (which starts at 46.1 s); a tone class 0
    // ("<unk>") at 1 s says nothing.
    auto samples = TinyGigaAM::speak({{-1, 1.0}, {5, 0.4}}, 960000);
    const auto word = TinyGigaAM::speak({{6, 0.2}});
    // At 16000 samples per second (960000 samples over 60 s), offset 801600 is 50.1 s, and the
    // word's start is reported in whole-recording time, not piece time.
    std::copy(word.begin(), word.end(), samples.begin() + 801600);
    const auto result = engine->transcribe(samples, std::string("en"));
    EXPECT_EQ(result.text, "да");
    ASSERT_EQ(result.words.size(), 1u);
    EXPECT_NEAR(result.words[0].start, 50.1, 1e-9);
    // A language other than Russian is only logged as an error; decoding still runs.
    EXPECT_TRUE(log.contains(platform::LogLevel::error, "GigaAM знает только русский, а язык выбран en"));

    EXPECT_EQ(engine->transcribe(std::vector<float>{}, std::nullopt), RecognizedText{});
    // Under 320 samples the result is empty even for nonzero audio; 320 samples of silence also
    // give nothing.
    EXPECT_EQ(engine->transcribe(std::vector<float>(319, 0.5f), std::nullopt), RecognizedText{});
    EXPECT_EQ(engine->transcribe(std::vector<float>(320, 0.0f), std::nullopt), RecognizedText{});
}

TEST_F(GigaAMEngineTest, HalfPrecisionLogitsDecodeTheSame) {
    fs::remove_all(served);
    // Rewrites the served repository so the model gives its logits in half precision.
    TinyGigaAM::writeRepository(served, {.halfLogits = true});
    const auto engine = GigaAMEngine::load(variant, {});
    EXPECT_EQ(engine->transcribe(greeting(), std::nullopt).text, "Привет, мир!");
}

TEST_F(GigaAMEngineTest, AModelThatWillNotOpenIsDownloadedOnceMore) {
    testing::LogCapture log;
    // The first copy's vocabulary is one line too long; the hub's second answer is right.
    std::string badVocabulary;
    for (const auto& line : TinyGigaAM::vocabularyLines()) badVocabulary += line + "\n";
    // Only the first vocabulary request gets the 257-line copy; later ones fall back to the hub's
    // 256-line file.
    server.enqueue("GET", resolvePath("gigaam-vocab.txt"), {HttpResponse::bytes(badVocabulary + "extra\n")});
    const auto engine = GigaAMEngine::load(variant, {});
    // Two listings: the first download and the one made after the model failed to open.
    EXPECT_EQ(listings(), 2u);
    EXPECT_TRUE(log.contains(platform::LogLevel::error,
                             "GigaAM: модель не открылась (GigaAM: the vocabulary has 257 lines instead of 256), "
                             "скачиваю заново"));
    EXPECT_EQ(engine->transcribe(greeting(), std::nullopt).text, "Привет, мир!");
}

TEST_F(GigaAMEngineTest, AModelOutsideTheContractFailsAfterTheSecondTry) {
    fs::remove_all(served);
    // A repository whose features have rank two fails on both tries, so the failure comes out of
    // load.
    TinyGigaAM::writeRepository(served, {.rankTwoFeatures = true});
    try {
        GigaAMEngine::load(variant, {});
        FAIL() << "opened";
    } catch (const GigaAMEngine::Failure& failure) {
        EXPECT_EQ(failure.localizedDescription(), "GigaAM: the model returns something other than expected (inputs)");
    }
    // Exactly two listings: one retry after the model fails to open, then it gives up.
    EXPECT_EQ(listings(), 2u);
}

TEST_F(GigaAMEngineTest, TranscriberPreparesPrefetchesAndUnloads) {
    Transcriber transcriber;
    // Nothing prepared: empty samples still give an empty result, anything else the not-loaded error.
    EXPECT_EQ(transcriber.transcribe({}, std::nullopt), RecognizedText{});
    try {
        transcriber.transcribe(greeting(), std::nullopt);
        FAIL();
    } catch (const QuendelError& error) {
        EXPECT_EQ(error.kind(), QuendelError::Kind::model);
        EXPECT_EQ(error.localizedDescription(), "The model is not loaded");
    }

    // Prefetch only downloads.
    std::vector<double> progress;
    transcriber.prefetch(gigaAM, [&](double fraction) { progress.push_back(fraction); });
    // Prefetch leaves the package on disk, uncompiled and not loaded.
    EXPECT_TRUE(GigaAMFiles::hasPackage(variant));
    EXPECT_FALSE(transcriber.isLoaded(gigaAM));
    EXPECT_EQ(progress.back(), 1.0);

    testing::LogCapture log;
    transcriber.prepare(gigaAM, {});
    EXPECT_TRUE(transcriber.isLoaded(gigaAM));
    EXPECT_TRUE(log.contains(platform::LogLevel::info, "Загружаю движок gigaAM(v3EndToEndCTC)"));
    EXPECT_TRUE(log.contains(platform::LogLevel::info, "Модель готова"));
    // Preparing after the prefetch reuses the downloaded package without listing the hub again.
    EXPECT_EQ(listings(), 1u);

    // Preparing the loaded engine again reports nothing and loads nothing.
    progress.clear();
    transcriber.prepare(gigaAM, [&](double fraction) { progress.push_back(fraction); });
    EXPECT_TRUE(progress.empty());

    // A prefetch while loaded leaves it loaded (the model is installed: progress 1 at once).
    transcriber.prefetch(gigaAM, [&](double fraction) { progress.push_back(fraction); });
    // With the model installed, prefetch reports 1.0 once and leaves the loaded engine alone.
    EXPECT_EQ(progress, std::vector<double>{1.0});
    EXPECT_TRUE(transcriber.isLoaded(gigaAM));

    const auto result = transcriber.transcribe(greeting(), std::string("ru"));
    EXPECT_EQ(result.text, "Привет, мир!");
    EXPECT_EQ(result.words.size(), 2u);

    transcriber.unload();
    EXPECT_FALSE(transcriber.isLoaded(gigaAM));
    EXPECT_THROW(transcriber.transcribe(greeting(), std::nullopt), QuendelError);
}

TEST_F(GigaAMEngineTest, APreparationThatFailsLeavesNothingLoaded) {
    Transcriber transcriber;
    transcriber.prepare(gigaAM, {});
    ASSERT_TRUE(transcriber.isLoaded(gigaAM));

    // Another engine whose repository the hub lacks: the loaded one is dropped first, then the hub's own
    // error passes through.
    const SpeechEngine other = SpeechEngine::cohere();
    try {
        transcriber.prepare(other, {});
        FAIL();
    } catch (const QuendelError&) {
        FAIL() << "the download's error was replaced";
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(transcriber.isLoaded(gigaAM));
    EXPECT_FALSE(transcriber.isLoaded(other));

    // A download that fails: the error passes through and nothing is loaded.
    fs::remove_all(folder());
    // The GigaAM folder is gone and the listing answers 500, so prepare has to download again and
    // fails with listingFailed.
    server.on("GET", std::string("/api/models/") + gigaAMRepo + "/tree/main", HttpResponse::status(500));
    try {
        transcriber.prepare(gigaAM, {});
        FAIL();
    } catch (const HuggingFace::Failure& failure) {
        EXPECT_EQ(failure.kind(), HuggingFace::Failure::Kind::listingFailed);
    }
    EXPECT_FALSE(transcriber.isLoaded(gigaAM));
}

TEST_F(GigaAMEngineTest, ACancelledPreparationEndsWithTheCancellationError) {
    Transcriber transcriber;
    std::stop_source stop;
    // Stop is requested before prepare starts, so it ends with CancellationError and creates no
    // model folder.
    stop.request_stop();
    EXPECT_THROW(transcriber.prepare(gigaAM, {}, stop.get_token()), platform::CancellationError);
    EXPECT_FALSE(transcriber.isLoaded(gigaAM));
    EXPECT_FALSE(fs::exists(folder()));
}

}  // namespace
}  // namespace quendel
