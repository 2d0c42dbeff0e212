#pragma once

// Every speech-SDK engine the transcriber runs, as a tiny contract-exact repository for the local hub and a
// recording the tiny models turn into a scripted text. Shared by the transcriber's tests and the dictation
// road's.

#include "Quendel/Core/Transcription/SpeechEngine.hpp"
#include "Quendel/Core/Transcription/SpeechSdk.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"
#include "support/AudioFixtures.hpp"
#include "support/TinyCanaryModels.hpp"
#include "support/TinyCohereModels.hpp"
#include "support/TinyNemotronMultilingualModels.hpp"
#include "support/TinyOfflineModels.hpp"
#include "support/TinyStreamingModels.hpp"
#include "support/TinyTdtModels.hpp"

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quendel::served {

namespace fs = std::filesystem;

inline const std::string mark = "\xE2\x96\x81";  // "▁"

struct ServedEngine {
    std::string name;                     // for failure messages
    SpeechEngine engine;
    std::optional<std::string> optionID;  // the catalogue entry, none for engines without one
    std::string repository;               // hub identifier
    fs::path setFolder;                   // the set's place in the served repository
    std::function<void(const fs::path&)> write;
    std::vector<float> recording;
    std::string text;                     // what the recording says (spoken language "ru")
    bool timed = false;                   // the engine gives timed words
    bool loadsOnPrefetch = false;         // prefetch also loads once
};

using testsupport::tokenOnceScript;

// "Hello" at 0.4 s and "world" at 2.0 s of a 3-second recording.
inline std::vector<float> tdtRecording() {
    std::vector<int> codes(38, 0);
    codes[5] = codes[6] = 11;
    codes[25] = codes[26] = 13;
    return testsupport::audioForCodes(codes);
}

inline void writeTdt(const fs::path& folder, speechsdk::AsrModelVersion version) {
    const auto precision = version == speechsdk::AsrModelVersion::v3 ? speechsdk::ParakeetEncoderPrecision::int8V2
                                                                     : speechsdk::ParakeetEncoderPrecision::int8;
    const auto files = dorive::AsrModelFiles::of(version, precision);
    testsupport::TinyTdtOptions options;
    options.encoderHiddenSize = dorive::encoderHiddenSize(version);
    options.decoderLayers = dorive::decoderLayers(version);
    testsupport::writeTdtRepository(folder, {files.preprocessor, files.encoder, files.decoder, files.joint, files.vocabulary},
                                    tokenOnceScript(dorive::blankId(version), {11, 13}),
                                    {{11, mark + "Hello"}, {13, mark + "world"}}, options);
}

inline ServedEngine tdt(std::string name, speechsdk::AsrModelVersion version, std::optional<std::string> optionID,
                        std::string repository) {
    return {std::move(name), SpeechEngine::tdt(version), std::move(optionID), std::move(repository), {},
            [version](const fs::path& folder) { writeTdt(folder, version); }, tdtRecording(), "Hello world", true, true};
}

// A one-second tone whose first sample is 0 (Canary's window code 0) and which is loud enough to be speech.
inline std::vector<float> toneRecording() {
    std::vector<float> samples(16000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    return samples;
}

// Canary says the word that follows its prompt's language tag, then "world": "privet world" for Russian,
// "hello world" for the English prompt. Polish has no tag in this vocabulary.
inline std::map<int, std::string> canaryVocabulary() {
    return {{3, "<|endoftext|>"}, {22, mark + "world"}, {64, "<|en|>"}, {65, mark + "hello"},
            {300, "<|ru|>"},      {301, mark + "privet"}};
}

inline void writeCanary(const fs::path& folder) {
    testsupport::TinyCanaryOptions options;
    options.declaredLength = 16;
    options.table = {testsupport::canaryRow(10, {testsupport::canaryLanguageMarker, 22}, 16)};
    testsupport::writeCanaryRepository(folder, canaryVocabulary(), options, {"int4"});
}

// Cohere says the word standing for the language it was asked for, then "world".
inline std::map<int, std::string> cohereVocabulary() {
    return {{0, "<unk>"}, {3, "<|endoftext|>"}, {22, mark + "world"}, {62, mark + "Hello"}, {148, mark + "Witaj"}};
}

inline void writeCohere(const fs::path& folder) {
    testsupport::TinyCohereOptions options;
    options.remembersLanguage = true;
    options.table = std::vector<double>(9, 0.0);  // generation starts at step 9
    options.table.insert(options.table.end(), {testsupport::cohereLanguageMarker, 22, 3});
    testsupport::writeCohereRepository(folder, cohereVocabulary(), options);
}

// Frames spelling the codes, audible.
inline std::vector<float> offlineFrames(const std::vector<double>& codes, double weight) {
    std::vector<testsupport::OfflineFrame> frames;
    for (const double code : codes) frames.push_back({code, weight, 0.1});
    return testsupport::audioForFrames(frames);
}

inline ServedEngine unified() {
    return {"unified", SpeechEngine::unified(), "unified", "Vornhall/parakeet-unified-en-0.6b-coreml", {},
            [](const fs::path& folder) {
                testsupport::writeUnifiedRepository(folder, "parakeet_unified_encoder_int8.mlmodelc", 1501, 188,
                                                    tokenOnceScript(1024, {3, 4, 6}),
                                                    {{3, mark + "Hel"}, {4, "lo"}, {6, mark + "world"}});
            },
            std::vector<float>(16000, 0.01f), "Hello world", true, true};
}

inline ServedEngine eou() {
    return {"eou", SpeechEngine::eou(), "eou", "Vornhall/parakeet-realtime-eou-120m-coreml", "320ms",
            [](const fs::path& folder) {
                // "again" only in the chunk the final flush decodes.
                std::vector<std::vector<int>> chunks(200);  // the script covers a minute
                chunks[0] = {11, 12, 0, 0};
                chunks[2] = {0, 13, 0, 0};
                testsupport::writeEouRepository(folder, {}, chunks, tokenOnceScript(1026, {11, 12, 13}),
                                                {{11, mark + "He"}, {12, "llo"}, {13, mark + "again"}});
            },
            std::vector<float>(10081, 0.01f), "Hello again", true, true};
}

inline ServedEngine nemotronEnglish() {
    return {"nemotronEnglish", SpeechEngine::nemotronEnglish(), "nemotronEnglish",
            "Vornhall/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms",
            [](const fs::path& folder) {
                std::vector<std::vector<int>> chunks(32);  // the script covers a minute
                chunks[0] = {11, 0, 12, 0};
                chunks[1] = {0, 0, 13, 0};
                testsupport::writeNemotronRepository(
                    folder, 233, 4, chunks, tokenOnceScript(1024, {11, 12, 13}),
                    {{11, mark + "He"}, {12, "llo"}, {13, mark + "there"}},
                    {R"({"chunk_ms": 2240, "chunk_mel_frames": 224, "pre_encode_cache": 9, "total_mel_frames": 233})", true});
            },
            std::vector<float>(35840 + 17920, 0.01f), "Hello there", true, true};
}

// Without a language the engine says "Privet"; told "ru" it says "da net".
inline ServedEngine nemotronMultilingual() {
    return {"nemotronMultilingual", SpeechEngine::nemotronMultilingual(), "nemotronMultilingual",
            "Vornhall/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", fs::path("multilingual") / "2240ms",
            [](const fs::path& folder) {
                testsupport::TinyMultilingualOptions options;
                options.maxChunks = 400;  // a minute's stream
                testsupport::writeMultilingualVariant(
                    folder, {{{5, 0}, {21, 6}}, {}, {{9, 0}, {0, 10}}},
                    {{5, mark + "Pri"}, {6, "vet"}, {9, mark + "da"}, {10, mark + "net"}, {21, "<ru>"}}, options);
            },
            std::vector<float>(testsupport::multilingualChunkSamples * 3 / 2, 0.01f), "da net", true, false};
}

inline ServedEngine canary() {
    return {"canary", SpeechEngine::canary(), "canary", "Vornhall/canary-1b-v2-coreml", {}, writeCanary,
            toneRecording(), "privet world", false, false};
}

inline ServedEngine cohere() {
    return {"cohere", SpeechEngine::cohere(), "cohere", "Vornhall/cohere-transcribe-03-2026-coreml", "q8", writeCohere,
            toneRecording(), "Hello world", false, false};
}

inline ServedEngine senseVoice() {
    return {"senseVoice", SpeechEngine::senseVoice(), "senseVoice", "Vornhall/sensevoice-small-coreml", {},
            [](const fs::path& folder) {
                testsupport::writeSenseVoiceRepository(
                    folder, {{0, "<blank>"}, {5, mark + "hello"}, {6, mark + "world"}, {100, "<|zh|>"}, {135, "<|withitn|>"}},
                    {"int8"});
            },
            offlineFrames({5, 5, 0, 6}, 1), "hello world", false, false};
}

inline ServedEngine paraformer() {
    return {"paraformer", SpeechEngine::paraformer(), std::nullopt, "Vornhall/paraformer-large-zh-coreml", {},
            [](const fs::path& folder) {
                testsupport::writeParaformerRepository(folder, {{0, "<blank>"}, {1, "<s>"}, {2, "</s>"},
                                                                {5, mark + "\u4f60"}, {6, "\u597d"}});
            },
            offlineFrames({5, 5, 6, 6}, 0.5), "\u4f60\u597d", false, false};
}

// Every speech-SDK engine: the catalogue's entries, then the two without one.
inline std::vector<ServedEngine> all() {
    using V = speechsdk::AsrModelVersion;
    return {
        tdt("v3", V::v3, "v3", "Vornhall/parakeet-tdt-0.6b-v3-coreml"),
        tdt("v2", V::v2, "v2", "Vornhall/parakeet-tdt-0.6b-v2-coreml"),
        tdt("tdtJa", V::tdtJa, "tdtJa", "Vornhall/parakeet-0.6b-ja-coreml"),
        unified(),
        nemotronMultilingual(),
        nemotronEnglish(),
        eou(),
        canary(),
        senseVoice(),
        cohere(),
        tdt("tdtCtc110m", V::tdtCtc110m, std::nullopt, "Vornhall/parakeet-tdt-ctc-110m-coreml"),
        paraformer(),
    };
}

}  // namespace quendel::served
