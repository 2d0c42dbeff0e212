/*
 * Loads the streaming Sortformer model, either from a local path or through the model hub, and
 * picks compute units for it. It can check the model's metadata geometry against the diarizer
 * configuration. Each inference step copies the chunk, FIFO and speaker cache into arrays that are
 * allocated once and reused. It wraps those arrays as named inputs, runs the model, and reads
 * three outputs, each of which may appear under either of two names. The anonymous helpers parse
 * metadata integers, read typed outputs, and narrow lengths to the model's int32 inputs.
 */
#include "Dorive/Diarizer/Sortformer/SortformerModels.hpp"

#include "Dorive/Diarizer/Sortformer/SortformerError.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Platform/Concurrency/ElapsedTime.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/Download/ModelBundleLoader.hpp"
#include "Dorive/Shared/ZeroCopyFeatureProvider.hpp"
#include "Platform/ML/MLShapedArray.hpp"
#include "Platform/System/CheckedArithmetic.hpp"
#include "Platform/System/Host.hpp"
#include "Platform/Text/Format.hpp"

#include <charconv>
#include <chrono>
#include <limits>

namespace dorive {

using platform::ml::MLComputeUnits;
using platform::ml::MLFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// A function-local static, created on first use and shared by every caller.
const AppLogger& sortformerModelsLogger() {
    static const AppLogger shared("SortformerModels");
    return shared;
}

// A decimal integer with an optional leading sign and nothing else, within 64 bits.
std::optional<std::int64_t> parseMetadataInteger(const std::string& text) {
    std::string_view digits = text;
    // from_chars takes no leading '+', so one is stripped first. "+-3" is then rejected
    // explicitly, since "-3" alone would parse.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
        if (digits.starts_with('-')) return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be consumed and the value must fit: "+12" gives 12, while "12x", "+" and
    // "" give none.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return value;
}

// The values of an output when it is there with the element type of the attempt.
template <typename Scalar>
std::optional<std::vector<Scalar>> readOutput(const MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    // Returns nothing rather than throwing, so the caller can try another output name or element
    // type.
    if (!value || !value->multiArrayValue()) return std::nullopt;
    const auto& array = *value->multiArrayValue();
    // A half-precision array read as float (or the reverse) counts as absent here.
    if (array.dataType() != platform::ml::multiArrayDataType<Scalar>()) return std::nullopt;
    return platform::ml::MLShapedArray<Scalar>(array).scalars();
}

std::int32_t lengthInput(std::int64_t length, const char* what) {
    const auto narrow = platform::convertExactly<std::int32_t>(length);
    // Negative lengths and lengths beyond int32 throw before anything is written to the model's
    // inputs.
    if (!narrow || *narrow < 0) {
        throw SortformerError::invalidState(std::string(what) + " length " + std::to_string(length) +
                                            " does not fit the model's input");
    }
    return *narrow;
}

}  // namespace

std::string caseName(ModelNames::Sortformer::Variant variant) {
    using Variant = ModelNames::Sortformer::Variant;
    switch (variant) {
        case Variant::fastV2: return "fastV2";
        case Variant::fastV2_1: return "fastV2_1";
        case Variant::balancedV2: return "balancedV2";
        case Variant::balancedV2_1: return "balancedV2_1";
        case Variant::highContextV2: return "highContextV2";
        case Variant::highContextV2_1: return "highContextV2_1";
        case Variant::efficientV2_1: return "efficientV2_1";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

SortformerModels::SortformerModels(const SortformerConfig& config, std::shared_ptr<platform::ml::MLModel> main,
                                   double compilationDuration)
    : mainModel_(std::move(main)),
      compilationDuration_(compilationDuration),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    config.validate();
    const auto& optimizer = *memoryOptimizer_;
    // Batch of 1, with chunkMelFrames frames of melFeatures values each. The FIFO and cache arrays
    // hold their full configured lengths of pre-encoder rows.
    chunkArray_ = optimizer.createAlignedArray({1, config.chunkMelFrames(), SortformerConfig::melFeatures},
                                               MLMultiArrayDataType::float32);
    fifoArray_ = optimizer.createAlignedArray({1, config.fifoLen, SortformerConfig::preEncoderDims},
                                              MLMultiArrayDataType::float32);
    spkcacheArray_ = optimizer.createAlignedArray({1, config.spkcacheLen, SortformerConfig::preEncoderDims},
                                                  MLMultiArrayDataType::float32);
    // Each length input is a one-element int32 array.
    chunkLengthArray_ = optimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
    fifoLengthArray_ = optimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
    spkcacheLengthArray_ = optimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
}

MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config,
                                                         std::optional<std::uint64_t> physicalMemoryBytes) {
    using Variant = ModelNames::Sortformer::Variant;
    const auto variant = config.modelVariant();
    // Only the two high-context variants count as large. A configuration with no variant is
    // treated as not large.
    const bool large = variant && (*variant == Variant::highContextV2 || *variant == Variant::highContextV2_1);
    // Any precision other than fp16, or any non-large variant, keeps all compute units.
    if (!large || config.precision != ModelNames::Sortformer::ModelPrecision::fp16) return MLComputeUnits::all;
    // Memory in GiB, from the override if given, else from the host. For example, an 8 GiB machine
    // gives 8.0 and keeps all units, while 7.5 gets CPU only after the warning.
    const double gib = static_cast<double>(physicalMemoryBytes.value_or(platform::host::physicalMemoryBytes())) /
                       static_cast<double>(1ull << 30);
    if (gib >= 8.0) return MLComputeUnits::all;
    sortformerModelsLogger().warning(
        "Loading large fp16 " + caseName(*variant) + " head on a " + platform::format("%.1f", gib) +
        " GB device: a device with this much memory gets CPU-only compute to avoid the multi-minute "
        "Neural Engine compile hang. Use the palettized precision of SortformerConfig for an "
        "ANE-friendly ~330MB build, or pass computeUnits explicitly to override.");
    return MLComputeUnits::cpuOnly;
}

platform::ml::MLModelConfiguration SortformerModels::defaultConfiguration() {
    return MLModelConfigurationUtils::continuousIntegrationAwareConfiguration();
}

SortformerModels SortformerModels::load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                                        std::optional<MLComputeUnits> computeUnits) {
    sortformerModelsLogger().info("Loading Sortformer models from local paths (combined pipeline mode)");
    const auto start = std::chrono::steady_clock::now();
    sortformerModelsLogger().info("Compiling main model...");
    platform::ml::MLModelConfiguration configuration;
    // Explicit compute units win; otherwise recommendedComputeUnits decides, which may log its
    // warning here.
    configuration.computeUnits = computeUnits.value_or(recommendedComputeUnits(config));
    auto model = ModelBundleLoader::loadCompilingIfNeeded(mainModelPath, configuration);
    sortformerModelsLogger().info("Loaded main Sortformer model (computeUnits=" +
                                  std::to_string(platform::ml::rawValue(configuration.computeUnits)) + ")");
    // Covers compiling and loading together, and is what compilationDuration() later reports.
    const double elapsed = platform::secondsSince(start);
    sortformerModelsLogger().info("Models loaded in " + platform::format("%.2f", elapsed) + "s");
    return SortformerModels(config, std::move(model), elapsed);
}

SortformerModels SortformerModels::loadFromHuggingFace(const SortformerConfig& config,
                                                       const std::optional<std::filesystem::path>& cacheDirectory,
                                                       std::optional<MLComputeUnits> computeUnits,
                                                       const ProgressHandler& progressHandler, std::stop_token stop) {
    sortformerModelsLogger().info("Loading Sortformer models from HuggingFace...");
    const auto start = std::chrono::steady_clock::now();
    const auto base = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const auto bundle = ModelNames::Sortformer::bundle(config);
    // Checked before any download starts.
    if (!bundle) throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
    sortformerModelsLogger().info("Downloading Sortformer models from HuggingFace from bundle: " + *bundle + "...");
    const auto units = computeUnits.value_or(recommendedComputeUnits(config));
    // The hub returns models keyed by bundle name; only this bundle's entry is used.
    const auto models = ModelHub::loadModels(Repo::sortformer, {*bundle}, base, units, *bundle,
                                             DownloadConfig::defaultConfig(), progressHandler, stop);
    const auto found = models.find(*bundle);
    // A missing entry and a null model are both reported as a load failure.
    if (found == models.end() || !found->second) {
        throw SortformerError::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
    }
    const double elapsed = platform::secondsSince(start);
    sortformerModelsLogger().info("Sortformer models loaded from HuggingFace in " + platform::format("%.2f", elapsed) +
                                  "s");
    return SortformerModels(config, found->second, elapsed);
}

std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
    const auto& metadata = mainModel_->modelDescription().metadata.creatorDefined;
    std::int64_t values[5] = {};
    const char* keys[5] = {"chunk_len", "chunk_left_context", "chunk_right_context", "fifo_len", "spkcache_len"};
    // All five keys are required. One absent or non-integer value makes the whole geometry unknown
    // rather than partly filled.
    for (int i = 0; i < 5; ++i) {
        const auto found = metadata.find(keys[i]);
        if (found == metadata.end()) return std::nullopt;
        const auto value = parseMetadataInteger(found->second);
        if (!value) return std::nullopt;
        values[i] = *value;
    }
    // The values are in the same order as keys, which is also the field order of EmbeddedConfig.
    return EmbeddedConfig{values[0], values[1], values[2], values[3], values[4]};
}

bool SortformerModels::reportConfigurationMismatch(const SortformerConfig& config) const {
    const auto model = embeddedConfig();
    // A model without readable geometry is never reported as mismatching.
    if (!model) return false;
    const EmbeddedConfig mine{config.chunkLen, config.chunkLeftContext, config.chunkRightContext, config.fifoLen,
                              config.spkcacheLen};
    // The defaulted comparison covers all five fields, so any single difference is logged.
    if (*model == mine) return false;
    const auto describe = [](const EmbeddedConfig& c) {
        return "chunkLen=" + std::to_string(c.chunkLen) + ", leftCtx=" + std::to_string(c.chunkLeftContext) +
               ", rightCtx=" + std::to_string(c.chunkRightContext) + ", fifoLen=" + std::to_string(c.fifoLen) +
               ", spkcacheLen=" + std::to_string(c.spkcacheLen);
    };
    sortformerModelsLogger().error(
        "Sortformer config mismatch \u2014 diarizer config does not match the loaded model. This produces "
        "incorrect and much slower diarization. diarizer(" +
        describe(mine) + ") vs model(" + describe(*model) +
        "). Construct SortformerDiarizer with the SortformerConfig matching the "
        "model variant.");
    return true;
}

SortformerModels::MainModelOutput SortformerModels::runMainModel(std::span<const float> chunk,
                                                                 std::int64_t chunkLength,
                                                                 std::span<const float> spkcache,
                                                                 std::int64_t spkcacheLength,
                                                                 std::span<const float> fifo, std::int64_t fifoLength,
                                                                 const SortformerConfig&) const {
    // The arrays are shared members, so each call overwrites the previous call's inputs before
    // predicting.
    const auto& optimizer = *memoryOptimizer_;
    optimizer.optimizedCopy(chunk, *chunkArray_, 0, true);
    optimizer.optimizedCopy(fifo, *fifoArray_, 0, true);
    optimizer.optimizedCopy(spkcache, *spkcacheArray_, 0, true);
    // The lengths are narrowed here, so an out-of-range length throws before the model runs.
    chunkLengthArray_->data<std::int32_t>()[0] = lengthInput(chunkLength, "chunk");
    fifoLengthArray_->data<std::int32_t>()[0] = lengthInput(fifoLength, "FIFO");
    spkcacheLengthArray_->data<std::int32_t>()[0] = lengthInput(spkcacheLength, "speaker-cache");

    // These input names must match the names the model declares.
    const ZeroCopyDiarizerFeatureProvider inputs({{"chunk", MLFeatureValue(chunkArray_)},
                                                  {"chunk_lengths", MLFeatureValue(chunkLengthArray_)},
                                                  {"spkcache", MLFeatureValue(spkcacheArray_)},
                                                  {"spkcache_lengths", MLFeatureValue(spkcacheLengthArray_)},
                                                  {"fifo", MLFeatureValue(fifoArray_)},
                                                  {"fifo_lengths", MLFeatureValue(fifoLengthArray_)}});
    const auto outputs = mainModel_->prediction(inputs);

    MainModelOutput result;
    // The "_out" name is tried first, then the plain one, so bundles exporting either name work.
    auto predictions = readOutput<float>(*outputs, "speaker_preds_out");
    if (!predictions) predictions = readOutput<float>(*outputs, "speaker_preds");
    if (!predictions) throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");
    result.predictions = std::move(*predictions);

    std::optional<std::int64_t> length;
    // The first int32 output that is present and non-empty wins; only its first element is taken,
    // for the batch of one.
    for (const char* name : {"chunk_pre_encoder_lengths_out", "chunk_pre_encoder_lengths"}) {
        const auto values = readOutput<std::int32_t>(*outputs, name);
        if (values && !values->empty()) {
            length = values->front();
            break;
        }
    }
    if (!length) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
    result.chunkLength = *length;

    auto embeddings = readOutput<float>(*outputs, "chunk_pre_encoder_embs_out");
    if (!embeddings) embeddings = readOutput<float>(*outputs, "chunk_pre_encoder_embs");
    if (!embeddings) {
        // Bundles that keep their embeddings in half precision: widened here.
        if (const auto half = readOutput<platform::ml::Float16>(*outputs, "chunk_pre_encoder_embs_out")) {
            embeddings.emplace();
            embeddings->reserve(half->size());
            for (const auto value : *half) embeddings->push_back(value.floatValue());
        }
    }
    // If no name and element type matched, the step fails instead of returning empty embeddings.
    if (!embeddings) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");
    result.chunkEmbeddings = std::move(*embeddings);
    return result;
}

}  // namespace dorive
