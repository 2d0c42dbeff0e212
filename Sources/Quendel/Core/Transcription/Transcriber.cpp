#include "Quendel/Core/Transcription/Transcriber.hpp"

#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Core/Support/QuendelError.hpp"
#include "Quendel/Core/Transcription/GigaAM/GigaAMEngine.hpp"
#include "Quendel/Core/Transcription/Whisper/WhisperEngine.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Dorive/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/System/CheckedArithmetic.hpp"
#include "Dorive/Shared/StringUtils.hpp"
#include "Quendel/Localization/Localization.hpp"

namespace quendel {

namespace {

constexpr std::string_view wordStart = "\xE2\x96\x81";  // "▁"

// An engine whose library is not part of this build cannot be prepared.
[[noreturn]] void unavailable(const SpeechEngine& engine) {
    Log::logger().error("Движок " + description(engine) + " недоступен в этой сборке");
    throw QuendelError::model(L(Phrase::errorModelNotLoaded));
}

// Spaces and tabs at both ends (line breaks stay).
std::string_view trimmedBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The SDK's download progress as the fraction the application shows.
dorive::ProgressHandler forwarding(const Transcriber::Progress& progress) {
    if (!progress) return {};
    return [progress](const dorive::DownloadProgress& report) { progress(report.fractionCompleted); };
}

// The v3 model runs with its second-generation int8 encoder; the other versions have one encoder.
dorive::ParakeetEncoderPrecision tdtPrecision(speechsdk::AsrModelVersion version) {
    return version == speechsdk::AsrModelVersion::v3 ? dorive::ParakeetEncoderPrecision::int8V2
                                                     : dorive::ParakeetEncoderPrecision::int8;
}

// Downloads the version's set when it is not on disk yet, then loads it.
dorive::AsrModels fetchTdtModels(speechsdk::AsrModelVersion version, const Transcriber::Progress& progress,
                                 std::stop_token stop) {
    const auto precision = tdtPrecision(version);
    const auto folder = dorive::AsrModels::download(std::nullopt, false, version, precision, forwarding(progress), stop);
    return dorive::AsrModels::load(folder, std::nullopt, version, precision, std::nullopt, forwarding(progress), stop);
}

// The unified engine in offline use: 15 s windows of the 70/13/13 geometry, int8 encoder.
std::shared_ptr<dorive::UnifiedAsrManager> loadUnified(const Transcriber::Progress& progress, std::stop_token stop) {
    auto engine = std::make_shared<dorive::UnifiedAsrManager>(std::nullopt, dorive::UnifiedConfig::withContext(13, 13),
                                                              dorive::UnifiedEncoderPrecision::int8);
    engine->loadModels(std::nullopt, std::nullopt, forwarding(progress), stop);
    return engine;
}

std::shared_ptr<dorive::StreamingNemotronAsrManager> loadNemotronEnglish(const Transcriber::Progress& progress,
                                                                         std::stop_token stop) {
    auto engine = std::make_shared<dorive::StreamingNemotronAsrManager>(std::nullopt, dorive::NemotronChunkSize::ms2240);
    engine->loadModels(std::nullopt, std::nullopt, forwarding(progress), stop);
    return engine;
}

// The "auto" family at 2240 ms from the SDK's models folder, preloaded and attached to one engine, which keeps
// its own references to the shared models.
std::filesystem::path fetchNemotronMultilingual(const Transcriber::Progress& progress, std::stop_token stop) {
    return dorive::StreamingNemotronMultilingualAsrManager::downloadVariant("auto", 2240, std::nullopt, forwarding(progress),
                                                                           stop);
}

std::shared_ptr<dorive::StreamingNemotronMultilingualAsrManager> loadNemotronMultilingual(
    const Transcriber::Progress& progress, std::stop_token stop) {
    const auto shared = dorive::StreamingNemotronMultilingualAsrManager::preloadShared(fetchNemotronMultilingual(progress, stop));
    auto engine = std::make_shared<dorive::StreamingNemotronMultilingualAsrManager>();
    engine->loadFromShared(shared);
    return engine;
}

// The models root itself is the base folder, so the set lands in "parakeet-eou-streaming/320ms" beneath it.
std::shared_ptr<dorive::StreamingEouAsrManager> loadEou(const Transcriber::Progress& progress, std::stop_token stop) {
    auto engine = std::make_shared<dorive::StreamingEouAsrManager>(platform::ml::MLModelConfiguration{},
                                                                   dorive::StreamingChunkSize::ms320, 1280, false);
    engine->loadModels(dorive::MLModelConfigurationUtils::defaultModelsDirectory(), std::nullopt, forwarding(progress), stop);
    return engine;
}

// One mono 16 kHz float buffer holding a copy of the samples.
platform::audio::PCMBuffer audioBuffer(std::span<const float> samples) {
    const auto frames = platform::convertExactly<std::uint32_t>(samples.size());
    if (!frames) throw QuendelError::model(L(Phrase::errorModelNotLoaded));
    auto buffer = platform::audio::PCMBuffer::make(platform::audio::monoFloatFormat(16000), *frames);
    std::copy(samples.begin(), samples.end(), buffer->floatChannel(0));
    buffer->setFrameLength(*frames);
    return *buffer;
}

}  // namespace

Transcriber::Transcriber() = default;
Transcriber::~Transcriber() = default;

bool Transcriber::isLoaded(const SpeechEngine& engine) const {
    std::lock_guard guard(lock_);
    return loaded_ && *loaded_ == engine;
}

void Transcriber::prepare(const SpeechEngine& engine, const Progress& progress, std::stop_token stop) {
    {
        std::lock_guard guard(lock_);
        if (loaded_ && *loaded_ == engine) return;
        unloadLocked();
    }
    Log::logger().info("Загружаю движок " + description(engine));

    // The lock is released while the branch downloads and loads.
    Slots prepared;
    switch (engine.kind()) {
        case SpeechEngine::Kind::tdt:
            prepared.tdt = std::make_shared<dorive::AsrManager>(dorive::ASRConfig::defaultConfig(),
                                                                fetchTdtModels(engine.tdtVersion(), progress, stop));
            break;
        case SpeechEngine::Kind::unified:
            prepared.unified = loadUnified(progress, stop);
            break;
        case SpeechEngine::Kind::nemotronMultilingual:
            prepared.nemotronMultilingual = loadNemotronMultilingual(progress, stop);
            break;
        case SpeechEngine::Kind::nemotronEnglish:
            prepared.nemotronEnglish = loadNemotronEnglish(progress, stop);
            break;
        case SpeechEngine::Kind::eou:
            prepared.eou = loadEou(progress, stop);
            break;
        case SpeechEngine::Kind::whisper:
            prepared.whisper = WhisperEngine::load(engine.whisperVariant(), progress, stop);
            break;
        case SpeechEngine::Kind::gigaAM:
            prepared.gigaAM = GigaAMEngine::load(engine.gigaAMVariant(), progress, stop);
            break;
        default:
            unavailable(engine);
    }

    std::lock_guard guard(lock_);
    slots_ = std::move(prepared);
    loaded_ = engine;
    Log::logger().info("Модель готова");
}

void Transcriber::prefetch(const SpeechEngine& engine, const Progress& progress, std::stop_token stop) {
    switch (engine.kind()) {
        case SpeechEngine::Kind::tdt:
            fetchTdtModels(engine.tdtVersion(), progress, stop);  // loading once compiles; the set is dropped
            return;
        case SpeechEngine::Kind::unified:
            loadUnified(progress, stop);
            return;
        case SpeechEngine::Kind::nemotronMultilingual:
            fetchNemotronMultilingual(progress, stop);
            return;
        case SpeechEngine::Kind::nemotronEnglish:
            loadNemotronEnglish(progress, stop);
            return;
        case SpeechEngine::Kind::eou:
            loadEou(progress, stop);
            return;
        case SpeechEngine::Kind::whisper:
            WhisperEngine::download(engine.whisperVariant(), progress, stop);
            return;
        case SpeechEngine::Kind::gigaAM:
            GigaAMEngine::download(engine.gigaAMVariant(), progress, stop);
            return;
        default:
            unavailable(engine);
    }
}

void Transcriber::unload() {
    std::lock_guard guard(lock_);
    unloadLocked();
}

void Transcriber::unloadLocked() {
    // Releasing Whisper's models takes a while; the next prepare does not wait for it.
    if (auto whisper = std::move(slots_.whisper)) {
        platform::Task::run([whisper = std::move(whisper)](std::stop_token) { whisper->unloadModels(); });
    }
    slots_ = Slots{};
    loaded_.reset();
}

RecognizedText Transcriber::transcribe(std::span<const float> samples, const std::optional<std::string>& language) {
    if (samples.empty()) return {};
    Slots slots;
    std::optional<SpeechEngine> engine;
    {
        std::lock_guard guard(lock_);
        engine = loaded_;
        slots = slots_;
    }
    // The engine keeps working even if it is unloaded meanwhile.
    if (engine && engine->kind() == SpeechEngine::Kind::gigaAM && slots.gigaAM) {
        return slots.gigaAM->transcribe(samples, language);
    }
    if (engine && engine->kind() == SpeechEngine::Kind::whisper && slots.whisper) {
        return slots.whisper->transcribe(samples, language);
    }
    if (engine && engine->kind() == SpeechEngine::Kind::tdt && slots.tdt) {
        dorive::TdtDecoderState state(slots.tdt->decoderLayerCount());
        const auto spoken = language ? dorive::languageFromRawValue(*language) : std::nullopt;
        const auto result = slots.tdt->transcribe(std::vector<float>(samples.begin(), samples.end()), state, spoken);
        return {result.text, words(result.tokenTimings)};
    }
    if (engine && engine->kind() == SpeechEngine::Kind::unified && slots.unified) {
        const auto result = slots.unified->transcribeWithTimings(samples);
        return {result.text, words(result.tokenTimings)};
    }
    if (engine && engine->kind() == SpeechEngine::Kind::nemotronMultilingual && slots.nemotronMultilingual) {
        auto& multilingual = *slots.nemotronMultilingual;
        multilingual.reset();
        multilingual.setLanguage(language);
        multilingual.process(samples);
        const auto finished = multilingual.finishWithTokenTimings();
        return {finished.text, words(finished.timings)};
    }
    if (engine && engine->kind() == SpeechEngine::Kind::nemotronEnglish && slots.nemotronEnglish) {
        slots.nemotronEnglish->reset();
        slots.nemotronEnglish->process(audioBuffer(samples));
        const auto finished = slots.nemotronEnglish->finishWithTokenTimings();
        return {finished.text, words(finished.timings)};
    }
    if (engine && engine->kind() == SpeechEngine::Kind::eou && slots.eou) {
        slots.eou->reset();
        slots.eou->process(audioBuffer(paddedToEouWindows(samples)));
        // Text and words come from the same tokens, the final flush's included.
        const auto finished = slots.eou->finishWithTokenTimestamps();
        return {finished.text, wordsFromStartTimes(finished.rawTokenStrings, finished.tokenTimestampsMs)};
    }
    throw QuendelError::model(L(Phrase::errorModelNotLoaded));
}

std::vector<float> Transcriber::paddedToEouWindows(std::span<const float> samples) {
    constexpr std::size_t window = 10080;
    std::vector<float> padded(samples.begin(), samples.end());
    if (const auto rest = padded.size() % window; rest != 0) padded.resize(padded.size() + window - rest, 0.0f);
    return padded;
}

std::vector<TimedWord> Transcriber::words(const std::optional<std::vector<speechsdk::TokenTiming>>& tokens) {
    std::vector<TimedWord> result;
    if (!tokens) return result;
    std::optional<TimedWord> open;
    for (const auto& token : *tokens) {
        const bool beginsWord = token.token.starts_with(wordStart) || token.token.starts_with(' ');
        const std::string piece(trimmedBlanks(dorive::StringUtils::replacingWordBoundaryMarks(token.token)));
        if (beginsWord && open) result.push_back(std::move(*std::exchange(open, std::nullopt)));
        if (piece.empty()) continue;
        if (open) {
            open->text += piece;
            open->end = token.endTime;
        } else {
            open = TimedWord{piece, token.startTime, token.endTime};
        }
    }
    if (open) result.push_back(std::move(*open));
    return result;
}

std::vector<TimedWord> Transcriber::wordsFromStartTimes(std::span<const std::string> tokens,
                                                        std::span<const std::int64_t> startTimesMs) {
    const std::size_t n = std::min(tokens.size(), startTimesMs.size());
    std::vector<speechsdk::TokenTiming> timings;
    for (std::size_t i = 0; i < n; ++i) {
        const double start = static_cast<double>(startTimesMs[i]) / 1000.0;
        const double end = i + 1 < n ? static_cast<double>(startTimesMs[i + 1]) / 1000.0 : start;
        timings.push_back({tokens[i], 0, start, end, 1.0f});
    }
    return words(timings);
}

}  // namespace quendel
