/*
 * Turns a speech recording into voice conditioning and stores it as raw float files. Audio is
 * loaded and resampled, checked for a minimum length and copied into a fixed-size encoder input.
 * The encoder's "conditioning" output is then cut to the frames backed by real audio and copied
 * into row-major floats. When a speaker projection is given, those frames go through a 32-wide
 * latent and back, and the result goes into PocketTtsVoiceData with its frame count. saveVoice and
 * loadVoice write and read that prompt as bare float bytes, and the file size alone gives the
 * frame count.
 */
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/TTS/PocketTTS/PocketTTSError.hpp"
#include "Dorive/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/Numerics/Matrix.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace dorive {

namespace {

const AppLogger& voiceClonerLogger() {
    static const AppLogger instance("PocketTtsVoiceCloner");
    return instance;
}

// This is the width of every prompt row. Reprojection, saving and loading all check their sizes
// against whole multiples of it.
constexpr auto voiceEmbeddingWidth = static_cast<std::size_t>(PocketTtsConstants::embeddingDim);
// Each projection matrix must hold exactly this many floats, or reproject throws.
constexpr std::size_t projectionValues = 1024 * 32;

std::string oneDecimal(double value) {
    char text[64];
    // The duration is formatted to one decimal place for log and error messages.
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

std::vector<float> PocketTtsVoiceCloner::loadAudio(const std::filesystem::path& recording) {
    try {
        // The file is resampled to the cloner's sample rate. Platform load errors are turned into
        // PocketTTSError with their localized description.
        const AudioConverter converter(static_cast<double>(sampleRate));
        auto samples = converter.resampleAudioFile(recording);
        if (samples.empty()) throw PocketTTSError::processingFailed("Audio file contains no samples");
        return samples;
    } catch (const platform::LocalizedError& error) {
        throw PocketTTSError::processingFailed("Failed to load audio file: " + error.localizedDescription());
    }
}

PocketTtsVoiceData PocketTtsVoiceCloner::cloneVoice(const std::filesystem::path& recording,
                                                    const platform::ml::MLModel& encoder,
                                                    const std::optional<SpeakerProjection>& projection) {
    // This overload only loads the file and delegates, so both overloads share the same checks.
    return cloneVoice(loadAudio(recording), encoder, projection);
}

PocketTtsVoiceData PocketTtsVoiceCloner::cloneVoice(const std::vector<float>& samples, const platform::ml::MLModel& encoder,
                                                    const std::optional<SpeakerProjection>& projection) {
    // The duration is worked out from the sample count at the cloner's sample rate and checked
    // against minDurationSeconds before the encoder is run.
    const double duration = static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
    if (duration < minDurationSeconds) {
        throw PocketTTSError::processingFailed("Audio too short for voice cloning: " + oneDecimal(duration) +
                                               "s (minimum 1.0s required)");
    }
    // At most encoderInputSamples samples are copied; anything past that is dropped.
    const auto used = std::min(samples.size(), static_cast<std::size_t>(encoderInputSamples));
    voiceClonerLogger().info("Encoding " + std::to_string(used) + " samples (" + oneDecimal(duration) +
                             "s) padded/truncated to " + std::to_string(encoderInputSamples));
    // Shorter audio is padded with silence, longer audio cut after 10 s.
    auto audio = std::make_shared<platform::ml::MLMultiArray>(std::vector<std::int64_t>{1, 1, encoderInputSamples},
                                                              platform::ml::MLMultiArrayDataType::float32);
    std::memcpy(audio->dataPointer(), samples.data(), used * sizeof(float));
    const platform::ml::MLDictionaryFeatureProvider inputs(
        std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>>{{"audio", audio}});
    const auto outputs = encoder.prediction(inputs);
    const auto value = outputs->featureValue("conditioning");
    const auto conditioning = value ? value->multiArrayValue() : nullptr;
    // The output needs at least three dimensions, because frames are read from dimension 1 and the
    // embedding width from dimension 2.
    if (!conditioning || conditioning->shape().size() < 3) {
        throw PocketTTSError::processingFailed("Failed to get conditioning output from encoder");
    }
    const std::int64_t encoderFrames = conditioning->shape()[1];
    const std::int64_t embDim = conditioning->shape()[2];
    if (embDim != static_cast<std::int64_t>(voiceEmbeddingWidth)) {
        throw PocketTTSError::processingFailed("Encoder conditioning is " + std::to_string(embDim) +
                                               " wide, expected " + std::to_string(voiceEmbeddingWidth));
    }
    // This is a ceiling division, so a partly filled last frame still counts. For example, 10 used
    // samples at a frame size of 4 give 3 frames.
    const auto usefulFrames = static_cast<std::int64_t>((used + static_cast<std::size_t>(frameSize) - 1) /
                                                        static_cast<std::size_t>(frameSize));
    // Frames made only from padding are dropped, and the prompt never exceeds maxPromptFrames or
    // what the encoder returned.
    const std::int64_t frames = std::min({usefulFrames, encoderFrames, maxPromptFrames});
    voiceClonerLogger().info("Encoded to " + std::to_string(encoderFrames) + " frames, using " +
                             std::to_string(frames));
    auto floats = extractConditioning(*conditioning, frames, embDim);
    // Reprojection runs only when a projection is supplied; otherwise the encoder's values are
    // stored as they are.
    if (projection) floats = reproject(floats, frames, *projection);
    PocketTtsVoiceData voice;
    voice.audioPrompt = std::move(floats);
    voice.promptLength = frames;
    return voice;
}

std::vector<float> PocketTtsVoiceCloner::extractConditioning(const platform::ml::MLMultiArray& array, std::int64_t frames,
                                                             std::int64_t embDim) {
    // The result is allocated before any checks, so a zero frame count or zero width returns an
    // empty vector without reading the array.
    std::vector<float> result(static_cast<std::size_t>(frames * embDim), 0.0f);
    if (frames <= 0 || embDim <= 0) return result;
    const auto& shape = array.shape();
    if (shape.size() < 3 || shape[1] < frames || shape[2] < embDim) {
        throw PocketTTSError::processingFailed("Encoder conditioning of shape " + platform::ml::shapeDescription(shape) +
                                               " holds fewer than " + std::to_string(frames) + " frames of " +
                                               std::to_string(embDim));
    }
    // Only batch 0 is read. Going through the strides lets a padded or non-contiguous layout be
    // copied into dense rows of embDim values.
    const auto& strides = array.strides();
    const std::int64_t frameStride = strides[1];
    const std::int64_t elementStride = strides[2];
    for (std::int64_t i = 0; i < frames; ++i) {
        for (std::int64_t j = 0; j < embDim; ++j) {
            const std::int64_t at = i * frameStride + j * elementStride;
            float value = 0.0f;
            // Float16 values are widened to float; any data type other than float16 or float32
            // throws.
            if (array.dataType() == platform::ml::MLMultiArrayDataType::float16) {
                value = static_cast<float>(array.data<const platform::ml::Float16>()[at]);
            } else if (array.dataType() == platform::ml::MLMultiArrayDataType::float32) {
                value = array.data<const float>()[at];
            } else {
                throw PocketTTSError::processingFailed("Encoder conditioning must be 16- or 32-bit floats");
            }
            result[static_cast<std::size_t>(i * embDim + j)] = value;
        }
    }
    return result;
}

std::vector<float> PocketTtsVoiceCloner::reproject(const std::vector<float>& conditioning, std::int64_t frames,
                                                   const SpeakerProjection& projection) {
    const auto rows = static_cast<std::size_t>(frames);
    // All three sizes must match exactly before any matrix math runs.
    if (conditioning.size() != rows * voiceEmbeddingWidth || projection.encoderRecoverPinv.size() != projectionValues ||
        projection.targetProj.size() != projectionValues) {
        throw PocketTTSError::processingFailed("Speaker projection sizes do not fit the conditioning");
    }
    using platform::numerics::Transpose;
    std::vector<float> latent(rows * 32);
    // Step 1: the frames × width conditioning times encoderRecoverPinv, stored width × 32
    // row-major, gives a frames × 32 latent.
    platform::numerics::gemm(Transpose::no, Transpose::no, rows, 32, voiceEmbeddingWidth, 1.0f, conditioning.data(),
                             voiceEmbeddingWidth, projection.encoderRecoverPinv.data(), 32, 0.0f, latent.data(), 32);
    std::vector<float> result(rows * voiceEmbeddingWidth);
    // Step 2: the latent times targetProj transposed, with targetProj stored as width rows of 32,
    // brings each frame back to full width.
    platform::numerics::gemm(Transpose::no, Transpose::yes, rows, voiceEmbeddingWidth, 32, 1.0f, latent.data(), 32,
                             projection.targetProj.data(), 32, 0.0f, result.data(), voiceEmbeddingWidth);
    return result;
}

void PocketTtsVoiceCloner::saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file) {
    // An empty file would only be rejected when loaded; say so now instead.
    if (voice.audioPrompt.empty()) {
        throw PocketTTSError::processingFailed("Voice has no audio prompt to save (a named voice holds only a key/value "
                                               "cache snapshot)");
    }
    if (voice.audioPrompt.size() % voiceEmbeddingWidth != 0) {
        throw PocketTTSError::processingFailed("Voice prompt holds " + std::to_string(voice.audioPrompt.size()) +
                                               " values, not whole frames of " + std::to_string(voiceEmbeddingWidth));
    }
    // The file holds only the floats in native byte order, with no header. The frame count is
    // recovered from the file size when it is loaded.
    std::vector<std::uint8_t> bytes(voice.audioPrompt.size() * sizeof(float));
    std::memcpy(bytes.data(), voice.audioPrompt.data(), bytes.size());
    // Written atomically, so a failed write does not leave a half-written voice file in place.
    platform::files::writeAtomically(file, bytes);
    // The size is logged in whole kilobytes, using integer division.
    voiceClonerLogger().info("Saved voice to " + file.filename().string() + " (" + std::to_string(bytes.size() / 1024) +
                             " KB)");
}

PocketTtsVoiceData PocketTtsVoiceCloner::loadVoice(const std::filesystem::path& file) {
    const auto bytes = platform::files::readBytes(file);
    const std::size_t values = bytes.size() / sizeof(float);
    // Files shorter than one float, or not a whole number of frames, are rejected.
    if (bytes.size() < 4 || values % voiceEmbeddingWidth != 0) {
        throw PocketTTSError::processingFailed("Invalid voice file size: " + std::to_string(bytes.size()) +
                                               " bytes (not divisible by embedding dim " +
                                               std::to_string(voiceEmbeddingWidth) + ")");
    }
    const auto frames = static_cast<std::int64_t>(values / voiceEmbeddingWidth);
    // The prompt limit that applies when cloning also applies to loaded files.
    if (frames > maxPromptFrames) {
        throw PocketTTSError::processingFailed("Voice file too large: " + std::to_string(frames) + " frames (max " +
                                               std::to_string(maxPromptFrames) + ")");
    }
    PocketTtsVoiceData voice;
    voice.audioPrompt.resize(values);
    // The bytes are copied straight into floats, which matches how saveVoice wrote them.
    std::memcpy(voice.audioPrompt.data(), bytes.data(), values * sizeof(float));
    voice.promptLength = frames;
    voiceClonerLogger().info("Loaded voice from " + file.filename().string() + ": " + std::to_string(frames) +
                             " frames (" + std::to_string(bytes.size() / 1024) + " KB)");
    return voice;
}

}  // namespace dorive
