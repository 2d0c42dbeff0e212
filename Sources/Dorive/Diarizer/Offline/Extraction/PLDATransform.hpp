#pragma once

#include "Dorive/Shared/ANEMemoryOptimizer.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Platform/ML/MLModel.hpp"

#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

namespace dorive {

// Projects 256-value speaker embeddings into the 128-value PLDA space ("rho") with the PldaRho model, and
// carries the PLDA across-speaker variances psi that VBx uses. Immutable once built; safe to share.
struct PLDATransform {
    std::shared_ptr<platform::ml::MLModel> pldaRhoModel;
    std::vector<double> psi;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    AppLogger logger;
    std::int64_t embeddingDimension = 256;
    std::int64_t rhoDimension = 128;
    std::int64_t maxBatchSize = 32;

    PLDATransform(std::shared_ptr<platform::ml::MLModel> pldaRhoModel, std::vector<double> psi);
    PLDATransform(std::shared_ptr<platform::ml::MLModel> pldaRhoModel, std::vector<double> psi,
                  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer, AppLogger logger,
                  std::int64_t embeddingDimension, std::int64_t rhoDimension, std::int64_t maxBatchSize);

    const std::vector<double>& phiParameters() const { return psi; }

    // One rho vector per embedding, in input order, the model run in slices of maxBatchSize after a warm-up
    // prediction (whose failure is only logged). Errors: invalidConfiguration "Expected 256-dim embeddings, got n"
    // before any model work; processingFailed when the model's "rho" is missing or holds fewer than n x 128
    // values; the model's own errors; platform::CancellationError when stop is requested before a slice.
    std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings,
                                               std::stop_token stop = {}) const;
    // The rho vector of one embedding ("Expected 256-dim embedding, got n" for a wrong length).
    std::vector<double> transform(const std::vector<float>& embedding, std::stop_token stop = {}) const;

    // The cosine of two rho vectors; 0 unless the first has rhoDimension values and the second as many, and 0
    // for a zero vector.
    double score(const std::vector<double>& a, const std::vector<double>& b) const;

private:
    void performWarmup() const;
    std::vector<std::vector<double>> transformBatch(const std::vector<std::vector<float>>& embeddings,
                                                    std::size_t begin, std::size_t end) const;
};

}  // namespace dorive
