#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"
#include "Platform/ML/MLModel.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorive {

// Output names of a transformer model (conditioning or flow LM), found from the model's own descriptions:
// converted models number their per-layer outputs by graph order, not by layer.
struct PocketTtsLayerKeys {
    enum class ModelKind { cond, flowLM };

    class DiscoveryError : public platform::LocalizedError {
    public:
        enum class Kind { shapeMismatch, positionMismatch, missingFlowLMOutputs };
        static DiscoveryError shapeMismatch(const std::string& modelName, std::int64_t expectedLayers, std::int64_t actualCaches);
        static DiscoveryError positionMismatch(const std::string& modelName, std::int64_t cacheCount, std::int64_t positionCount);
        static DiscoveryError missingFlowLMOutputs(const std::string& modelName, bool hasTransformer, bool hasEos);
        Kind kind() const { return kind_; }

    private:
        DiscoveryError(Kind kind, std::string message) : LocalizedError(std::move(message)), kind_(kind) {}
        Kind kind_;
    };

    std::vector<std::string> cacheKeys;
    std::optional<std::vector<std::string>> vCacheKeys;  // split key/value layout only
    std::vector<std::string> positionKeys;
    std::optional<std::string> transformerOut;
    std::optional<std::string> eosLogit;

    static PocketTtsLayerKeys discover(const platform::ml::MLModel& model, ModelKind kind, std::int64_t expectedLayers,
                                       const std::string& modelName);
    // The fixed names of the Neural Engine variants.
    static PocketTtsLayerKeys aneKeys(std::int64_t layers, ModelKind kind);
    // The decimal number at the end of a name ("new_position_11" -> 11), if any.
    static std::optional<std::int64_t> trailingNumber(std::string_view name);
    // "new_cache_<n>_..." belongs to layer (n - 1) / 2.
    static std::optional<std::int64_t> cacheLayerIndex(std::string_view name);
};

// Names of the Mimi decoder: its audio output and, for each streaming-state input, the output that feeds it.
struct PocketTtsMimiKeys {
    class DiscoveryError : public platform::LocalizedError {
    public:
        enum class Kind { unmatchedStateInput, missingAudioOutput };
        static DiscoveryError unmatchedStateInput(const std::string& name, const std::vector<std::int64_t>& shape);
        static DiscoveryError missingAudioOutput();
        Kind kind() const { return kind_; }

    private:
        DiscoveryError(Kind kind, std::string message) : LocalizedError(std::move(message)), kind_(kind) {}
        Kind kind_;
    };

    std::string audioOutput;
    std::vector<std::pair<std::string, std::string>> stateMapping;  // (input, output) in canonical order
    std::map<std::string, std::vector<std::int64_t>> stateShapes;   // every multi-array input but "latent"

    static PocketTtsMimiKeys discover(const platform::ml::MLModel& model);
    static const std::vector<std::string>& canonicalStateOrder();
};

// Stable order: names with a key by ascending key, then names without one; ties by name.
void sortByKey(std::vector<std::string>& names, std::optional<std::int64_t> (*key)(std::string_view));

}  // namespace dorive
