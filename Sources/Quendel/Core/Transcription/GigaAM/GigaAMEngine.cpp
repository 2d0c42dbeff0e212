#include "Quendel/Core/Transcription/GigaAM/GigaAMEngine.hpp"

#include "Platform/Files/Files.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/Numerics/Half.hpp"
#include "Platform/Numerics/FrameEnergy.hpp"
#include "Platform/Text/Unicode.hpp"
#include "Quendel/Core/Support/ErrorDescription.hpp"
#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Core/Transcription/HuggingFace.hpp"
#include "Quendel/Localization/Localization.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quendel {

namespace fs = std::filesystem;
namespace ml = platform::ml;

namespace {

// The smallest name among the features whose multi-array constraint has `rank` dimensions.
std::optional<std::string> name(std::size_t rank, const std::map<std::string, ml::MLFeatureDescription>& features) {
    for (const auto& [featureName, description] : features) {  // the map is in name order
        if (description.multiArrayConstraint && description.multiArrayConstraint->shape.size() == rank) {
            return featureName;
        }
    }
    return std::nullopt;
}

GigaAMEngine::Keys keysOf(const ml::MLModelDescription& description) {
    const auto features = name(3, description.inputDescriptionsByName);
    const auto lengths = name(1, description.inputDescriptionsByName);
    if (!features || !lengths) throw GigaAMEngine::Failure::contract(L(Phrase::errorGigaInputs));
    const auto logits = name(3, description.outputDescriptionsByName);
    const auto encodedLength = name(1, description.outputDescriptionsByName);
    if (!logits || !encodedLength) throw GigaAMEngine::Failure::contract(L(Phrase::errorGigaOutputs));
    return {*features, *lengths, *logits, *encodedLength};
}

bool isPunctuation(std::string_view piece) {
    static const std::u32string marks = U".,?!:;\u00BB\u2014\"";
    const auto points = platform::text::codePoints(piece);
    return std::all_of(points.begin(), points.end(), [](char32_t c) { return marks.find(c) != std::u32string::npos; });
}

}  // namespace

std::string GigaAMEngine::Failure::localizedDescription() const {
    if (kind_ == Kind::vocabulary) return L(Phrase::errorGigaVocabulary, lines_);
    return L(Phrase::errorGigaContract, detail_);
}

fs::path GigaAMEngine::download(GigaAMVariant variant, const Progress& progress, std::stop_token stop) {
    const fs::path folder = GigaAMFiles::cacheDirectory(variant);
    if (GigaAMFiles::isInstalled(variant)) {
        if (progress) progress(1.0);
        return folder;
    }
    // A prefetch and a prepare may both get here; the downloader lets one through at a time and the second
    // then finds the model in place instead of fetching it over the first one's files.
    HuggingFace::downloadSnapshot(std::string(GigaAMFiles::repository), folder, progress, stop,
                                  [variant] { return GigaAMFiles::isInstalled(variant); });
    return folder;
}

std::shared_ptr<GigaAMEngine> GigaAMEngine::load(GigaAMVariant variant, const Progress& progress,
                                                 std::stop_token stop) {
    download(variant, progress, stop);
    try {
        return open(variant);
    } catch (const std::exception& error) {
        Log::logger().error("GigaAM: модель не открылась (" + describe(error) + "), скачиваю заново");
    }
    std::error_code ignored;
    fs::remove_all(GigaAMFiles::cacheDirectory(variant), ignored);
    download(variant, progress, stop);
    return open(variant);
}

std::shared_ptr<GigaAMEngine> GigaAMEngine::open(GigaAMVariant variant) {
    const fs::path folder = GigaAMFiles::cacheDirectory(variant);
    const fs::path compiled = folder / GigaAMFiles::compiledName;
    std::error_code ignored;
    if (!fs::exists(compiled, ignored)) {
        Log::logger().info("GigaAM: компилирую модель");
        const fs::path result = ml::MLModel::compileModel(folder / GigaAMFiles::packageName);
        fs::remove_all(compiled, ignored);
        platform::files::moveItem(result, compiled);
        fs::remove(result.parent_path(), ignored);  // the compiler's own folder, now empty (kept if not)
    }
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = ml::MLComputeUnits::all;
    auto model = ml::MLModel::load(compiled, configuration);
    if (GigaAMFiles::hasPackage(variant)) {
        fs::remove_all(folder / GigaAMFiles::packageName, ignored);
        Log::logger().info("GigaAM: исходный пакет удалён, освобождено около 440 МБ");
    }
    auto features = std::make_unique<GigaAMFeatures>(folder / GigaAMFiles::filterbankName,
                                                     folder / GigaAMFiles::windowName);
    auto pieces = vocabulary(folder / GigaAMFiles::vocabularyName);
    return std::shared_ptr<GigaAMEngine>(
        new GigaAMEngine(variant, std::move(model), std::move(features), std::move(pieces)));
}

GigaAMEngine::GigaAMEngine(GigaAMVariant variant, std::shared_ptr<ml::MLModel> model,
                           std::unique_ptr<GigaAMFeatures> features, std::vector<std::string> vocabulary)
    : variant_(variant),
      model_(std::move(model)),
      features_(std::move(features)),
      vocabulary_(std::move(vocabulary)),
      keys_(keysOf(model_->modelDescription())) {}

std::vector<std::string> GigaAMEngine::vocabulary(const fs::path& file) {
    const std::string text = platform::files::readText(file);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (!lines.empty() && lines.back().empty()) lines.pop_back();  // one trailing line break only
    if (lines.size() != vocabularySize) throw Failure::vocabulary(static_cast<std::int64_t>(lines.size()));
    return lines;
}

RecognizedText GigaAMEngine::transcribe(std::span<const float> samples,
                                        const std::optional<std::string>& language) const {
    if (language && *language != "ru") {
        Log::logger().error("GigaAM знает только русский, а язык выбран " + *language);
    }
    if (samples.empty()) return {};
    std::vector<GigaAMEmission> all;
    for (const auto& [start, end] : chunks(samples)) {
        auto found = decode(samples.subspan(start, end - start), static_cast<double>(start) / sampleRate);
        all.insert(all.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    return {text(all), words(all)};
}

std::vector<std::pair<std::size_t, std::size_t>> GigaAMEngine::chunks(std::span<const float> samples) {
    const std::size_t n = samples.size();
    if (n <= pieceSamples) return {{0, n}};
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = start + pieceSamples;
        if (end >= n) {
            pieces.emplace_back(start, n);
            return pieces;
        }
        const std::size_t searchStart = std::max(end - quietSearchSpan, start + shortestCutPiece);
        std::size_t bestStart = end - quietWindow;
        float bestMean = std::numeric_limits<float>::max();
        const auto searched = samples.subspan(searchStart, end - searchStart);
        const auto energies = platform::numerics::frameEnergies(
            searched, quietWindow, quietStep, platform::numerics::wholeFrameCount(searched.size(), quietWindow, quietStep),
            platform::numerics::EnergyMeasure::meanSquare);
        for (std::size_t i = 0; i < energies.size(); ++i) {
            if (energies[i] < bestMean) {
                bestMean = energies[i];
                bestStart = searchStart + i * quietStep;
            }
        }
        const std::size_t cut = bestStart + quietStep;
        pieces.emplace_back(start, cut);
        if (cut >= n) return pieces;
        start = cut;
    }
}

std::vector<GigaAMEmission> GigaAMEngine::decode(std::span<const float> piece, double offset) const {
    const std::size_t m = piece.size();
    if (m < fewestSamples) return {};

    std::vector<float> buffer(pieceSamples, 0.0f);
    std::copy_n(piece.begin(), std::min(m, pieceSamples), buffer.begin());
    auto melMatrix = std::make_shared<std::vector<float>>(features_->logMel(buffer));
    auto featureArray = ml::MLMultiArray::wrapping(
        melMatrix->data(), {1, static_cast<std::int64_t>(GigaAMFeatures::melCount), static_cast<std::int64_t>(modelFrames)},
        ml::MLMultiArrayDataType::float32,
        ml::MLMultiArray::denseStrides({1, static_cast<std::int64_t>(GigaAMFeatures::melCount),
                                        static_cast<std::int64_t>(modelFrames)}),
        melMatrix);
    auto lengthArray = std::make_shared<ml::MLMultiArray>(std::vector<std::int64_t>{1}, ml::MLMultiArrayDataType::int32);
    lengthArray->data<std::int32_t>()[0] = static_cast<std::int32_t>(GigaAMFeatures::frameCount(m));

    const auto outputs = model_->prediction(ml::MLDictionaryFeatureProvider(
        std::map<std::string, std::shared_ptr<ml::MLMultiArray>>{{keys_.features, featureArray},
                                                                 {keys_.lengths, lengthArray}}));

    const auto logitsValue = outputs->featureValue(keys_.logits);
    const auto logits = logitsValue ? logitsValue->multiArrayValue() : nullptr;
    if (!logits || logits->shape().size() != 3) throw Failure::contract(L(Phrase::errorGigaNoLogits));
    const auto frames = static_cast<std::size_t>(std::max<std::int64_t>(logits->shape()[1], 0));
    const auto classes = logits->shape()[2];
    if (classes != classCount) throw Failure::contract(L(Phrase::errorGigaClasses, classes));

    std::size_t valid = frames;
    if (const auto lengthValue = outputs->featureValue(keys_.encodedLength)) {
        if (const auto& encoded = lengthValue->multiArrayValue(); encoded && encoded->count() > 0) {
            valid = std::min<std::size_t>(frames, static_cast<std::size_t>(std::max<std::int64_t>((*encoded)[0].intValue(), 0)));
        }
    }
    const auto best = argmax(*logits, valid, static_cast<std::size_t>(classes));
    const auto pieces = collapse(best, blank);
    return emissions(pieces, vocabulary_, offset);
}

std::vector<int> GigaAMEngine::argmax(const ml::MLMultiArray& logits, std::size_t frames, std::size_t classes) {
    const auto type = logits.dataType();
    if (type != ml::MLMultiArrayDataType::float16 && type != ml::MLMultiArrayDataType::float32 &&
        type != ml::MLMultiArrayDataType::float64) {
        throw Failure::contract(L(Phrase::errorGigaLogitType, static_cast<std::int64_t>(ml::rawValue(type))));
    }
    if (frames == 0 || classes == 0) return {};
    // Scores of an empty batch would be read from outside the array: there is no first batch, so no frames.
    if (logits.shape().size() != 3 || logits.shape()[0] < 1) return {};

    // The whole run of storage the array spans, as floats.
    std::int64_t span = 1;
    for (std::size_t d = 0; d < logits.shape().size(); ++d) {
        span += (logits.shape()[d] - 1) * logits.strides()[d];
    }
    std::vector<float> values(static_cast<std::size_t>(span));
    switch (type) {
        case ml::MLMultiArrayDataType::float16:
            platform::numerics::convertHalfToFloat(
                {logits.data<const platform::numerics::HalfBits>(), values.size()}, values);
            break;
        case ml::MLMultiArrayDataType::float32:
            std::memcpy(values.data(), logits.dataPointer(), values.size() * sizeof(float));
            break;
        default:
            std::transform(logits.data<const double>(), logits.data<const double>() + values.size(), values.begin(),
                           [](double v) { return static_cast<float>(v); });
            break;
    }

    const auto frameStride = static_cast<std::size_t>(logits.strides()[1]);
    const auto classStride = static_cast<std::size_t>(logits.strides()[2]);
    std::vector<int> best(frames, 0);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* row = values.data() + f * frameStride;
        float top = row[0];
        for (std::size_t c = 1; c < classes; ++c) {
            if (row[c * classStride] > top) {
                top = row[c * classStride];
                best[f] = static_cast<int>(c);
            }
        }
    }
    return best;
}

std::vector<std::pair<int, std::size_t>> GigaAMEngine::collapse(std::span<const int> frameClasses, int blank) {
    std::vector<std::pair<int, std::size_t>> pieces;
    int previous = -1;
    for (std::size_t frame = 0; frame < frameClasses.size(); ++frame) {
        const int current = frameClasses[frame];
        if (current != blank && current != previous) pieces.emplace_back(current, frame);
        previous = current;
    }
    return pieces;
}

std::vector<GigaAMEmission> GigaAMEngine::emissions(std::span<const std::pair<int, std::size_t>> collapsed,
                                                    std::span<const std::string> vocabulary, double offset) {
    std::vector<GigaAMEmission> found;
    for (const auto& [index, frame] : collapsed) {
        if (index <= 0 || static_cast<std::size_t>(index) >= vocabulary.size()) continue;
        const std::string& piece = vocabulary[static_cast<std::size_t>(index)];
        if (piece.empty()) continue;
        found.push_back({piece, offset + static_cast<double>(frame) * frameDuration});
    }
    return found;
}

std::string GigaAMEngine::text(std::span<const GigaAMEmission> emissions) {
    std::string joined;
    for (const auto& emission : emissions) {
        if (emission.piece.starts_with(wordStartMark)) {
            joined += ' ';
            joined.append(emission.piece, wordStartMark.size());
        } else {
            joined += emission.piece;
        }
    }
    return platform::text::trimmed(joined);
}

std::vector<TimedWord> GigaAMEngine::words(std::span<const GigaAMEmission> emissions) {
    std::vector<TimedWord> result;
    std::optional<TimedWord> current;
    for (const auto& emission : emissions) {
        std::string_view piece = emission.piece;
        if (piece.starts_with(wordStartMark)) {
            piece.remove_prefix(wordStartMark.size());
            if (current) result.push_back(std::move(*std::exchange(current, std::nullopt)));
        }
        if (piece.empty()) continue;
        if (isPunctuation(piece)) {
            if (current) current->text += piece;
            continue;
        }
        if (current) {
            current->text += piece;
            current->end = emission.time;
        } else {
            current = TimedWord{std::string(piece), emission.time, emission.time};
        }
    }
    if (current) result.push_back(std::move(*current));
    return result;
}

}  // namespace quendel
