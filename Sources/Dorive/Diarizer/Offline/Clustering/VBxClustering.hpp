#pragma once

#include "Dorive/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"
#include "Dorive/Diarizer/Offline/Core/OfflineDiarizationTypes.hpp"
#include "Dorive/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Dorive/Diarizer/Offline/Extraction/PLDATransform.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Platform/Log/Signposter.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace dorive {

// Variational-Bayes refinement of the agglomerative clusters over PLDA features: soft assignments gamma over S
// speakers, speaker weights pi and per-speaker posteriors, updated in turn until the evidence lower bound stops
// changing. Frames are independent given the speakers (no transition model).
struct VBxClustering {
    OfflineDiarizerConfig config;  // vbx.maxIterations, vbx.convergenceTolerance, clustering.warmStartFa/Fb
    PLDATransform pldaTransform;   // psi: the diagonal across-speaker variances
    AppLogger logger;
    platform::Signposter signposter;

    // rhoFeatures: T rows of D values; initialClusters: labels (normally one per row), S = how many distinct.
    // Never fails: empty input gives an empty output, a psi of another length falls back to unit variances, and
    // a failure of the core falls back to the initial labels with uniform weights.
    VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures,
                     const std::vector<std::int64_t>& initialClusters) const;

    // refine, then, when the number of speakers it assigned lies outside the constraints, k-means over the
    // training embeddings to the nearest bound (100 iterations, 10 restarts, base seed 0).
    VBxOutput refineWithConstraints(const std::vector<std::vector<double>>& rhoFeatures,
                                    const std::vector<std::vector<double>>& trainingEmbeddings,
                                    const std::vector<std::int64_t>& initialClusters,
                                    const std::optional<SpeakerCountConstraints>& constraints) const;

private:
    struct CoreResult {
        std::vector<double> gamma;
        std::vector<double> pi;
        std::vector<double> elbos;
    };
    CoreResult runVBx(const std::vector<double>& features, std::int64_t frameCount, std::int64_t dimension,
                      const std::vector<double>& phi, std::vector<double> initialGamma, std::int64_t speakerCount,
                      std::int64_t maxIterations, double epsilon, double Fa, double Fb, double initSmoothing) const;
    static std::vector<std::vector<double>> reshapeGamma(const std::vector<double>& gamma, std::int64_t frameCount,
                                                         std::int64_t speakerCount);
};

}  // namespace dorive
