/*
 * Refines initial speaker labels with variational-Bayes iterations over PLDA features. refine
 * flattens the rows into a T×D buffer and builds a one-hot T×S gamma from the labels. runVBx then
 * alternates between speaker posteriors, frame responsibilities and weights pi, recording an ELBO
 * per iteration. refine also takes the argmax labels. refineWithConstraints runs refine and, when
 * the number of assigned speakers falls outside the bounds, replaces the labels and centroids with
 * k-means output over the training embeddings.
 */
#include "Dorive/Diarizer/Offline/Clustering/VBxClustering.hpp"

#include "Dorive/Diarizer/Offline/Clustering/KMeansClustering.hpp"
#include "Dorive/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Dorive/Diarizer/Offline/Utils/DiarizationSignposts.hpp"
#include "Dorive/Diarizer/Offline/Utils/LabelHistogram.hpp"
#include "Platform/Numerics/Matrix.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

namespace dorive {

using platform::numerics::Transpose;

namespace {

// The natural log of 2π, used in the standard-normal log density.
constexpr double logTwoPi = 1.8378770664093453;
constexpr std::int64_t int32Limit = std::numeric_limits<std::int32_t>::max();

std::size_t size(std::int64_t value) { return static_cast<std::size_t>(value); }

// Accepts only values in [0, 2^31 - 1]. Any other value throws processingFailed, which refine
// catches and turns into its fallback.
void requireInt32(std::int64_t value, const char* subject) {
    if (value < 0 || value > int32Limit) {
        throw OfflineDiarizationError::processingFailed(std::string(subject) + " exceeds supported range");
    }
}

// Each row of gamma divided by its sum; a row whose sum is not positive and finite becomes uniform.
void normaliseRows(std::vector<double>& gamma, std::int64_t frames, std::int64_t speakers) {
    // Callers pass speakers >= 1, so this is finite. A row that is all zero or holds NaN becomes
    // uniform.
    const double uniform = 1.0 / static_cast<double>(speakers);
    for (std::int64_t t = 0; t < frames; ++t) {
        double* row = gamma.data() + t * speakers;
        double total = 0;
        for (std::int64_t k = 0; k < speakers; ++k) total += row[k];
        for (std::int64_t k = 0; k < speakers; ++k) row[k] = total > 0 && std::isfinite(total) ? row[k] / total : uniform;
    }
}


}  // namespace

// gamma is row-major T×S and taken by value, so the caller's buffer is left as it was. It returns
// the last gamma, the normalised pi and one ELBO per iteration run.
VBxClustering::CoreResult VBxClustering::runVBx(const std::vector<double>& features, std::int64_t frameCount,
                                                std::int64_t dimension, const std::vector<double>& phiIn,
                                                std::vector<double> gamma, std::int64_t speakerCount,
                                                std::int64_t maxIterations, double epsilon, double Fa, double Fb,
                                                double initSmoothing) const {
    requireInt32(frameCount, "VBx frame count");
    requireInt32(speakerCount, "VBx speaker count");
    requireInt32(dimension, "VBx feature dimension");
    // The product is checked as well, so each size later passed to the numeric routines stays in
    // range: D = 128 and S = 10 give 1280.
    requireInt32(dimension * speakerCount, "VBx speaker statistics size");
    if (maxIterations < 0) throw OfflineDiarizationError::processingFailed("VBx iteration count is negative");
    const std::int64_t T = frameCount, D = dimension, S = speakerCount;
    const double uniform = 1.0 / static_cast<double>(S);

    // Turns each row into a softmax of row × initSmoothing, with the maximum subtracted so exp
    // cannot overflow. At 7, the one-hot row [1, 0, 0] becomes about [0.9982, 0.0009, 0.0009]. A
    // negative initSmoothing skips this step.
    if (initSmoothing >= 0) {
        for (std::int64_t t = 0; t < T; ++t) {
            double* row = gamma.data() + t * S;
            double maximum = -std::numeric_limits<double>::infinity();
            for (std::int64_t k = 0; k < S; ++k) maximum = std::max(maximum, row[k] * initSmoothing);
            double total = 0;
            for (std::int64_t k = 0; k < S; ++k) total += (row[k] = std::exp(row[k] * initSmoothing - maximum));
            for (std::int64_t k = 0; k < S; ++k) row[k] = total > 0 && std::isfinite(total) ? row[k] / total : uniform;
        }
    }
    // After smoothing, the rows already sum to 1. This pass matters when smoothing is skipped: an
    // all-zero row, such as a frame with no label, becomes uniform.
    normaliseRows(gamma, T, S);
    std::vector<double> pi(size(S), uniform);

    std::vector<double> phi(size(D));
    // Flooring psi at 1e-12 keeps sqrt and the later denominators positive.
    for (std::int64_t d = 0; d < D; ++d) phi[size(d)] = std::max(phiIn[size(d)], 1e-12);
    std::vector<double> rho(size(T * D));
    std::vector<double> g(size(T));
    // rho scales each feature by sqrt(phi). g[t] = -0.5 (|x|² + D log 2π) is the log density of
    // the raw frame under a standard normal.
    for (std::int64_t t = 0; t < T; ++t) {
        double squares = 0;
        for (std::int64_t d = 0; d < D; ++d) {
            const double x = features[size(t * D + d)];
            rho[size(t * D + d)] = x * std::sqrt(phi[size(d)]);
            squares += x * x;
        }
        g[size(t)] = -0.5 * (squares + static_cast<double>(D) * logTwoPi);
    }

    const double ratio = Fa / Fb;
    std::vector<double> ones(size(T), 1.0), counts(size(S)), invL(size(S * D)), alpha(size(S * D)), q(size(S)),
        logP(size(T * S)), logPi(size(S)), row(size(S));
    std::vector<double> elbos;
    double previous = -std::numeric_limits<double>::max();
    // With maxIterations 0 the loop never runs: elbos stays empty and gamma stays as initialised.
    for (std::int64_t i = 0; i < maxIterations; ++i) {
        // Speaker statistics from the gamma left by the previous iteration.
        platform::numerics::gemv(Transpose::yes, size(T), size(S), 1.0, gamma.data(), size(S), ones.data(), 0.0, counts.data());
        platform::numerics::gemm(Transpose::yes, Transpose::no, size(S), size(D), size(T), 1.0, gamma.data(), size(S),
                                 rho.data(), size(D), 0.0, alpha.data(), size(D));
        for (std::int64_t k = 0; k < S; ++k) {
            double quadratic = 0;
            for (std::int64_t d = 0; d < D; ++d) {
                const std::size_t at = size(k * D + d);
                // invL = 1/(1 + Fa/Fb · count · phi) is the posterior variance per speaker and
                // dimension, and alpha is scaled into the posterior mean. A denominator at or
                // below 1e-12 gives 1e12 instead of a division.
                const double denominator = 1.0 + ratio * counts[size(k)] * phi[size(d)];
                invL[at] = denominator <= 1e-12 ? 1e12 : 1.0 / denominator;
                alpha[at] = ratio * invL[at] * alpha[at];
                quadratic += (alpha[at] * alpha[at] + invL[at]) * phi[size(d)];
            }
            q[size(k)] = quadratic;
        }
        // logP = rho·alphaᵀ is T×S: for each frame, the dot product with each speaker's mean.
        platform::numerics::gemm(Transpose::no, Transpose::yes, size(T), size(S), size(D), 1.0, rho.data(), size(D),
                                 alpha.data(), size(D), 0.0, logP.data(), size(S));
        // The floor keeps the log of an empty speaker finite, at about -18.42.
        for (std::int64_t k = 0; k < S; ++k) logPi[size(k)] = std::log(std::max(pi[size(k)], 1e-8));

        double evidence = 0;
        for (std::int64_t t = 0; t < T; ++t) {
            double maximum = -std::numeric_limits<double>::infinity();
            for (std::int64_t k = 0; k < S; ++k) {
                // Each frame score is Fa × (logP - q/2 + g) + log pi. Taking the softmax over
                // speakers gives the new gamma row, and evidence collects each row's log-sum-exp.
                // A non-finite or zero total falls back to uniform and adds only the maximum.
                row[size(k)] = Fa * (logP[size(t * S + k)] - 0.5 * q[size(k)] + g[size(t)]) + logPi[size(k)];
                maximum = std::max(maximum, row[size(k)]);
            }
            double total = 0;
            for (std::int64_t k = 0; k < S; ++k) total += (row[size(k)] = std::exp(row[size(k)] - maximum));
            double* out = gamma.data() + t * S;
            if (total > 0 && std::isfinite(total)) {
                for (std::int64_t k = 0; k < S; ++k) out[k] = row[size(k)] / total;
                evidence += maximum + std::log(total);
            } else {
                for (std::int64_t k = 0; k < S; ++k) out[k] = uniform;
                evidence += maximum;
            }
        }
        // The new pi is the column sums of the updated gamma, normalised. A weight total that is
        // not positive and finite gives uniform weights.
        platform::numerics::gemv(Transpose::yes, size(T), size(S), 1.0, gamma.data(), size(S), ones.data(), 0.0, pi.data());
        double weight = 0;
        for (double value : pi) weight += value;
        for (double& value : pi) value = weight > 0 && std::isfinite(weight) ? value / weight : uniform;

        // invL and alpha still come from this iteration's posterior step, computed before gamma
        // changed. The Fb term sums 0.5 (log v - v - m² + 1) over every speaker and dimension,
        // which is minus the KL divergence of each N(m, v) from a standard normal.
        double logSum = 0, invSum = 0, alphaSquares = 0;
        for (std::size_t at = 0; at < invL.size(); ++at) {
            logSum += std::log(invL[at]);
            invSum += invL[at];
            alphaSquares += alpha[at] * alpha[at];
        }
        const double elbo = evidence + (Fb / 2.0) * (logSum - invSum - alphaSquares + static_cast<double>(D * S));
        elbos.push_back(elbo);
        // Stops once two successive ELBOs differ by less than epsilon. With epsilon 1e-4, the
        // values -500.0 and then -499.99995 differ by 5e-5, so it stops after 2 iterations. The
        // first iteration never stops early unless it is also the last.
        if ((i > 0 && std::fabs(elbo - previous) < epsilon) || i + 1 == maxIterations) break;
        previous = elbo;
    }
    return {std::move(gamma), std::move(pi), std::move(elbos)};
}

// Expects gamma to hold frameCount × speakerCount entries and copies out one row per frame.
std::vector<std::vector<double>> VBxClustering::reshapeGamma(const std::vector<double>& gamma, std::int64_t frameCount,
                                                            std::int64_t speakerCount) {
    std::vector<std::vector<double>> rows(size(frameCount));
    for (std::int64_t t = 0; t < frameCount; ++t) {
        rows[size(t)].assign(gamma.begin() + t * speakerCount, gamma.begin() + (t + 1) * speakerCount);
    }
    return rows;
}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>>& rhoFeatures,
                                const std::vector<std::int64_t>& initialClusters) const {
    const auto T = static_cast<std::int64_t>(rhoFeatures.size());
    if (T == 0) return {};
    const auto D = static_cast<std::int64_t>(rhoFeatures.front().size());
    if (D == 0) {
        logger.error("VBx received empty feature vectors");
        return {};
    }
    const SignpostInterval interval(signposter, "VBx Clustering Algorithm");
    std::vector<double> phi = pldaTransform.psi;
    if (static_cast<std::int64_t>(phi.size()) != D) {
        logger.warning("PLDA psi dimension (" + std::to_string(phi.size()) + ") mismatches rho dimension (" +
                       std::to_string(D) + "); falling back to identity");
        phi.assign(size(D), 1.0);
    }
    // S counts the distinct labels, with a minimum of 1. Labels are then clamped to [0, S - 1], so
    // labels {0, 5} give S = 2 with label 5 in column 1, and labels {3, 3} give S = 1 with
    // everything in column 0.
    const auto S = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::set<std::int64_t>(initialClusters.begin(), initialClusters.end()).size()));
    logger.debug("VBx warm start clusters: " + std::to_string(S) + " histogram: " + labelHistogramText(initialClusters));

    std::vector<double> features(size(T * D), 0.0);
    for (std::int64_t t = 0; t < T; ++t) {
        const auto& row = rhoFeatures[size(t)];
        std::copy_n(row.begin(), std::min(row.size(), size(D)), features.begin() + t * D);
    }
    std::vector<double> gamma(size(T * S), 0.0);
    if (initialClusters.empty()) {
        std::fill(gamma.begin(), gamma.end(), 1.0 / static_cast<double>(S));
    } else {
        // Only the first min(labels, T) rows get a one. Any later row stays zero and becomes
        // uniform in the core.
        for (std::size_t j = 0; j < std::min(initialClusters.size(), size(T)); ++j) {
            gamma[j * size(S) + size(std::clamp<std::int64_t>(initialClusters[j], 0, S - 1))] = 1.0;
        }
    }

    CoreResult core;
    try {
        // The initial smoothing factor is fixed at 7.
        core = runVBx(features, T, D, phi, gamma, S, config.vbx.maxIterations, config.vbx.convergenceTolerance,
                      config.clustering.warmStartFa, config.clustering.warmStartFb, 7.0);
    } catch (const std::exception& error) {
        logger.error(std::string("VBx failed to prepare BLAS arguments: ") + error.what());
        // On failure, the output keeps the unsmoothed one-hot gamma, uniform weights and no ELBOs.
        core = {std::move(gamma), std::vector<double>(size(S), 1.0 / static_cast<double>(S)), {}};
    }

    VBxOutput output;
    output.gamma = reshapeGamma(core.gamma, T, S);
    std::vector<std::int64_t> hard;
    hard.reserve(size(T));
    // The hard label is the first column holding the row maximum. A row with fewer than two
    // entries gets 0.
    for (const auto& row : output.gamma) {
        std::size_t best = 0;
        for (std::size_t k = 1; k < row.size(); ++k) {
            if (row[k] > row[best]) best = k;
        }
        hard.push_back(row.size() < 2 ? 0 : static_cast<std::int64_t>(best));
    }
    if (core.pi.empty()) {
        logger.debug("VBx mixture weights unavailable");
    } else {
        const auto [lowest, highest] = std::minmax_element(core.pi.begin(), core.pi.end());
        logger.debug("VBx mixture weights \u2013 min: " + platform::format("%@", *lowest) + ", max: " +
                     platform::format("%@", *highest) + ", count: " + std::to_string(S));
    }
    output.pi = std::move(core.pi);
    output.hardClusters = {std::move(hard)};
    output.numClusters = S;
    output.elbos = std::move(core.elbos);
    return output;
}

// The target is the nearest violated bound: with bounds [2, 4], 1 assigned speaker gives 2 and 6
// give 4. k-means replaces only the labels, centroids and count; gamma, pi and elbos still come
// from VBx.
VBxOutput VBxClustering::refineWithConstraints(const std::vector<std::vector<double>>& rhoFeatures,
                                               const std::vector<std::vector<double>>& trainingEmbeddings,
                                               const std::vector<std::int64_t>& initialClusters,
                                               const std::optional<SpeakerCountConstraints>& constraints) const {
    VBxOutput out = refine(rhoFeatures, initialClusters);
    if (!constraints) return out;
    const std::int64_t assigned = out.assignedClusterCount();
    const std::int64_t minimum = constraints->minSpeakers, maximum = constraints->maxSpeakers;
    if (assigned >= minimum && assigned <= maximum) return out;
    const std::int64_t target = assigned < minimum ? minimum : maximum;
    logger.info("Speaker count " + std::to_string(assigned) + " outside bounds [" + std::to_string(minimum) + ", " +
                std::to_string(maximum) + "]; re-clustering to " + std::to_string(target));
    auto kmeans = KMeansClustering::clusterWithCentroidsNInit(trainingEmbeddings, target, 100, 10, 0);
    out.hardClusters = {std::move(kmeans.clusters)};
    out.centroids = std::move(kmeans.centroids);
    out.numClusters = target;
    out.wasAdjusted = true;
    out.originalClusterCount = assigned;
    return out;
}

}  // namespace dorive
