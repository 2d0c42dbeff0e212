#include "Quendel/Core/Transcription/Transcriber.hpp"

#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Core/Support/QuendelError.hpp"
#include "Quendel/Core/Transcription/GigaAM/GigaAMEngine.hpp"
#include "Quendel/Core/Transcription/TranscriberBranches.hpp"
#include "Quendel/Core/Transcription/Whisper/WhisperEngine.hpp"
#include "Quendel/Localization/Localization.hpp"

#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/Shared/StringUtils.hpp"
#include "DadodizUroz/External/Hub/Hub.hpp"
#include "Platform/Net/HttpClient.hpp"

namespace quendel {

namespace {

// Spaces and tabs at both ends (line breaks stay).
std::string_view trimmedBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Passes fractions on and remembers the last one, so a finished operation can report its completion even
// when the engine's own reports stop short of it (a download found complete reports nothing past its
// listing, a download alone ends where loading would begin).
class CompletingProgress {
public:
    explicit CompletingProgress(Transcriber::Progress progress) : state_(std::make_shared<State>()) {
        state_->progress = std::move(progress);
    }

    // Shares its state, so an engine that keeps the callback past the operation still holds a valid one.
    Transcriber::Progress forwarder() const {
        if (!state_->progress) return {};
        return [state = state_](double fraction) {
            {
                std::lock_guard guard(state->mutex);
                state->last = fraction;
            }
            state->progress(fraction);
        };
    }

    void complete() const {
        if (!state_->progress) return;
        {
            std::lock_guard guard(state_->mutex);
            if (state_->last == 1.0) return;
            state_->last = 1.0;
        }
        state_->progress(1.0);
    }

private:
    struct State {
        Transcriber::Progress progress;
        std::mutex mutex;
        std::optional<double> last;
    };
    std::shared_ptr<State> state_;
};

// Whether a failure is the network's: the model hub could not be reached, or the connection to it broke off
// or stalled. Each library wraps the network's error its own way.
bool isConnectionFailure(const std::exception_ptr& error) {
    using platform::net::HttpError;
    using dorive::DownloadError;
    using dadodizuroz::Hub::HubClientError;
    try {
        std::rethrow_exception(error);
    } catch (const HttpError& failure) {
        return failure.kind() != HttpError::Kind::badURL && failure.kind() != HttpError::Kind::tooManyRedirects;
    } catch (const DownloadError& failure) {
        if (failure.kind() == DownloadError::Kind::downloadFailed)
            return failure.underlying() && isConnectionFailure(failure.underlying());
        return failure.kind() == DownloadError::Kind::networkDisabled || failure.kind() == DownloadError::Kind::stalled;
    } catch (const HubClientError& failure) {
        return failure.kind() == HubClientError::Kind::downloadError ||
               failure.kind() == HubClientError::Kind::networkError;
    } catch (...) {
        return false;
    }
}

// Runs a download or a load; a model hub out of reach is told to the user in their language, and what the
// network library said goes to the log.
template <typename Fn>
void reachingTheHub(Fn&& fn) {
    try {
        fn();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!isConnectionFailure(error)) throw;
        Log::logger().error("Нет связи с хранилищем моделей: " + dorive::describeError(error));
        throw QuendelError::model(L(Phrase::errorNoConnection));
    }
}

}  // namespace

dorive::ProgressHandler branches::forwarding(const Progress& progress) {
    if (!progress) return {};
    return [progress](const dorive::DownloadProgress& report) { progress(report.fractionCompleted); };
}

Transcriber::Transcriber() = default;
Transcriber::~Transcriber() = default;

bool Transcriber::isLoaded(const SpeechEngine& engine) const {
    std::lock_guard guard(lock_);
    return loaded_ && *loaded_ == engine;
}

void Transcriber::prepare(const SpeechEngine& engine, const Progress& progressArgument, std::stop_token stop) {
    {
        std::lock_guard guard(lock_);
        if (loaded_ && *loaded_ == engine) return;
        unloadLocked();
    }
    Log::logger().info("Загружаю движок " + description(engine));

    // The lock is released while the branch downloads and loads.
    CompletingProgress completing(progressArgument);
    const auto progress = completing.forwarder();
    Slots prepared;
    reachingTheHub([&] { prepared = load(engine, progress, stop); });

    {
        std::lock_guard guard(lock_);
        slots_ = std::move(prepared);
        loaded_ = engine;
    }
    Log::logger().info("Модель готова");
    completing.complete();
}

Transcriber::Slots Transcriber::load(const SpeechEngine& engine, const Progress& progress, std::stop_token stop) {
    Slots prepared;
    switch (engine.kind()) {
        case SpeechEngine::Kind::tdt:
            prepared.tdt = branches::loadTdt(engine.tdtVersion(), progress, stop);
            break;
        case SpeechEngine::Kind::unified:
            prepared.unified = branches::loadUnified(progress, stop);
            break;
        case SpeechEngine::Kind::nemotronMultilingual:
            prepared.nemotronMultilingual = branches::loadNemotronMultilingual(progress, stop);
            break;
        case SpeechEngine::Kind::nemotronEnglish:
            prepared.nemotronEnglish = branches::loadNemotronEnglish(progress, stop);
            break;
        case SpeechEngine::Kind::eou:
            prepared.eou = branches::loadEou(progress, stop);
            break;
        case SpeechEngine::Kind::whisper:
            prepared.whisper = WhisperEngine::load(engine.whisperVariant(), progress, stop);
            break;
        case SpeechEngine::Kind::paraformer:
            prepared.paraformer = branches::loadParaformer(progress, stop);
            break;
        case SpeechEngine::Kind::canary:
            prepared.canary = branches::loadCanary(progress, stop);
            break;
        case SpeechEngine::Kind::senseVoice:
            prepared.senseVoice = branches::loadSenseVoice(progress, stop);
            break;
        case SpeechEngine::Kind::cohere:
            prepared.cohere = branches::loadCohere(progress, stop);
            break;
        case SpeechEngine::Kind::gigaAM:
            prepared.gigaAM = GigaAMEngine::load(engine.gigaAMVariant(), progress, stop);
            break;
    }
    return prepared;
}

void Transcriber::prefetch(const SpeechEngine& engine, const Progress& progressArgument, std::stop_token stop) {
    CompletingProgress completing(progressArgument);
    reachingTheHub([&] { fetch(engine, completing.forwarder(), stop); });
    completing.complete();
}

void Transcriber::fetch(const SpeechEngine& engine, const Progress& progress, std::stop_token stop) {
    switch (engine.kind()) {
        case SpeechEngine::Kind::tdt:
            return branches::prefetchTdt(engine.tdtVersion(), progress, stop);
        case SpeechEngine::Kind::unified:
            branches::loadUnified(progress, stop);  // a throw-away engine: loading once compiles
            return;
        case SpeechEngine::Kind::nemotronMultilingual:
            return branches::prefetchNemotronMultilingual(progress, stop);
        case SpeechEngine::Kind::nemotronEnglish:
            branches::loadNemotronEnglish(progress, stop);
            return;
        case SpeechEngine::Kind::eou:
            branches::loadEou(progress, stop);
            return;
        case SpeechEngine::Kind::whisper:
            WhisperEngine::download(engine.whisperVariant(), progress, stop);
            return;
        case SpeechEngine::Kind::paraformer:
            return branches::prefetchParaformer(progress, stop);
        case SpeechEngine::Kind::canary:
            return branches::prefetchCanary(progress, stop);
        case SpeechEngine::Kind::senseVoice:
            return branches::prefetchSenseVoice(progress, stop);
        case SpeechEngine::Kind::cohere:
            return branches::prefetchCohere(progress, stop);
        case SpeechEngine::Kind::gigaAM:
            GigaAMEngine::download(engine.gigaAMVariant(), progress, stop);
            return;
    }
}

void Transcriber::unload() {
    std::lock_guard guard(lock_);
    unloadLocked();
}

void Transcriber::unloadLocked() {
    if (slots_.whisper) branches::unloadInBackground(std::move(slots_.whisper));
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
    if (!engine) throw QuendelError::model(L(Phrase::errorModelNotLoaded));
    // The engine keeps working even if it is unloaded meanwhile: the copied slot holds it.
    switch (engine->kind()) {
        case SpeechEngine::Kind::tdt:
            if (slots.tdt) return branches::transcribeTdt(*slots.tdt, samples, language);
            break;
        case SpeechEngine::Kind::unified:
            if (slots.unified) return branches::transcribeUnified(*slots.unified, samples);
            break;
        case SpeechEngine::Kind::nemotronMultilingual:
            if (slots.nemotronMultilingual) {
                return branches::transcribeNemotronMultilingual(*slots.nemotronMultilingual, samples, language);
            }
            break;
        case SpeechEngine::Kind::nemotronEnglish:
            if (slots.nemotronEnglish) return branches::transcribeNemotronEnglish(*slots.nemotronEnglish, samples);
            break;
        case SpeechEngine::Kind::eou:
            if (slots.eou) return branches::transcribeEou(*slots.eou, samples);
            break;
        case SpeechEngine::Kind::whisper:
            if (slots.whisper) return slots.whisper->transcribe(samples, language);
            break;
        case SpeechEngine::Kind::paraformer:
            if (slots.paraformer) return branches::transcribeParaformer(*slots.paraformer, samples);
            break;
        case SpeechEngine::Kind::canary:
            if (slots.canary) return branches::transcribeCanary(*slots.canary, samples, language);
            break;
        case SpeechEngine::Kind::senseVoice:
            if (slots.senseVoice) return branches::transcribeSenseVoice(*slots.senseVoice, samples);
            break;
        case SpeechEngine::Kind::cohere:
            if (slots.cohere) return branches::transcribeCohere(*slots.cohere, samples, language);
            break;
        case SpeechEngine::Kind::gigaAM:
            if (slots.gigaAM) return slots.gigaAM->transcribe(samples, language);
            break;
    }
    throw QuendelError::model(L(Phrase::errorModelNotLoaded));
}

std::vector<TimedWord> Transcriber::words(const std::optional<std::vector<speechsdk::TokenTiming>>& tokens) {
    std::vector<TimedWord> result;
    if (!tokens) return result;
    std::optional<TimedWord> open;
    for (const auto& token : *tokens) {
        const bool beginsWord = token.token.starts_with(wordStartMark) || token.token.starts_with(' ');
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
