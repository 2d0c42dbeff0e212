/*
 * Drives the two functions of the stateful model over one shared model state that holds per-layer
 * fp16 key and value caches, while the engine tracks the cache position itself. prefill feeds
 * conditioning rows in batches and generateFrame runs one step; both pass the position in and
 * advance it. reset, resetToZero and captureSnapshot copy the cache buffers into and out of the
 * state as raw fp16 bit patterns. fp16Snapshot converts a float voice cache into that form. A
 * mutex guards position and state in the member calls that touch them, and StateError names the
 * buffer or output that failed.
 */
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"

#include "Dorive/TTS/PocketTTS/PocketTTSError.hpp"
#include "Dorive/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/Numerics/Half.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dorive {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using S = PocketTtsSynthesizer;

constexpr std::int64_t statePositions = PocketTtsConstants::kvCacheMaxLen;
constexpr std::int64_t stateEmbeddingWidth = PocketTtsConstants::embeddingDim;
// Each layer buffer holds one embedding-width row per cache position; resets and zero fills rely
// on that element count.
static_assert(PocketTtsStateEngine::bufferElements == statePositions * stateEmbeddingWidth);

// Per-layer state buffer names; layer 2 gives k_cache2 and v_cache2.
std::string keyName(std::int64_t layer) { return "k_cache" + std::to_string(layer); }
std::string valueName(std::int64_t layer) { return "v_cache" + std::to_string(layer); }

std::string stateErrorKindName(PocketTtsStateEngine::StateError::Kind kind) {
    using Kind = PocketTtsStateEngine::StateError::Kind;
    switch (kind) {
        case Kind::stateBufferMismatch: return "stateBufferMismatch";
        case Kind::unsupportedStateLayout: return "unsupportedStateLayout";
        case Kind::missingOutput: return "missingOutput";
    }
    // Reached only for a value outside the enum's cases.
    return "unknown";
}

// Visits the element offsets of a four-dimensional strided buffer in row-major order of its shape.
template <class Visit> void walkStrided(const MLMultiArray& buffer, const std::string& name, Visit&& visit) {
    const auto& shape = buffer.shape();
    const auto& strides = buffer.strides();
    // Only four-dimensional layouts are walked; anything else is reported as unsupported.
    if (shape.size() != 4 || strides.size() != 4) throw PocketTtsStateEngine::StateError::unsupportedStateLayout(name);
    std::size_t index = 0;
    for (std::int64_t d0 = 0; d0 < shape[0]; ++d0) {
        for (std::int64_t d1 = 0; d1 < shape[1]; ++d1) {
            for (std::int64_t d2 = 0; d2 < shape[2]; ++d2) {
                for (std::int64_t d3 = 0; d3 < shape[3]; ++d3) {
                    visit(index++, d0 * strides[0] + d1 * strides[1] + d2 * strides[2] + d3 * strides[3]);
                }
            }
        }
    }
}

}  // namespace

// The message is rendered once; only a mismatch carries counts, as in
// stateBufferMismatch(k_cache0, expected: 10, actual: 8), while other kinds read like
// missingOutput(is_eos).
PocketTtsStateEngine::StateError::StateError(Kind kind, std::string name, std::int64_t expected, std::int64_t actual)
    : kind_(kind), name_(std::move(name)), expected_(expected), actual_(actual) {
    rendered_ = stateErrorKindName(kind_) + "(" + name_;
    if (kind_ == Kind::stateBufferMismatch) {
        rendered_ += ", expected: " + std::to_string(expected_) + ", actual: " + std::to_string(actual_);
    }
    rendered_ += ")";
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::stateBufferMismatch(std::string name,
                                                                                       std::int64_t expected,
                                                                                       std::int64_t actual) {
    return {Kind::stateBufferMismatch, std::move(name), expected, actual};
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::unsupportedStateLayout(std::string name) {
    return {Kind::unsupportedStateLayout, std::move(name), 0, 0};
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::missingOutput(std::string name) {
    return {Kind::missingOutput, std::move(name), 0, 0};
}

// The state is made by the generate function and is also passed to prefill, so both read and write
// the same caches.
PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, std::int64_t layers)
    : models_(std::move(models)), state_(models_.generate->makeState()), layers_(layers) {}

float PocketTtsStateEngine::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

// Dense row-major means the last stride is 1 and each earlier stride is the product of the later
// dimensions; shape {2,3,4} needs strides {12,4,1}.
bool PocketTtsStateEngine::isContiguous(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        if (strides[i] != expected) return false;
        expected *= shape[i];
    }
    return true;
}

// Only fp16 buffers are accepted, and their element count must equal the expected count.
void PocketTtsStateEngine::validateBuffer(const MLMultiArray& buffer, const std::string& name, std::int64_t expectedCount) {
    if (buffer.dataType() != MLMultiArrayDataType::float16) throw StateError::unsupportedStateLayout(name);
    if (buffer.count() != expectedCount) throw StateError::stateBufferMismatch(name, expectedCount, buffer.count());
}

void PocketTtsStateEngine::writeBuffer(MLMultiArray& buffer, std::span<const std::uint16_t> values, const std::string& name) {
    validateBuffer(buffer, name, static_cast<std::int64_t>(values.size()));
    auto* bits = buffer.data<std::uint16_t>();
    if (buffer.isContiguous()) {
        // The empty case skips memcpy, which must not be given a null pointer even for zero bytes.
        if (!values.empty()) std::memcpy(bits, values.data(), values.size() * sizeof(std::uint16_t));
        return;
    }
    walkStrided(buffer, name, [&](std::size_t index, std::int64_t offset) { bits[offset] = values[index]; });
}

std::vector<std::uint16_t> PocketTtsStateEngine::readBuffer(const MLMultiArray& buffer, const std::string& name) {
    // The expected count is the buffer's own, so this check only enforces the fp16 type.
    validateBuffer(buffer, name, buffer.count());
    std::vector<std::uint16_t> values(static_cast<std::size_t>(buffer.count()), 0);
    const auto* bits = buffer.data<const std::uint16_t>();
    if (buffer.isContiguous()) {
        if (!values.empty()) std::memcpy(values.data(), bits, values.size() * sizeof(std::uint16_t));
        return values;
    }
    walkStrided(buffer, name, [&](std::size_t index, std::int64_t offset) { values[index] = bits[offset]; });
    return values;
}

void PocketTtsStateEngine::writeStateBuffer(std::span<const std::uint16_t> values, const std::string& name) {
    // withMultiArray exposes the named buffer inside the state for the copy.
    state_->withMultiArray(name, [&](MLMultiArray& buffer) { writeBuffer(buffer, values, name); });
}

std::vector<std::uint16_t> PocketTtsStateEngine::readStateBuffer(const std::string& name) const {
    return state_->withMultiArray(name, [&](MLMultiArray& buffer) { return readBuffer(buffer, name); });
}

// The snapshot must hold at least as many layers as the model; extra layers are ignored. A throw
// partway leaves the earlier layers overwritten and the position unchanged.
void PocketTtsStateEngine::reset(const Fp16Snapshot& snapshot) {
    std::lock_guard lock(mutex_);
    const auto layers = static_cast<std::size_t>(layers_);
    if (snapshot.kBuffers.size() < layers || snapshot.vBuffers.size() < layers) {
        throw PocketTTSError::processingFailed("State snapshot holds " + std::to_string(snapshot.kBuffers.size()) + "/" +
                                               std::to_string(snapshot.vBuffers.size()) + " layers, the model " +
                                               std::to_string(layers_));
    }
    for (std::size_t i = 0; i < layers; ++i) {
        writeStateBuffer(snapshot.kBuffers[i], keyName(static_cast<std::int64_t>(i)));
        writeStateBuffer(snapshot.vBuffers[i], valueName(static_cast<std::int64_t>(i)));
    }
    position_ = snapshot.position;
}

void PocketTtsStateEngine::resetToZero() {
    std::lock_guard lock(mutex_);
    // One zero buffer is shared by every key and value write.
    const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(bufferElements), 0);
    for (std::int64_t i = 0; i < layers_; ++i) {
        writeStateBuffer(zeros, keyName(i));
        writeStateBuffer(zeros, valueName(i));
    }
    position_ = 0.0f;
}

PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::captureSnapshot() const {
    std::lock_guard lock(mutex_);
    Fp16Snapshot snapshot;
    for (std::int64_t i = 0; i < layers_; ++i) {
        snapshot.kBuffers.push_back(readStateBuffer(keyName(i)));
        snapshot.vBuffers.push_back(readStateBuffer(valueName(i)));
    }
    snapshot.position = position_;
    return snapshot;
}

// Does nothing for fewer than one token; otherwise it checks cache room first, then runs the
// prefill function batch by batch.
void PocketTtsStateEngine::prefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount) {
    std::lock_guard lock(mutex_);
    if (tokenCount < 1) return;
    // Rows past the last cache position would be dropped or wrap inside the model: refuse them up front.
    const bool inRange = position_ >= 0.0f && position_ <= static_cast<float>(statePositions);
    // A position outside 0 to statePositions is passed as -1.
    S::requireCacheRoom(inRange ? static_cast<std::int64_t>(position_) : -1, tokenCount);
    const auto available = static_cast<std::int64_t>(flatConditioning.size());
    for (std::int64_t offset = 0; offset < tokenCount;) {
        // Batches are at most condPrefillMaxTokens rows; 70 tokens with a limit of 32 run as 32,
        // 32 and 6.
        const std::int64_t n = std::min(tokenCount - offset, PocketTtsConstants::condPrefillMaxTokens);
        // Both bounds are clamped to the floats actually present, so a short conditioning vector
        // is never read past its end.
        const std::int64_t first = std::min(offset * stateEmbeddingWidth, available);
        const std::int64_t count = std::min(n * stateEmbeddingWidth, available - first);
        const float position = position_;
        const auto valid = static_cast<float>(n);
        // The input is always shaped as a full batch; valid_len gives the number of real rows in
        // it.
        S::Inputs inputs{
            {"conditioning", S::floatArray({1, PocketTtsConstants::condPrefillMaxTokens, stateEmbeddingWidth},
                                           flatConditioning.data() + first, static_cast<std::size_t>(count))},
            {"valid_len", S::floatArray({1}, &valid, 1)},
            {"position", S::floatArray({1}, &position, 1)}};
        const platform::ml::MLDictionaryFeatureProvider provider(inputs);
        const auto outputs = models_.prefill->prediction(provider, *state_);
        const auto next = S::outputArray(*outputs, "new_position");
        // The model's own new_position wins when present; otherwise the position advances by the
        // rows fed.
        position_ = next && next->count() > 0 ? (*next)[0].floatValue() : position_ + static_cast<float>(n);
        offset += n;
    }
}

// Runs one generate step at the current position and returns the latent with the first is_eos
// value.
PocketTtsStateEngine::Frame PocketTtsStateEngine::generateFrame(std::span<const float> sequence, std::span<const float> noise) {
    std::lock_guard lock(mutex_);
    constexpr auto latentDim = static_cast<std::size_t>(PocketTtsConstants::latentDim);
    if (sequence.size() < latentDim || noise.size() < latentDim) {
        throw PocketTTSError::processingFailed("State generate needs 32 sequence and 32 noise values, got " +
                                               std::to_string(sequence.size()) + " and " + std::to_string(noise.size()));
    }
    const float position = position_;
    S::Inputs inputs{{"sequence", S::floatArray({1, 1, PocketTtsConstants::latentDim}, sequence.data(), latentDim)},
                     {"latent_init", S::floatArray({1, PocketTtsConstants::latentDim}, noise.data(), latentDim)},
                     {"position", S::floatArray({1}, &position, 1)}};
    const platform::ml::MLDictionaryFeatureProvider provider(inputs);
    const auto outputs = models_.generate->prediction(provider, *state_);
    const auto latent = S::outputArray(*outputs, "latent_final");
    if (!latent) throw StateError::missingOutput("latent_final");
    const auto eos = S::outputArray(*outputs, "is_eos");
    if (!eos || eos->count() < 1) throw StateError::missingOutput("is_eos");
    Frame frame{S::readFloatArray(*latent, PocketTtsConstants::latentDim), (*eos)[0].floatValue()};
    // Each frame occupies one cache position.
    position_ += 1.0f;
    return frame;
}

// Each layer's float cache holds the keys followed by the values, each `half` long. Both halves
// are converted into fp16 buffers of full capacity whose unused tail stays zero.
PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot,
                                                                      std::int64_t layers) {
    const auto half = S::checkVoiceSnapshot(snapshot, layers, "capacity");
    Fp16Snapshot result;
    for (const auto& layer : snapshot.layers) {
        const auto& cache = layer.cache;
        std::vector<std::uint16_t> keys(static_cast<std::size_t>(bufferElements), 0);
        std::vector<std::uint16_t> values(static_cast<std::size_t>(bufferElements), 0);
        platform::numerics::convertFloatToHalf(std::span(cache).first(half), std::span(keys).first(half));
        platform::numerics::convertFloatToHalf(std::span(cache).subspan(half, half), std::span(values).first(half));
        result.kBuffers.push_back(std::move(keys));
        result.vBuffers.push_back(std::move(values));
    }
    // The position comes from the first layer's offset, or 0 when there are no layers.
    result.position = snapshot.layers.empty() ? 0.0f : static_cast<float>(snapshot.layers.front().offset);
    return result;
}

}  // namespace dorive
