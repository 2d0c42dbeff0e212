#pragma once

// Where the application finds how to run each engine of the catalogue: the speech SDK's engine families and
// the application's own (Whisper, GigaAM), all registered through the SDK's one interface.

#include "Quendel/Core/Transcription/RecognizedText.hpp"
#include "Quendel/Core/Transcription/SpeechEngine.hpp"

#include "Dorive/ASR/Registry/SpeechEngineRegistry.hpp"
#include "Dorive/ASR/Registry/SpeechEngineSupport.hpp"

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quendel {

// Built once, on first use.
const dorive::SpeechEngineRegistry& engineRegistry();

// The family that runs engines of that kind. Throws std::logic_error for a kind without a registration.
const dorive::SpeechEngineFamily& engineFamily(SpeechEngine::Kind kind);

// The application's own registrations (Whisper/WhisperEngineFamily.cpp, GigaAM/GigaAMEngineFamily.cpp).
dorive::SpeechEngineFamily whisperEngineFamily();
dorive::SpeechEngineFamily gigaAMEngineFamily();

// An application engine's result in the registry's terms, its words as the SDK's timed words; and back.
dorive::EngineTranscript engineTranscript(RecognizedText recognized);
std::vector<TimedWord> timedWords(std::vector<dorive::WordTiming> words);

// A family run by one of the application's engine classes: `Engine` downloads and loads a variant
// (static download and load) and transcribes into RecognizedText; `Files` says where a variant lives and
// whether it is installed. Variants are named by their case names.
template <class Engine, class Files, class Variant, std::size_t Count>
dorive::SpeechEngineFamily applicationEngineFamily(std::string name, dorive::EnginePresentation presentation,
                                                   const std::array<Variant, Count>& variants) {
    using Progress = dorive::SpeechEngineFamily::Progress;
    const auto named = [variants, name](std::string_view variantName) {
        for (const auto variant : variants) {
            if (caseName(variant) == variantName) return variant;
        }
        throw std::invalid_argument("no " + name + " variant " + std::string(variantName));
    };
    dorive::SpeechEngineFamily family;
    family.name = std::move(name);
    family.presentation = presentation;
    family.folder = [named](std::string_view variant) { return Files::cacheDirectory(named(variant)); };
    family.isInstalled = [named](std::string_view variant) { return Files::isInstalled(named(variant)); };
    family.load = [named](std::string_view variant, const Progress& progress, std::stop_token stop) {
        return dorive::speechengines::loadedWith<Engine>(
            Engine::load(named(variant), progress, stop),
            [](Engine& engine, std::span<const float> samples, const std::optional<std::string>& language) {
                return engineTranscript(engine.transcribe(samples, language));
            });
    };
    family.prefetch = [named](std::string_view variant, const Progress& progress, std::stop_token stop) {
        Engine::download(named(variant), progress, stop);
    };
    return family;
}

}  // namespace quendel
