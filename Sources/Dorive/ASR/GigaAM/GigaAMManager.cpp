/*
 * Opens a GigaAM model folder and transcribes audio with it. open compiles the model package once
 * if no compiled model exists, loads the compiled model, deletes the package, then reads the
 * feature tables and vocabulary; the constructor finds the model's input and output names by their
 * ranks. transcribe cuts the audio into chunks, and decode pads each chunk to 25 s, computes its
 * features, runs the model and turns the logits into emissions timed from the start of the
 * recording. Nothing changes after construction, and transcribe and decode are const.
 */
#include "Dorive/ASR/GigaAM/GigaAMManager.hpp"

#include "Dorive/ASR/GigaAM/GigaAMError.hpp"
#include "Dorive/ASR/GigaAM/GigaAMFeatures.hpp"
#include "Dorive/ASR/Registry/SpeechEngineSupport.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/ML/MLModel.hpp"

#include <algorithm>
#include <map>
#include <optional>

namespace dorive {

namespace fs = std::filesystem;
namespace ml = platform::ml;

namespace {

// The smallest name among the features whose multi-array constraint has `rank` dimensions.
std::optional<std::string> featureOfRank(std::size_t rank,
                                        const std::map<std::string, ml::MLFeatureDescription>& features) {
    for (const auto& [featureName, description] : features) {  // the map is in name order
        if (description.multiArrayConstraint && description.multiArrayConstraint->shape.size() == rank) {
            // With two features of the same rank, the one whose name sorts first is chosen.
            return featureName;
        }
    }
    return std::nullopt;
}

}  // namespace

bool GigaAMManager::hasPackage(const fs::path& folder) {
    return speechengines::allExist(folder / packageName,
                       {"Data/com.apple.CoreML/weights/weight.bin", "Data/com.apple.CoreML/model.mlmodel"});
}

bool GigaAMManager::modelsExist(const fs::path& folder) {
    // Both tables and the vocabulary must be present, plus either the compiled model or the
    // package it can be compiled from.
    if (!speechengines::allExist(folder, {filterbankName, windowName, vocabularyName})) return false;
    std::error_code error;
    return fs::exists(folder / compiledName, error) || hasPackage(folder);
}

std::shared_ptr<GigaAMManager> GigaAMManager::open(const fs::path& folder, const StepObserver& observe) {
    const auto report = [&](Step step) {
        if (observe) observe(step);
    };
    const fs::path compiled = folder / compiledName;
    std::error_code ignored;
    // Compiling happens only when no compiled model exists; later opens load it directly.
    if (!fs::exists(compiled, ignored)) {
        report(Step::compiling);
        const fs::path result = ml::MLModel::compileModel(folder / packageName);
        fs::remove_all(compiled, ignored);
        platform::files::moveItem(result, compiled);
        fs::remove(result.parent_path(), ignored);  // the compiler's own folder, now empty (kept if not)
    }
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = ml::MLComputeUnits::all;
    auto model = ml::MLModel::load(compiled, configuration);
    // The package is deleted only once the compiled model has loaded, so a failed compile or load
    // leaves it in place for another attempt.
    if (hasPackage(folder)) {
        fs::remove_all(folder / packageName, ignored);
        report(Step::packageRemoved);
    }
    auto features = std::make_unique<GigaAMFeatures>(folder / filterbankName, folder / windowName);
    auto pieces = GigaAMDecoder::vocabulary(folder / vocabularyName);
    return std::shared_ptr<GigaAMManager>(new GigaAMManager(std::move(model), std::move(features), std::move(pieces)));
}

GigaAMManager::GigaAMManager(std::shared_ptr<ml::MLModel> model, std::unique_ptr<GigaAMFeatures> features,
                             std::vector<std::string> vocabulary)
    : model_(std::move(model)), features_(std::move(features)), vocabulary_(std::move(vocabulary)) {
    const auto& description = model_->modelDescription();
    const auto features3 = featureOfRank(3, description.inputDescriptionsByName);
    const auto lengths = featureOfRank(1, description.inputDescriptionsByName);
    if (!features3 || !lengths) throw GigaAMError::contract(GigaAMError::Kind::inputs);
    const auto logits = featureOfRank(3, description.outputDescriptionsByName);
    const auto encodedLength = featureOfRank(1, description.outputDescriptionsByName);
    if (!logits || !encodedLength) throw GigaAMError::contract(GigaAMError::Kind::outputs);
    // Order: features input, lengths input, logits output, encoded-length output, the names decode
    // passes and reads.
    keys_ = {*features3, *lengths, *logits, *encodedLength};
}

GigaAMManager::~GigaAMManager() = default;

GigaAMManager::Transcript GigaAMManager::transcribe(std::span<const float> samples) const {
    // Empty audio gives an empty transcript without running the model.
    if (samples.empty()) return {};
    std::vector<GigaAMEmission> all;
    for (const auto& [start, end] : GigaAMDecoder::chunks(samples)) {
        // A chunk starting at sample 376800 is offset 23.55 s, so its emissions are timed from the
        // start of the recording.
        const double offset = static_cast<double>(start) / GigaAMDecoder::sampleRate;
        auto found = decode(samples.subspan(start, end - start), offset);
        all.insert(all.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    return {GigaAMDecoder::text(all), GigaAMDecoder::words(all)};
}

std::vector<GigaAMEmission> GigaAMManager::decode(std::span<const float> piece, double offset) const {
    const std::size_t m = piece.size();
    // Under 320 samples there is not one whole 20 ms frame to analyse.
    if (m < GigaAMDecoder::fewestSamples) return {};

    // Each chunk is zero-padded to 400000 samples, giving features of exactly 64 × 2499, the shape
    // the model takes; the true length travels in lengthArray.
    std::vector<float> buffer(GigaAMDecoder::pieceSamples, 0.0f);
    std::copy_n(piece.begin(), std::min(m, GigaAMDecoder::pieceSamples), buffer.begin());
    // The shared vector is passed as the wrapping array's owner so the buffer lives as long as the
    // array.
    auto melMatrix = std::make_shared<std::vector<float>>(features_->logMel(buffer));
    const std::vector<std::int64_t> shape{1, static_cast<std::int64_t>(GigaAMFeatures::melCount),
                                          static_cast<std::int64_t>(GigaAMDecoder::modelFrames)};
    auto featureArray = ml::MLMultiArray::wrapping(melMatrix->data(), shape, ml::MLMultiArrayDataType::float32,
                                                   ml::MLMultiArray::denseStrides(shape), melMatrix);
    auto lengthArray = std::make_shared<ml::MLMultiArray>(std::vector<std::int64_t>{1}, ml::MLMultiArrayDataType::int32);
    // Frames of the real audio: a 376800-sample chunk gives (376800 - 320) / 160 + 1 = 2354.
    lengthArray->data<std::int32_t>()[0] = static_cast<std::int32_t>(GigaAMFeatures::frameCount(m));

    const auto outputs = model_->prediction(ml::MLDictionaryFeatureProvider(
        std::map<std::string, std::shared_ptr<ml::MLMultiArray>>{{keys_.features, featureArray},
                                                                 {keys_.lengths, lengthArray}}));

    const auto logitsValue = outputs->featureValue(keys_.logits);
    const auto logits = logitsValue ? logitsValue->multiArrayValue() : nullptr;
    if (!logits || logits->shape().size() != 3) throw GigaAMError::contract(GigaAMError::Kind::noLogits);
    // A negative frame count in the output is treated as zero.
    const auto frames = static_cast<std::size_t>(std::max<std::int64_t>(logits->shape()[1], 0));
    const auto classes = logits->shape()[2];
    if (classes != GigaAMDecoder::classCount) throw GigaAMError::contract(GigaAMError::Kind::classes, classes);

    // All output frames count unless the model's encoded length is smaller; that length is clamped
    // to zero from below and to the output's frames from above.
    std::size_t valid = frames;
    if (const auto lengthValue = outputs->featureValue(keys_.encodedLength)) {
        if (const auto& encoded = lengthValue->multiArrayValue(); encoded && encoded->count() > 0) {
            const auto encodedFrames = std::max<std::int64_t>((*encoded)[0].intValue(), 0);
            valid = std::min<std::size_t>(frames, static_cast<std::size_t>(encodedFrames));
        }
    }
    const auto best = GigaAMDecoder::argmax(*logits, valid, static_cast<std::size_t>(classes));
    const auto pieces = GigaAMDecoder::collapse(best, GigaAMDecoder::blank);
    return GigaAMDecoder::emissions(pieces, vocabulary_, offset);
}

}  // namespace dorive
