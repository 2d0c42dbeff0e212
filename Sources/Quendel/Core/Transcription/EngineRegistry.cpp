/*
 * Builds the process-wide engine registry from the SDK's own families plus the application's
 * Whisper and GigaAM families, and looks a family up by the case name of an engine kind. It also
 * converts between the application's RecognizedText and the SDK's transcript and word-timing
 * types, moving the strings rather than copying them.
 */
#include "Quendel/Core/Transcription/EngineRegistry.hpp"

#include "Quendel/Core/Support/Log.hpp"

#include <stdexcept>

namespace quendel {

const dorive::SpeechEngineRegistry& engineRegistry() {
    // A function-local static initialised by a lambda: the language runs it once, thread-safely,
    // on the first call, and later calls reuse the same registry.
    static const dorive::SpeechEngineRegistry registry = [] {
        auto families = dorive::SpeechEngineRegistry::sdkFamilies(Log::logger());
        families.push_back(whisperEngineFamily());
        families.push_back(gigaAMEngineFamily());
        return dorive::SpeechEngineRegistry(std::move(families));
    }();
    return registry;
}

const dorive::SpeechEngineFamily& engineFamily(SpeechEngine::Kind kind) {
    const auto* family = engineRegistry().find(caseName(kind));
    // Thrown for a kind whose case name matches no registered family.
    if (!family) throw std::logic_error("no engine family registered for " + std::string(caseName(kind)));
    return *family;
}

dorive::EngineTranscript engineTranscript(RecognizedText recognized) {
    std::vector<dorive::WordTiming> words;
    words.reserve(recognized.words.size());
    for (auto& word : recognized.words) words.push_back({std::move(word.text), word.start, word.end});
    // The transcript's second field stays empty, since RecognizedText has nothing to fill it.
    return {std::move(recognized.text), std::nullopt, std::move(words)};
}

std::vector<TimedWord> timedWords(std::vector<dorive::WordTiming> words) {
    std::vector<TimedWord> timed;
    timed.reserve(words.size());
    for (auto& word : words) timed.push_back({std::move(word.word), word.startTime, word.endTime});
    return timed;
}

}  // namespace quendel
