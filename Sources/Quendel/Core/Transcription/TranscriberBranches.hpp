#pragma once

// The transcriber's per-engine branches: how each engine is brought onto the disk, loaded and handed one
// dictation. The transcriber itself only chooses the branch, keeps the loaded engine and serialises calls.

#include "Quendel/Core/Transcription/RecognizedText.hpp"
#include "Quendel/Core/Transcription/SpeechSdk.hpp"
#include "Quendel/Core/Transcription/Transcriber.hpp"

#include "Dorive/Shared/Download/DownloadTypes.hpp"

#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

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

// Streaming engines, fed the whole recording at the end of a dictation.
std::shared_ptr<dorive::StreamingNemotronMultilingualAsrManager> loadNemotronMultilingual(const Progress& progress,
                                                                                         std::stop_token stop);
void prefetchNemotronMultilingual(const Progress& progress, std::stop_token stop);
RecognizedText transcribeNemotronMultilingual(dorive::StreamingNemotronMultilingualAsrManager& engine,
                                              std::span<const float> samples, const Language& language);

std::shared_ptr<dorive::StreamingNemotronAsrManager> loadNemotronEnglish(const Progress& progress, std::stop_token stop);
RecognizedText transcribeNemotronEnglish(dorive::StreamingNemotronAsrManager& engine, std::span<const float> samples);

std::shared_ptr<dorive::StreamingEouAsrManager> loadEou(const Progress& progress, std::stop_token stop);
RecognizedText transcribeEou(dorive::StreamingEouAsrManager& engine, std::span<const float> samples);

}  // namespace quendel::branches
