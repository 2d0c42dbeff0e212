#include "Quendel/Core/Transcription/Transcriber.hpp"

#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Core/Support/QuendelError.hpp"
#include "Quendel/Core/Transcription/GigaAM/GigaAMEngine.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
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
    if (engine && engine->kind() == SpeechEngine::Kind::tdt && slots.tdt) {
        dorive::TdtDecoderState state(slots.tdt->decoderLayerCount());
        const auto spoken = language ? dorive::languageFromRawValue(*language) : std::nullopt;
        const auto result = slots.tdt->transcribe(std::vector<float>(samples.begin(), samples.end()), state, spoken);
        return {result.text, words(result.tokenTimings)};
    }
    throw QuendelError::model(L(Phrase::errorModelNotLoaded));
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
