/*
 * Maps fixed-size speaker embeddings to rho vectors through a model, and scores two rho vectors by
 * cosine similarity. transform checks every embedding's length, attempts a warmup, then cuts the
 * list into slices of at most maxBatchSize. transformBatch packs each slice into an aligned [n,
 * embeddingDimension] array, predicts through the "embeddings" input and splits the "rho" output
 * into n rows of rhoDimension values. Buffers come from a memory optimizer that may be shared with
 * other components.
 */
#include "Dorive/Diarizer/Offline/Extraction/PLDATransform.hpp"

#include "Dorive/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Dorive/Shared/MLExtensions.hpp"
#include "Dorive/Shared/ZeroCopyFeatureProvider.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/ML/MLShapedArray.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace dorive {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Wraps the array as the model's "embeddings" feature and prefetches it before predicting.
std::shared_ptr<platform::ml::MLFeatureProvider> predictEmbeddings(const platform::ml::MLModel& model,
                                                                   const std::shared_ptr<MLMultiArray>& input) {
    const ZeroCopyDiarizerFeatureProvider features({{"embeddings", MLFeatureValue(input)}});
    prefetchToNeuralEngine(*input);
    return model.prediction(features);
}

}  // namespace

// Defaults: a private memory optimizer, its own logger, 256-value embeddings, 128-value rho
// vectors and at most 32 rows per prediction.
PLDATransform::PLDATransform(std::shared_ptr<platform::ml::MLModel> pldaRhoModel, std::vector<double> psi)
    : PLDATransform(std::move(pldaRhoModel), std::move(psi), std::make_shared<ANEMemoryOptimizer>(),
                    AppLogger("OfflinePLDA"), 256, 128, 32) {}

PLDATransform::PLDATransform(std::shared_ptr<platform::ml::MLModel> pldaRhoModel, std::vector<double> psi,
                             std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer, AppLogger logger,
                             std::int64_t embeddingDimension, std::int64_t rhoDimension, std::int64_t maxBatchSize)
    : pldaRhoModel(std::move(pldaRhoModel)),
      psi(std::move(psi)),
      memoryOptimizer(std::move(memoryOptimizer)),
      logger(std::move(logger)),
      embeddingDimension(embeddingDimension),
      rhoDimension(rhoDimension),
      maxBatchSize(maxBatchSize) {}

// An empty list returns immediately with no warmup. Every length is checked before any model runs,
// so one bad embedding fails the whole call. The warmup runs on every call, and its failure is
// only logged. Example: 70 embeddings with a limit of 32 give slices 0–32, 32–64 and 64–70, with
// the stop checked before each.
std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings,
                                                          std::stop_token stop) const {
    if (embeddings.empty()) return {};
    for (const auto& embedding : embeddings) {
        if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension) {
            throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                                "-dim embeddings, got " + std::to_string(embedding.size()));
        }
    }
    try {
        performWarmup();
    } catch (const std::exception& error) {
        logger.debug(std::string("PLDA warmup skipped due to error: ") + error.what());
    }
    const auto slice = static_cast<std::size_t>(std::max<std::int64_t>(1, maxBatchSize));
    std::vector<std::vector<double>> result;
    result.reserve(embeddings.size());
    for (std::size_t begin = 0; begin < embeddings.size(); begin += slice) {
        if (stop.stop_requested()) throw platform::CancellationError();
        auto rows = transformBatch(embeddings, begin, std::min(embeddings.size(), begin + slice));
        for (auto& row : rows) result.push_back(std::move(row));
    }
    return result;
}

// The length is checked here too, so the error message names a single embedding.
std::vector<double> PLDATransform::transform(const std::vector<float>& embedding, std::stop_token stop) const {
    if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension) {
        throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                            "-dim embedding, got " + std::to_string(embedding.size()));
    }
    auto rows = transform(std::vector<std::vector<float>>{embedding}, stop);
    return rows.empty() ? std::vector<double>{} : std::move(rows.front());
}

// Cosine similarity: vectors pointing the same way score 1 and opposite ones −1. A wrong length or
// an all-zero vector scores 0.
double PLDATransform::score(const std::vector<double>& a, const std::vector<double>& b) const {
    if (static_cast<std::int64_t>(a.size()) != rhoDimension || b.size() != a.size()) return 0;
    double dot = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    const double denominator = std::sqrt(aa) * std::sqrt(bb);
    return denominator > 0 ? dot / denominator : 0;
}

// The one-row zero input is pooled by dimension and cleared over its whole element count on every
// warmup.
void PLDATransform::performWarmup() const {
    if (!pldaRhoModel) throw OfflineDiarizationError::modelNotLoaded("PldaRho");
    auto buffer = memoryOptimizer->getPooledBuffer("offline_plda_warmup_embedding_" + std::to_string(embeddingDimension),
                                                   {1, embeddingDimension}, MLMultiArrayDataType::float32);
    std::fill_n(buffer->data<float>(), buffer->count(), 0.0f);  // one row: dense whatever the padding
    predictEmbeddings(*pldaRhoModel, buffer);
}

// n must lie within maxBatchSize. Rows are written at the array's row stride because aligned rows
// may be padded. The output must hold at least n × rhoDimension values; it is read as densely
// packed rows, and any extra values are ignored.
std::vector<std::vector<double>> PLDATransform::transformBatch(const std::vector<std::vector<float>>& embeddings,
                                                               std::size_t begin, std::size_t end) const {
    const auto n = static_cast<std::int64_t>(end - begin);
    if (n == 0) return {};
    if (n > maxBatchSize) {
        throw OfflineDiarizationError::invalidBatchSize("PldaRho batch size must be <= " + std::to_string(maxBatchSize) +
                                                        ", got " + std::to_string(n));
    }
    if (!pldaRhoModel) throw OfflineDiarizationError::modelNotLoaded("PldaRho");
    auto input = memoryOptimizer->createAlignedArray({n, embeddingDimension}, MLMultiArrayDataType::float32);
    const std::int64_t rowStride = input->strides().front();
    for (std::int64_t j = 0; j < n; ++j) {
        const auto& row = embeddings[begin + static_cast<std::size_t>(j)];
        // Each row holds exactly embeddingDimension values, since transform checked every length.
        std::copy(row.begin(), row.end(), input->data<float>() + j * rowStride);
    }
    const auto output = predictEmbeddings(*pldaRhoModel, input);
    const auto rho = output->featureValue("rho");
    if (!rho || !rho->multiArrayValue()) throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
    // Read by the array's own element type and strides.
    const platform::ml::MLShapedArray<float> values(*rho->multiArrayValue());
    const std::int64_t needed = n * rhoDimension;
    if (values.count() < needed) {
        throw OfflineDiarizationError::processingFailed("PldaRho model produced " + std::to_string(values.count()) +
                                                        " rho values for " + std::to_string(n) + " embeddings (expected " +
                                                        std::to_string(needed) + ")");
    }
    std::vector<std::vector<double>> rows(static_cast<std::size_t>(n));
    const float* data = values.scalars().data();
    for (std::int64_t j = 0; j < n; ++j) {
        rows[static_cast<std::size_t>(j)].assign(data + j * rhoDimension, data + (j + 1) * rhoDimension);
    }
    return rows;
}

}  // namespace dorive
