#include "Quendel/Core/Transcription/Transcriber.hpp"

#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Core/Support/QuendelError.hpp"
#include "Quendel/Core/Transcription/EngineRegistry.hpp"
#include "Quendel/Core/Transcription/HubFailure.hpp"
#include "Quendel/Localization/Localization.hpp"

#include "Dorive/ASR/Registry/SdkEngineFamilies.hpp"
#include "Dorive/ASR/Registry/SpeechEngineSupport.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/Shared/StringUtils.hpp"
#include "Platform/Concurrency/Task.hpp"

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
    const auto& family = engineFamily(engine.kind());
    std::shared_ptr<dorive::LoadedSpeechEngine> prepared;
    reachingTheHub([&] { prepared = family.load(engine.variantName(), progress, stop); });

    {
        std::lock_guard guard(lock_);
        engine_ = std::move(prepared);
        loaded_ = engine;
    }
    Log::logger().info("Модель готова");
    completing.complete();
}

void Transcriber::prefetch(const SpeechEngine& engine, const Progress& progressArgument, std::stop_token stop) {
    CompletingProgress completing(progressArgument);
    const auto& family = engineFamily(engine.kind());
    reachingTheHub([&] { family.prefetch(engine.variantName(), completing.forwarder(), stop); });
    completing.complete();
}

void Transcriber::unload() {
    std::lock_guard guard(lock_);
    unloadLocked();
}

void Transcriber::unloadLocked() {
    if (loaded_ && engine_ && engineFamily(loaded_->kind()).releasedInBackground) {
        releaseInBackground(std::move(engine_));
    }
    engine_.reset();
    loaded_.reset();
}

void Transcriber::releaseInBackground(std::shared_ptr<void> engine) {
    platform::Task::run([engine = std::move(engine)](std::stop_token) mutable { engine.reset(); });
}

RecognizedText Transcriber::transcribe(std::span<const float> samples, const std::optional<std::string>& language) {
    if (samples.empty()) return {};
    std::shared_ptr<dorive::LoadedSpeechEngine> engine;
    {
        std::lock_guard guard(lock_);
        engine = engine_;
    }
    if (!engine) throw QuendelError::model(L(Phrase::errorModelNotLoaded));
    // The engine keeps working even if it is unloaded meanwhile: the copied reference holds it.
    auto transcript = engine->transcribe(samples, language);
    if (transcript.tokenTimings) return {std::move(transcript.text), words(transcript.tokenTimings)};
    return {std::move(transcript.text), timedWords(std::move(transcript.words).value_or(std::vector<dorive::WordTiming>{}))};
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
    return words(dorive::speechengines::tokenTimingsFromStartTimes(tokens, startTimesMs));
}

std::vector<float> Transcriber::paddedToEouWindows(std::span<const float> samples) {
    std::vector<float> padded(dorive::sdkfamilies::eouPaddedCount(samples.size()), 0.0f);
    std::copy(samples.begin(), samples.end(), padded.begin());
    return padded;
}

}  // namespace quendel
