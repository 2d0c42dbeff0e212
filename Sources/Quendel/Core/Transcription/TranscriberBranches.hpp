#pragma once

// The transcriber's per-engine branches: how each engine is brought onto the disk, loaded and handed one
// dictation. The transcriber itself only chooses the branch, keeps the loaded engine and serialises calls.

#include "Quendel/Core/Transcription/RecognizedText.hpp"
#include "Quendel/Core/Transcription/SpeechSdk.hpp"
#include "Quendel/Core/Transcription/Transcriber.hpp"

#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Platform/Audio/PCMBuffer.hpp"

#include "Dorive/ASR/Cohere/CoherePipeline.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace quendel {

// The Cohere slot: the pipeline with its front end, and the models it runs.
struct CohereBranch {
    dorive::CoherePipeline pipeline;
    dorive::CoherePipeline::LoadedModels models;
};

}  // namespace quendel

namespace quendel::branches {

using Progress = Transcriber::Progress;
using Language = std::optional<std::string>;

// The SDK's download progress as the fraction the application shows (the phase is not passed on).
dorive::ProgressHandler forwarding(const Progress& progress);

// Offline engines: the whole recording in one call.
std::shared_ptr<dorive::AsrManager> loadTdt(speechsdk::AsrModelVersion version, const Progress& progress,
                                            std::stop_token stop);
void prefetchTdt(speechsdk::AsrModelVersion version, const Progress& progress, std::stop_token stop);
RecognizedText transcribeTdt(dorive::AsrManager& engine, std::span<const float> samples, const Language& language);

std::shared_ptr<dorive::UnifiedAsrManager> loadUnified(const Progress& progress, std::stop_token stop);
RecognizedText transcribeUnified(dorive::UnifiedAsrManager& engine, std::span<const float> samples);

std::shared_ptr<dorive::ParaformerManager> loadParaformer(const Progress& progress, std::stop_token stop);
void prefetchParaformer(const Progress& progress, std::stop_token stop);
RecognizedText transcribeParaformer(dorive::ParaformerManager& engine, std::span<const float> samples);

std::shared_ptr<const dorive::CanaryModels> loadCanary(const Progress& progress, std::stop_token stop);
void prefetchCanary(const Progress& progress, std::stop_token stop);
RecognizedText transcribeCanary(const dorive::CanaryModels& models, std::span<const float> samples,
                                const Language& language);
// The English transcription prompt with its two language slots set to the language's tag ("<|ru|>") when the
// vocabulary has one; otherwise (logged) the English prompt.
std::vector<std::int32_t> canaryPrompt(const Language& language, const dorive::CanaryModels& models);

std::shared_ptr<dorive::SenseVoiceManager> loadSenseVoice(const Progress& progress, std::stop_token stop);
void prefetchSenseVoice(const Progress& progress, std::stop_token stop);
RecognizedText transcribeSenseVoice(dorive::SenseVoiceManager& engine, std::span<const float> samples);

std::shared_ptr<const CohereBranch> loadCohere(const Progress& progress, std::stop_token stop);
void prefetchCohere(const Progress& progress, std::stop_token stop);
RecognizedText transcribeCohere(const CohereBranch& cohere, std::span<const float> samples, const Language& language);

// Streaming engines, fed the whole recording at the end of a dictation.

// One mono 16 kHz float buffer holding a copy of the samples (the streaming engines' input), followed by
// zeros up to `frames` when more frames are asked for than there are samples.
platform::audio::PCMBuffer audioBuffer(std::span<const float> samples, std::size_t frames);
platform::audio::PCMBuffer audioBuffer(std::span<const float> samples);

std::shared_ptr<dorive::StreamingNemotronMultilingualAsrManager> loadNemotronMultilingual(const Progress& progress,
                                                                                         std::stop_token stop);
void prefetchNemotronMultilingual(const Progress& progress, std::stop_token stop);
RecognizedText transcribeNemotronMultilingual(dorive::StreamingNemotronMultilingualAsrManager& engine,
                                              std::span<const float> samples, const Language& language);

std::shared_ptr<dorive::StreamingNemotronAsrManager> loadNemotronEnglish(const Progress& progress, std::stop_token stop);
RecognizedText transcribeNemotronEnglish(dorive::StreamingNemotronAsrManager& engine, std::span<const float> samples);

// The count padded with zeros to a whole number of end-of-utterance windows (10,080 samples).
std::size_t eouPaddedCount(std::size_t count);
std::shared_ptr<dorive::StreamingEouAsrManager> loadEou(const Progress& progress, std::stop_token stop);
RecognizedText transcribeEou(dorive::StreamingEouAsrManager& engine, std::span<const float> samples);

// Whisper: the engine is let go on a task of its own, so that the next preparation does not wait for its
// models to be released.
void unloadInBackground(std::shared_ptr<WhisperEngine> engine);

}  // namespace quendel::branches
