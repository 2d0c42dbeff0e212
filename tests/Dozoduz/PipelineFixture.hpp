#pragma once

// The scripted Whisper bundles with a script per window tag for the pipeline tests, the multilingual
// tokenizer beside them (so a pipeline finds it in its model folder), and tagged audio.

#include "Dozoduz/Core/TranscribeTask.hpp"
#include "Dozoduz/Core/Text/SegmentSeeker.hpp"
#include "WhisperInferenceFixture.hpp"

#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace dozoduztest {

// Window tags and what the scripted decoder says for them.
enum Tag : std::int64_t {
    silentTag = 0,         // nothing scripted: the end token at once
    twoSegmentsTag = 1,    // " Hello" 0.00-2.00, " world" 2.00-27.50; next window at +27.5 s
    howAreTag = 2,         // " How are" without timestamps: the next window after this one
    hiTag = 3,             // " Hi" without timestamps
    zeroTimestampTag = 4,  // <|0.00|><|0.00|>: the seeker's next seek is the window start itself
    unlikelyFirstTag = 5,  // " Hello" whose log-probability is about -2.0 at temperature 0
    repetitiveTag = 6,     // " la" until the length limit
    germanTag = 7,         // the language step favours German, then " Hi"
    lowConfidenceTag = 8,  // four " Hi" at a small margin: an average log-probability far below -1
    againTag = 9,          // " Again"
    worldTag = 10,         // " world"
    periodTag = 11,        // "."
};

inline testsupport::ScriptedWhisperModels scriptedPipelineModels() {
    using namespace tokens;
    testsupport::ScriptedWhisperShape shape;
    shape.tagCount = 16;
    testsupport::ScriptedWhisperModels models(shape);
    const auto script = [&](std::int64_t tag, std::int64_t from, const std::vector<std::int64_t>& ids, float margin = 12) {
        for (std::size_t i = 0; i < ids.size(); ++i) models.at(tag, from + static_cast<std::int64_t>(i), {ids[i], margin});
    };
    script(twoSegmentsTag, 3, {id(" Hello"), ts(2.0), ts(2.0), id(" world"), ts(27.5), eot});
    script(howAreTag, 3, {id(" How"), id(" are"), eot});
    script(hiTag, 3, {id(" Hi"), eot});
    script(zeroTimestampTag, 3, {t0, eot});
    models.at(unlikelyFirstTag, 3, {id(" Hello"), 9});
    for (std::int64_t p = 3; p < 224; ++p) models.at(repetitiveTag, p, {id(" la")});
    models.at(germanTag, 0, {de});
    script(germanTag, 3, {id(" Hi"), eot});
    script(lowConfidenceTag, 3, {id(" Hi"), id(" Hi"), id(" Hi"), id(" Hi")}, 2);
    script(againTag, 3, {id(" Again"), eot});
    script(worldTag, 3, {id(" world"), eot});
    script(periodTag, 3, {id("."), eot});
    return models;
}

// The loaded components over those bundles, one set for a whole test program; the folder also holds the
// tokenizer files, so a pipeline pointed at it loads everything from there.
inline LoadedWhisperModels& pipelineModels() {
    static auto* loaded = [] {
        auto* models = new LoadedWhisperModels(scriptedPipelineModels());
        testsupport::writeWhisperTokenizer(models->folder.path(), testsupport::WhisperVocabulary::multilingual);
        return models;
    }();
    return *loaded;
}

// Samples with each tag at its window start (tag / 1000 as that sample).
inline std::vector<float> taggedAudio(std::int64_t sampleCount, const std::map<std::int64_t, std::int64_t>& tagsAtSamples) {
    std::vector<float> audio(static_cast<std::size_t>(sampleCount), 0.0f);
    for (const auto& [sample, tag] : tagsAtSamples) audio.at(static_cast<std::size_t>(sample)) = static_cast<float>(tag) / 1000.0f;
    return audio;
}

inline std::shared_ptr<dozoduz::TranscribeTask> makeTask(std::shared_ptr<dozoduz::TextDecoding> decoder = nullptr) {
    auto& models = pipelineModels();
    return std::make_shared<dozoduz::TranscribeTask>(
        dozoduz::TranscriptionTimings{}, nullptr, nullptr, models.audioEncoder, models.featureExtractor,
        std::make_shared<dozoduz::SegmentSeeker>(), decoder ? decoder : models.textDecoder, multilingualTokenizer());
}

}  // namespace dozoduztest
