// Custom vocabulary on the multilingual engine: the bias is built from the terms and the loaded tokenizer, and
// every decode step that yields logits takes the bias's favourite when its boosted score beats the arg-max.
// The fused arg-max decoder gives no logits, so decoder_joint is loaded beside it when a bias needs one.

#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "Dorive/ASR/Parakeet/Streaming/ModelTensors.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <unistd.h>

namespace dorive {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;

// Returns false when the value is absent, empty or exactly "0"; otherwise true unless it equals
// "false" in any letter case. So "FALSE" turns logging off, while "1", "yes" or "no" all turn it
// on.
bool StreamingNemotronMultilingualAsrManager::parseBiasLogEnabled(const std::optional<std::string>& value) {
    if (!value || value->empty() || *value == "0") return false;
    std::string lower(*value);
    // The cast to unsigned char keeps std::tolower defined for bytes above 127, which are negative
    // as plain char.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower != "false";
}

bool StreamingNemotronMultilingualAsrManager::nemotronBiasLogEnabled() {
    // The function-local static reads DORIVE_BIAS_LOG once per process, on the first call, and
    // initialises it thread-safely. Later changes to the environment have no effect.
    static const bool enabled = [] {
        const char* value = std::getenv("DORIVE_BIAS_LOG");
        return parseBiasLogEnabled(value ? std::optional<std::string>(value) : std::nullopt);
    }();
    return enabled;
}

// Terms are replaced and the bias rebuilt under the same lock, so selectToken never sees new terms
// paired with an old bias.
void StreamingNemotronMultilingualAsrManager::setCustomVocabulary(std::vector<CustomVocabularyTerm> terms) {
    std::lock_guard lock(mutex_);
    vocabularyTerms_ = std::move(terms);
    rebuildVocabularyBiasLocked();
}

bool StreamingNemotronMultilingualAsrManager::vocabularyBiasPrefersLogits() const {
    std::lock_guard lock(mutex_);
    return vocabularyBiasPrefersLogitsLocked();
}

// The caller must hold mutex_. True only with a bias plus either decoder_joint or both decoder and
// joint loaded, the step forms that give a logits row.
bool StreamingNemotronMultilingualAsrManager::vocabularyBiasPrefersLogitsLocked() const {
    return vocabularyBias_ && (decoderJoint_ || (decoder_ && joint_));
}

// The caller must hold mutex_. With no terms or no tokenizer, any previous bias is dropped.
void StreamingNemotronMultilingualAsrManager::rebuildVocabularyBiasLocked() {
    if (vocabularyTerms_.empty() || !tokenizer_) {
        vocabularyBias_.reset();
        return;
    }
    // decoder_joint is loaded only when the noencproj decoder is absent, the fused arg-max decoder
    // is present, and neither logits path is loaded yet. If loading fails, the bias stays off
    // rather than being built for a decoder that cannot apply it.
    if (!decoderJointNoEncProj_ && decoderJointArgmax_ && !decoderJoint_ && (!decoder_ || !joint_)) {
        loadLogitsStepDecoderForVocabulary();
        if (!decoderJoint_) {
            vocabularyBias_.reset();
            logger_.error("Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
                          "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
                          "decoder_joint_noencproj or decoder_joint asset to enable it.");
            return;
        }
    }
    // Heavy terms are counted only for the warning; the terms themselves are not changed here.
    const auto heavy = std::count_if(vocabularyTerms_.begin(), vocabularyTerms_.end(), [](const CustomVocabularyTerm& term) {
        return term.weight && *term.weight > NemotronVocabularyBias::weightCeiling;
    });
    if (heavy > 0) {
        logger_.warning(platform::format(
            "Custom vocabulary: %@ term(s) with weight > %@ use the %@ default instead (a weight that large is a CTC "
            "rescoring value, not a per-token logit bonus)",
            static_cast<std::int64_t>(heavy), NemotronVocabularyBias::weightCeiling, NemotronVocabularyBias::defaultBoost));
    }
    // Only ids in [0, vocabSize) reach the bias. The map orders them by id, and emplace keeps the
    // first piece seen for a repeated id.
    std::map<std::int64_t, std::string> pieces;
    for (const auto& [id, piece] : tokenizer_->vocabulary()) {
        if (id >= 0 && id < config_.vocabSize) pieces.emplace(id, piece);
    }
    // make can return null, for example when every term fails its guards; selectTokenLocked then
    // returns the plain arg-max.
    vocabularyBias_ = NemotronVocabularyBias::make(vocabularyTerms_, pieces, NemotronVocabularyBias::defaultBoost);
    if (!vocabularyBias_) {
        logger_.warning("Custom vocabulary: no usable terms after length/weight guards");
    } else if (!decoderJointNoEncProj_ && decoderJointArgmax_) {
        logger_.info("Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
                     "(decoder_joint_argmax) asset so emissions can be biased");
    }
}

// Does nothing if decoder_joint is already loaded or no model directory is known. It never throws:
// a load failure leaves decoderJoint_ null and logs a warning, and the caller checks
// decoderJoint_.
void StreamingNemotronMultilingualAsrManager::loadLogitsStepDecoderForVocabulary() {
    if (decoderJoint_ || !modelDirectory_) return;
    const fs::path& folder = *modelDirectory_;
    try {
        const auto bundle = locateOptionalModelBundle(folder, "decoder_joint.mlmodelc", "decoder_joint.mlpackage");
        // A missing bundle returns silently; the caller's error message reports the outcome.
        if (!bundle) return;
        decoderJoint_ = platform::ml::MLModel::load(*bundle, mlConfiguration_);
        decoderJointPredictionOptions_ = makePredictionOptions(decoderJoint_.get());
        logger_.info("Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path exposes no logits, so "
                     "biased decoding uses B1");
    } catch (const std::exception& failure) {
        // Reset here so a model that loaded, followed by a failure in makePredictionOptions, does
        // not count as a usable logits decoder.
        decoderJoint_.reset();
        logger_.warning("Custom vocabulary: failed to load decoder_joint from " + folder.string() + ": " + failure.what());
    }
}

// ---- token choice ----

float StreamingNemotronMultilingualAsrManager::ScoreRow::value(std::int64_t id) const {
    // A linear row is read by flat index. Otherwise the score sits at origin + id * stride inside
    // a larger tensor.
    if (linear) return (*array)[id].floatValue();
    return ModelTensors::floatAt(*array, origin + id * stride);
}

std::int64_t StreamingNemotronMultilingualAsrManager::selectToken(const MLMultiArray& logits) {
    std::lock_guard lock(mutex_);
    return selectTokenLocked(logits);
}

// The caller must hold mutex_. A negative arg-max is passed back untouched. The whole array is one
// linear row whose width is its element count.
std::int64_t StreamingNemotronMultilingualAsrManager::selectTokenLocked(const MLMultiArray& logits) {
    const std::int64_t best = ModelTensors::argmax(logits);
    if (!vocabularyBias_ || best < 0) return best;
    return applyVocabularyBias(best, ScoreRow{&logits, 0, 1, logits.count(), true});
}

// A candidate replaces best only when its logit plus boost is strictly greater than the best score
// so far, and among several candidates the first one reaching the top score wins. For example,
// with best = 5.0, a candidate at 3.5 with boost 2.0 scores 5.5 and wins; with boost 1.5 it ties
// at 5.0 and best stays.
std::int64_t StreamingNemotronMultilingualAsrManager::applyVocabularyBias(std::int64_t best, const ScoreRow& row) {
    const auto& candidates = vocabularyBias_->candidates();
    if (candidates.empty()) return best;
    // A plain choice outside the row (a blank beyond a narrow vocabulary) has no score to defend.
    const bool bestInRow = best >= 0 && best < row.width;
    const float bestValue = bestInRow ? row.value(best) : -std::numeric_limits<float>::infinity();
    float score = bestValue;
    std::int64_t winner = best;
    for (const auto& candidate : candidates) {
        // Candidate ids outside the row are skipped, so no read goes past its width.
        if (candidate.tokenId < 0 || candidate.tokenId >= row.width) continue;
        const float boosted = row.value(candidate.tokenId) + candidate.boost;
        if (boosted > score) {
            score = boosted;
            winner = candidate.tokenId;
        }
    }
    // A line is written only when the bias actually changed the choice and logging is enabled.
    if (winner != best && nemotronBiasLogEnabled()) {
        const auto piece = [&](std::int64_t id) {
            // A token with no raw piece, or a missing tokenizer, prints as "?".
            const auto raw = tokenizer_ ? tokenizer_->rawToken(id) : std::nullopt;
            return raw.value_or("?");
        };
        const std::string line = platform::format("bias-flip: '%@'(%@) -> '%@'(%@)\n",
                                                  best == config_.blankIdx ? std::string("<blank>") : piece(best),
                                                  bestValue, piece(winner), row.value(winner));
        // One write, so lines from two engines never interleave.
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
    }
    return winner;
}

}  // namespace dorive
