/*
 * Turns audio into a normalized speaker embedding by running two models in turn, the
 * preprocessor's features feeding the embedding model, under a per-instance mutex. Embeddings are
 * compared by dot product. File input is resampled to 16 kHz and then follows the sample path.
 */
#include "Dorive/Speaker/CampPlusEmbedder.hpp"

#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLShapedArray.hpp"
#include "Platform/Numerics/VectorStatistics.hpp"

#include <algorithm>
#include <cmath>

namespace dorive {

std::shared_ptr<CampPlusEmbedder> CampPlusEmbedder::load(const ProgressHandler& progressHandler) {
    // The download is skipped when the models are already present, then both are loaded; any
    // failure propagates to the caller.
    return std::make_shared<CampPlusEmbedder>(CampPlusModels::load(CampPlusModels::download(false, progressHandler)));
}

std::vector<float> CampPlusEmbedder::embed(const std::filesystem::path& audioURL) {
    const auto samples = AudioConverter(16000.0).resampleAudioFile(audioURL);
    return embed(samples);
}

std::vector<float> CampPlusEmbedder::embed(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    auto waveform = std::make_shared<platform::ml::MLMultiArray>(
        std::vector<std::int64_t>{1, static_cast<std::int64_t>(audio.size())}, platform::ml::MLMultiArrayDataType::float32);
    float* data = waveform->data<float>();
    // Samples are scaled by 32768, so a full-scale 1.0 becomes 32768.0 in the 16-bit integer
    // range.
    for (std::size_t i = 0; i < audio.size(); ++i) data[i] = audio[i] * 32768.0f;

    const auto features = models_.preprocessor->prediction(
        platform::ml::MLDictionaryFeatureProvider(std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>>{
            {"waveform", waveform}}));
    const auto featureValue = features->featureValue("features");
    if (!featureValue || !featureValue->multiArrayValue()) {
        throw ASRError::processingFailed("CAM++ preprocessor produced no `features`");
    }
    const auto output = models_.model->prediction(
        platform::ml::MLDictionaryFeatureProvider(std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>>{
            {"feats", featureValue->multiArrayValue()}}));
    const auto embeddingValue = output->featureValue("embedding");
    if (!embeddingValue || !embeddingValue->multiArrayValue()) {
        throw ASRError::processingFailed("CAM++ produced no `embedding`");
    }
    // Read by the array's data type and strides.
    std::vector<float> embedding = platform::ml::MLShapedArray<float>(*embeddingValue->multiArrayValue()).scalars();
    if (embedding.empty()) return embedding;
    const float norm = std::sqrt(platform::numerics::sumOfSquares(embedding));
    // Divides by the Euclidean norm, floored at 1e-9 so an all-zero output stays zero instead of
    // dividing by zero. For example, [3, 4] becomes [0.6, 0.8].
    const float divisor = norm > 1e-9f ? norm : 1e-9f;
    for (float& value : embedding) value /= divisor;
    return embedding;
}

float CampPlusEmbedder::cosine(std::span<const float> a, std::span<const float> b) {
    const std::size_t length = std::min(a.size(), b.size());
    float sum = 0;
    // For embeddings from embed, which are unit length, this dot product equals the cosine
    // similarity.
    for (std::size_t i = 0; i < length; ++i) sum += a[i] * b[i];
    return sum;
}

}  // namespace dorive
