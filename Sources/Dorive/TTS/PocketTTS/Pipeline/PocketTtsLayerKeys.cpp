/*
 * Finds the output names a PocketTTS transformer or Mimi decoder model uses by matching each
 * output's multi-array shape against fixed shapes, not by trusting names. For transformer models,
 * discover sorts outputs into cache, position, transformer and end-of-sequence buckets. It orders
 * the first two with sortByKey, using cacheLayerIndex or trailingNumber, and checks both counts
 * against the expected layer count; aneKeys builds fixed names instead. For the Mimi decoder,
 * discover picks the audio output, records each state input's shape, then pairs inputs with
 * outputs in canonicalStateOrder. Each failed check throws a DiscoveryError whose kind names it.
 */
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"

#include "Platform/Text/NumberFormat.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <limits>

namespace dorive {

namespace {

using Shape = std::vector<std::int64_t>;

// An exact shape match is the only test, so outputs sharing one of these shapes share a bucket,
// and any other shape is ignored.
const Shape expectedCacheShape = {2, 1, 512, 16, 64};
const Shape positionShape = {1};
const Shape transformerShape = {1, 1, 1024};
const Shape eosShape = {1, 1, 1};
const Shape audioShape = {1, 1, 1920};

// Descriptions without a multi-array constraint yield no shape, so callers skip them rather than
// fail.
std::optional<Shape> constraintShape(const platform::ml::MLFeatureDescription& description) {
    if (!description.multiArrayConstraint) return std::nullopt;
    return description.multiArrayConstraint->shape;
}

std::string shapeText(const Shape& shape) { return platform::ml::shapeDescription(shape); }

}  // namespace

// A missing key becomes the largest int64, so keyless names follow every keyed one, and equal keys
// fall back to name order. Example with trailingNumber: {"p_10", "p_2", "q"} becomes {"p_2",
// "p_10", "q"}, which plain string order would not give.
void sortByKey(std::vector<std::string>& names, std::optional<std::int64_t> (*key)(std::string_view)) {
    static constexpr auto last = std::numeric_limits<std::int64_t>::max();
    std::stable_sort(names.begin(), names.end(), [key](const std::string& a, const std::string& b) {
        return std::pair(key(a).value_or(last), std::string_view(a)) < std::pair(key(b).value_or(last), std::string_view(b));
    });
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::shapeMismatch(const std::string& modelName,
                                                                                     std::int64_t expectedLayers,
                                                                                     std::int64_t actualCaches) {
    return {Kind::shapeMismatch, "PocketTTS layer-key discovery on " + modelName + ": expected " +
                                     std::to_string(expectedLayers) + " cache outputs, found " + std::to_string(actualCaches)};
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::positionMismatch(const std::string& modelName,
                                                                                        std::int64_t cacheCount,
                                                                                        std::int64_t positionCount) {
    return {Kind::positionMismatch, "PocketTTS layer-key discovery on " + modelName + ": " + std::to_string(cacheCount) +
                                        " cache outputs but " + std::to_string(positionCount) + " position outputs"};
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::missingFlowLMOutputs(const std::string& modelName,
                                                                                            bool hasTransformer, bool hasEos) {
    return {Kind::missingFlowLMOutputs, "PocketTTS " + modelName + " missing flowlm outputs (transformer=" +
                                            (hasTransformer ? "true" : "false") + ", eos=" + (hasEos ? "true" : "false") + ")"};
}

std::optional<std::int64_t> PocketTtsLayerKeys::trailingNumber(std::string_view name) {
    const auto scalars = platform::text::codePoints(name);
    std::size_t start = scalars.size();
    while (start > 0 && platform::text::hasNumericType(scalars[start - 1])) --start;
    if (start == scalars.size()) return std::nullopt;
    std::string run;
    // The backward scan works on Unicode scalars and accepts any numeric character, but the run is
    // kept only if every scalar is an ASCII digit. A name ending in a non-ASCII digit therefore
    // gets no key rather than a partial one.
    for (std::size_t i = start; i < scalars.size(); ++i) {
        if (scalars[i] < U'0' || scalars[i] > U'9') return std::nullopt;
        run += static_cast<char>(scalars[i]);
    }
    return platform::text::parseDecimalInteger(run);
}

// Only the digits between the prefix and the next underscore count. "new_cache_3_k" gives (3 - 1)
// / 2 = 1, and "new_cache_4_v" also gives 1, so consecutive numbers pair up per layer. A name with
// no underscore after the prefix, or no number there, gets no key and sorts last.
std::optional<std::int64_t> PocketTtsLayerKeys::cacheLayerIndex(std::string_view name) {
    constexpr std::string_view prefix = "new_cache_";
    if (!name.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = name.substr(prefix.size());
    const std::size_t underscore = rest.find('_');
    if (underscore == std::string_view::npos) return std::nullopt;
    const auto number = platform::text::parseDecimalInteger(rest.substr(0, underscore));
    if (!number) return std::nullopt;
    // (n - 1) / 2 truncating toward zero; n - 1 cannot overflow except at the minimum.
    if (*number == std::numeric_limits<std::int64_t>::min()) return *number / 2;
    return (*number - 1) / 2;
}

// Each output lands in at most one bucket, and transformer and EOS keep the first name the
// description yields. The cache count is checked before the position count, so a model wrong in
// both reports the cache mismatch.
PocketTtsLayerKeys PocketTtsLayerKeys::discover(const platform::ml::MLModel& model, ModelKind kind,
                                                std::int64_t expectedLayers, const std::string& modelName) {
    std::vector<std::string> caches;
    std::vector<std::string> positions;
    std::optional<std::string> transformer;
    std::optional<std::string> eos;
    for (const auto& [name, description] : model.modelDescription().outputDescriptionsByName) {
        const auto shape = constraintShape(description);
        if (!shape) continue;
        if (*shape == expectedCacheShape) {
            caches.push_back(name);
        } else if (*shape == positionShape) {
            positions.push_back(name);
        } else if (*shape == transformerShape) {
            if (!transformer) transformer = name;
        } else if (*shape == eosShape) {
            if (!eos) eos = name;
        }
    }
    sortByKey(caches, &cacheLayerIndex);
    sortByKey(positions, &trailingNumber);
    const auto cacheCount = static_cast<std::int64_t>(caches.size());
    if (cacheCount != expectedLayers) throw DiscoveryError::shapeMismatch(modelName, expectedLayers, cacheCount);
    if (static_cast<std::int64_t>(positions.size()) != expectedLayers) {
        throw DiscoveryError::positionMismatch(modelName, cacheCount, static_cast<std::int64_t>(positions.size()));
    }
    PocketTtsLayerKeys keys;
    keys.cacheKeys = std::move(caches);
    keys.positionKeys = std::move(positions);
    // Cond models never get transformer or EOS names even if shapes match; only flow LM models
    // require both and throw if either is absent.
    if (kind == ModelKind::flowLM) {
        if (!transformer || !eos) throw DiscoveryError::missingFlowLMOutputs(modelName, transformer.has_value(), eos.has_value());
        keys.transformerOut = transformer;
        keys.eosLogit = eos;
    }
    return keys;
}

// Uses no model: layer i gets new_k_cache<i>, new_v_cache<i> and new_position<i>. vCacheKeys is
// engaged even when layers is zero or less and every list stays empty.
PocketTtsLayerKeys PocketTtsLayerKeys::aneKeys(std::int64_t layers, ModelKind kind) {
    PocketTtsLayerKeys keys;
    keys.vCacheKeys.emplace();
    for (std::int64_t i = 0; i < layers; ++i) {
        keys.cacheKeys.push_back("new_k_cache" + std::to_string(i));
        keys.vCacheKeys->push_back("new_v_cache" + std::to_string(i));
        keys.positionKeys.push_back("new_position" + std::to_string(i));
    }
    if (kind == ModelKind::flowLM) {
        keys.transformerOut = "transformer_out";
        keys.eosLogit = "is_eos";
    }
    return keys;
}

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::unmatchedStateInput(const std::string& name,
                                                                                       const std::vector<std::int64_t>& shape) {
    return {Kind::unmatchedStateInput,
            "PocketTTS Mimi decoder: no output of shape " + shapeText(shape) + " for state input '" + name + "'"};
}

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::missingAudioOutput() {
    return {Kind::missingAudioOutput, "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output"};
}

// Built once on first call; this order fixes the order of stateMapping and which input takes the
// first remaining output of a shared shape.
const std::vector<std::string>& PocketTtsMimiKeys::canonicalStateOrder() {
    static const std::vector<std::string> order = {
        "upsample_partial", "attn0_cache",      "attn0_offset",     "attn1_cache",      "attn1_offset",
        "conv0_prev",       "conv0_first",      "convtr0_partial",  "res0_conv0_prev",  "res0_conv0_first",
        "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial",  "res1_conv0_prev",  "res1_conv0_first",
        "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial",  "res2_conv0_prev",  "res2_conv0_first",
        "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev",  "conv_final_first"};
    return order;
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const platform::ml::MLModel& model) {
    const auto& description = model.modelDescription();
    PocketTtsMimiKeys keys;
    bool foundAudio = false;
    // Only the first output with the audio shape is taken; if none exists, discovery throws before
    // any state input is examined.
    for (const auto& [name, output] : description.outputDescriptionsByName) {
        if (constraintShape(output) == audioShape) {
            keys.audioOutput = name;
            foundAudio = true;
            break;
        }
    }
    if (!foundAudio) throw DiscoveryError::missingAudioOutput();
    for (const auto& [name, input] : description.inputDescriptionsByName) {
        if (name == "latent") continue;
        if (const auto shape = constraintShape(input)) keys.stateShapes[name] = *shape;
    }
    // An output named like a state input, or the audio output, is kept out of the groups, so it
    // can only feed its namesake.
    std::map<std::vector<std::int64_t>, std::vector<std::string>> groups;
    for (const auto& [name, output] : description.outputDescriptionsByName) {
        if (name == keys.audioOutput || keys.stateShapes.contains(name)) continue;
        if (const auto shape = constraintShape(output)) groups[*shape].push_back(name);
    }
    for (auto& [shape, names] : groups) sortByKey(names, &PocketTtsLayerKeys::trailingNumber);
    // Inputs missing from this list get a shape but no mapping. An input with a same-named output
    // feeds itself; otherwise it takes and removes the front of its shape group. Example: inputs
    // attn0_cache and attn1_cache with outputs out_7 and out_12 of their shape map to out_7, then
    // out_12.
    for (const std::string& name : canonicalStateOrder()) {
        const auto shape = keys.stateShapes.find(name);
        if (shape == keys.stateShapes.end()) continue;
        if (description.outputDescriptionsByName.contains(name) && name != keys.audioOutput) {
            keys.stateMapping.emplace_back(name, name);
            continue;
        }
        auto group = groups.find(shape->second);
        if (group == groups.end() || group->second.empty()) throw DiscoveryError::unmatchedStateInput(name, shape->second);
        keys.stateMapping.emplace_back(name, group->second.front());
        group->second.erase(group->second.begin());
    }
    return keys;
}

}  // namespace dorive
