#pragma once

#include "Quendel/Core/Transcription/GigaAMVariant.hpp"
#include "Quendel/Core/Transcription/SpeechSdk.hpp"
#include "Quendel/Core/Transcription/WhisperVariant.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <variant>

namespace quendel {

// The engine, with its variant, that runs a catalogue entry.
class SpeechEngine {
public:
    // In declaration order; the numbers enter the hash.
    enum class Kind {
        tdt, unified, nemotronMultilingual, nemotronEnglish, eou, paraformer, canary, senseVoice, cohere, whisper,
        gigaAM,
    };

    static SpeechEngine tdt(speechsdk::AsrModelVersion version) { return {Kind::tdt, version}; }
    static SpeechEngine unified() { return {Kind::unified, {}}; }
    static SpeechEngine nemotronMultilingual() { return {Kind::nemotronMultilingual, {}}; }
    static SpeechEngine nemotronEnglish() { return {Kind::nemotronEnglish, {}}; }
    static SpeechEngine eou() { return {Kind::eou, {}}; }
    static SpeechEngine paraformer() { return {Kind::paraformer, {}}; }
    static SpeechEngine canary() { return {Kind::canary, {}}; }
    static SpeechEngine senseVoice() { return {Kind::senseVoice, {}}; }
    static SpeechEngine cohere() { return {Kind::cohere, {}}; }
    static SpeechEngine whisper(WhisperVariant variant) { return {Kind::whisper, variant}; }
    static SpeechEngine gigaAM(GigaAMVariant variant) { return {Kind::gigaAM, variant}; }

    Kind kind() const { return kind_; }
    // The payloads of the three engines that have one; calling the wrong one throws std::bad_variant_access.
    speechsdk::AsrModelVersion tdtVersion() const { return std::get<speechsdk::AsrModelVersion>(payload_); }
    WhisperVariant whisperVariant() const { return std::get<WhisperVariant>(payload_); }
    GigaAMVariant gigaAMVariant() const { return std::get<GigaAMVariant>(payload_); }

    // The payload as its engine family spells it: the version's or the variant's case name ("v3",
    // "largeV3Turbo"); empty for engines without one.
    std::string variantName() const;

    // Equal cases, and for tdt, whisper and gigaAM equal payloads.
    bool operator==(const SpeechEngine&) const = default;

    // The case number, then the payload (the version, or the variant's raw text).
    std::size_t hashValue() const;

private:
    using Payload = std::variant<std::monostate, speechsdk::AsrModelVersion, WhisperVariant, GigaAMVariant>;
    SpeechEngine(Kind kind, Payload payload) : kind_(kind), payload_(payload) {}

    Kind kind_;
    Payload payload_;
};

// Every kind, in declaration order; each has its engine family in the registry (EngineRegistry.hpp).
inline constexpr std::array<SpeechEngine::Kind, 11> allSpeechEngineKinds{
    SpeechEngine::Kind::tdt,        SpeechEngine::Kind::unified,  SpeechEngine::Kind::nemotronMultilingual,
    SpeechEngine::Kind::nemotronEnglish, SpeechEngine::Kind::eou, SpeechEngine::Kind::paraformer,
    SpeechEngine::Kind::canary,     SpeechEngine::Kind::senseVoice, SpeechEngine::Kind::cohere,
    SpeechEngine::Kind::whisper,    SpeechEngine::Kind::gigaAM};

std::string_view caseName(SpeechEngine::Kind kind);

// Mixes a value into a running hash.
inline std::size_t hashCombined(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
// For log lines: the case name, then the payload in parentheses when there is one ("tdt(v3)").
std::string description(const SpeechEngine& engine);

}  // namespace quendel

template <>
struct std::hash<quendel::SpeechEngine> {
    std::size_t operator()(const quendel::SpeechEngine& engine) const { return engine.hashValue(); }
};
