/*
 * Maps each Repo to its identifiers, and each model family to the files a download must fetch. One
 * table, indexed by the enum value, holds each repo's name, repository, optional sub-path and
 * optional folder; rawValue, remotePath, subPath and folderName read from it. The ModelNames
 * groups return fixed file sets, most of them function-local statics built on first use and then
 * shared by reference. getRequiredModelNames picks one set per repo and reads the optional variant
 * string to choose a precision, a bucket or a single file.
 */
#include "Dorive/Shared/ModelNames.hpp"

#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace dorive {

namespace {

// Prefix shared by rawValue and remotePath.
constexpr std::string_view owner = "Vornhall/";

// One row per repo; name may add a sub-path after a slash, while repository is the remote
// repository on its own.
struct RepoEntry {
    Repo repo;
    const char* name;
    const char* repository;
    const char* subPath;     // null: the repository root
    const char* folderName;  // null: the name without "-coreml"
};

// entry indexes this array by the enum value, so row i must describe the Repo whose value is i;
// allCases also lists repos in this order.
constexpr RepoEntry repoTable[] = {
    {Repo::vad, "silero-vad-coreml", "silero-vad-coreml", nullptr, nullptr},
    {Repo::parakeetV3, "parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3-coreml", nullptr, nullptr},
    {Repo::parakeetV2, "parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2-coreml", nullptr, nullptr},
    {Repo::parakeetCtc110m, "parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", nullptr, "parakeet-ctc-110m-coreml"},
    {Repo::parakeetCtc06b, "parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", nullptr, "parakeet-ctc-0.6b-coreml"},
    {Repo::senseVoiceSmall, "sensevoice-small-coreml", "sensevoice-small-coreml", nullptr, nullptr},
    {Repo::campPlus, "campplus-coreml", "campplus-coreml", nullptr, nullptr},
    {Repo::fsmnVad, "fsmn-vad-coreml", "fsmn-vad-coreml", nullptr, nullptr},
    {Repo::paraformerLargeZh, "paraformer-large-zh-coreml", "paraformer-large-zh-coreml", nullptr, nullptr},
    {Repo::parakeetJa, "parakeet-0.6b-ja-coreml", "parakeet-0.6b-ja-coreml", nullptr, "parakeet-ja"},
    {Repo::parakeetEou160, "parakeet-realtime-eou-120m-coreml/160ms", "parakeet-realtime-eou-120m-coreml", "160ms",
     "parakeet-eou-streaming/160ms"},
    {Repo::parakeetEou320, "parakeet-realtime-eou-120m-coreml/320ms", "parakeet-realtime-eou-120m-coreml", "320ms",
     "parakeet-eou-streaming/320ms"},
    {Repo::parakeetEou1280, "parakeet-realtime-eou-120m-coreml/1280ms", "parakeet-realtime-eou-120m-coreml", "1280ms",
     "parakeet-eou-streaming/1280ms"},
    {Repo::nemotronStreaming2240, "nemotron-speech-streaming-en-0.6b-coreml/2240ms",
     "nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms", "nemotron-streaming/2240ms"},
    {Repo::nemotronStreaming1120, "nemotron-speech-streaming-en-0.6b-coreml/1120ms",
     "nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_1120ms", "nemotron-streaming/1120ms"},
    {Repo::nemotronStreaming560, "nemotron-speech-streaming-en-0.6b-coreml/560ms",
     "nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
    {Repo::parakeetUnified, "parakeet-unified-en-0.6b-coreml", "parakeet-unified-en-0.6b-coreml", nullptr, nullptr},
    {Repo::nemotronMultilingual, "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML",
     "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", nullptr, "nemotron-multilingual"},
    {Repo::diarizer, "speaker-diarization-coreml", "speaker-diarization-coreml", nullptr, nullptr},
    {Repo::kokoro, "kokoro-82m-coreml", "kokoro-82m-coreml", nullptr, "kokoro"},
    {Repo::kokoroAne, "kokoro-82m-coreml/ANE", "kokoro-82m-coreml", "ANE", "kokoro-82m-coreml/ANE"},
    {Repo::kokoroAneZh, "kokoro-82m-coreml/ANE-zh", "kokoro-82m-coreml", "ANE-zh", "kokoro-82m-coreml/ANE-zh"},
    {Repo::kokoroAneJa, "kokoro-82m-coreml/ANE-ja", "kokoro-82m-coreml", "ANE-ja", "kokoro-82m-coreml/ANE-ja"},
    {Repo::sortformer, "diar-streaming-sortformer-coreml", "diar-streaming-sortformer-coreml", nullptr, "sortformer"},
    {Repo::lseendAmi, "ls-eend-coreml/optimized/ami", "ls-eend-coreml", "optimized/ami", "ls-eend/ami"},
    {Repo::lseendCallHome, "ls-eend-coreml/optimized/ch", "ls-eend-coreml", "optimized/ch", "ls-eend/ch"},
    {Repo::lseendDihard2, "ls-eend-coreml/optimized/dih2", "ls-eend-coreml", "optimized/dih2", "ls-eend/dih2"},
    {Repo::lseendDihard3, "ls-eend-coreml/optimized/dih3", "ls-eend-coreml", "optimized/dih3", "ls-eend/dih3"},
    {Repo::pocketTts, "pocket-tts-coreml", "pocket-tts-coreml", nullptr, nullptr},
    {Repo::multilingualG2p, "charsiu-g2p-byt5-coreml", "charsiu-g2p-byt5-coreml", nullptr, nullptr},
    {Repo::parakeetTdtCtc110m, "parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m-coreml", nullptr,
     "parakeet-tdt-ctc-110m"},
    {Repo::cohereTranscribeCoreml, "cohere-transcribe-03-2026-coreml/q8", "cohere-transcribe-03-2026-coreml", "q8",
     "cohere-transcribe/q8"},
    {Repo::canary1bV2, "canary-1b-v2-coreml", "canary-1b-v2-coreml", nullptr, nullptr},
    {Repo::styletts2, "StyleTTS-2-coreml/iteration_3/compiled", "StyleTTS-2-coreml", "iteration_3/compiled",
     "styletts2"},
    {Repo::supertonic3, "supertonic-3-coreml", "supertonic-3-coreml", nullptr, "supertonic-3"},
    {Repo::neuTts, "neutts-2e-coreml", "neutts-2e-coreml", nullptr, nullptr},
    {Repo::luxtts, "luxtts-coreml", "luxtts-coreml", nullptr, nullptr},
    {Repo::inflectMicro, "inflect-v2-coreml/micro", "inflect-v2-coreml", "micro", "inflect-v2-coreml/micro"},
    {Repo::inflectNano, "inflect-v2-coreml/nano", "inflect-v2-coreml", "nano", "inflect-v2-coreml/nano"},
};

const RepoEntry& entry(Repo repo) {
    // Precondition: the value of repo is smaller than the number of rows, since the index is not
    // checked.
    return repoTable[static_cast<std::size_t>(repo)];
}

std::string withoutCoreMLSuffix(std::string text) {
    constexpr std::string_view suffix = "-coreml";
    // Removes every occurrence, searching again from the same place after each erase:
    // "silero-vad-coreml" becomes "silero-vad". The match is case-sensitive, so "-CoreML" stays.
    for (auto at = text.find(suffix); at != std::string::npos; at = text.find(suffix, at)) text.erase(at, suffix.size());
    return text;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr stops at the end of the text, so text shorter than the prefix compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

FileSet with(FileSet set, std::initializer_list<std::string> more) {
    // Works on a copy, so the static sets passed in are left unchanged.
    set.insert(more.begin(), more.end());
    return set;
}

}  // namespace

// ---- Repo ----

const std::vector<Repo>& RepoCatalogue::allCases() {
    // Built once, in table order.
    static const std::vector<Repo> cases = [] {
        std::vector<Repo> all;
        for (const auto& e : repoTable) all.push_back(e.repo);
        return all;
    }();
    return cases;
}

std::string rawValue(Repo repo) {
    // The owner prefix followed by the entry name, sub-path included where the name has one.
    return std::string(owner) + entry(repo).name;
}

template <>
std::optional<Repo> fromRawValue<Repo>(std::string_view raw) {
    for (const auto& e : repoTable) {
        // A linear scan comparing full raw values; only an exact, case-sensitive match is found.
        if (raw == rawValue(e.repo)) return e.repo;
    }
    return std::nullopt;
}

std::string name(Repo repo) {
    return entry(repo).name;
}

std::string remotePath(Repo repo) {
    // Uses the repository column, so sub-path variants share one remote, such as the three
    // parakeetEou rows.
    return std::string(owner) + entry(repo).repository;
}

std::optional<std::string> subPath(Repo repo) {
    if (!entry(repo).subPath) return std::nullopt;
    // Null in the table means the repository root and gives no value.
    return std::string(entry(repo).subPath);
}

std::string folderName(Repo repo) {
    const auto& e = entry(repo);
    // Without an explicit folder, parakeetV3 gives "parakeet-tdt-0.6b-v3".
    return e.folderName ? std::string(e.folderName) : withoutCoreMLSuffix(e.name);
}

// ---- Parakeet encoder precision ----

std::string rawValue(ParakeetEncoderPrecision precision) {
    switch (precision) {
        case ParakeetEncoderPrecision::int8: return "int8";
        case ParakeetEncoderPrecision::int8V2: return "int8-v2";
        case ParakeetEncoderPrecision::int4: return "int4";
    }
    // Reached only for values outside the three enumerators.
    return "int8";
}

template <>
std::optional<ParakeetEncoderPrecision> fromRawValue<ParakeetEncoderPrecision>(std::string_view raw) {
    // Exact match only: "int8-v2" selects int8V2, while "INT8" gives no value.
    for (auto precision : {ParakeetEncoderPrecision::int8, ParakeetEncoderPrecision::int8V2, ParakeetEncoderPrecision::int4}) {
        if (raw == rawValue(precision)) return precision;
    }
    return std::nullopt;
}

std::string encoderFileName(ParakeetEncoderPrecision precision) {
    switch (precision) {
        case ParakeetEncoderPrecision::int8: return ModelNames::ASR::encoderFile;
        case ParakeetEncoderPrecision::int8V2: return ModelNames::ASR::encoderV2File;
        case ParakeetEncoderPrecision::int4: return ModelNames::ASR::encoderInt4File;
    }
    return ModelNames::ASR::encoderFile;
}

namespace ModelNames {

// ---- recognition ----

std::string ASR::vocabulary(Repo repo) {
    // The Japanese repository holds its vocabulary as "vocab.json"; asking for the shared name would fetch nothing.
    return repo == Repo::parakeetJa ? TDTJa::vocabularyFile : vocabularyFile;
}

const FileSet& ASR::requiredModels() {
    // A function-local static: built on the first call, then returned by reference.
    static const FileSet set = {preprocessorFile, encoderFile, decoderFile, jointFile};
    return set;
}

FileSet ASR::requiredModelsV3(ParakeetEncoderPrecision precision) {
    // Returned by value because the encoder file depends on the precision.
    return {preprocessorFile, encoderFileName(precision), decoderFile, jointV3File};
}

const FileSet& ASR::requiredModelsFused() {
    // This set has no encoder file.
    static const FileSet set = {preprocessorFile, decoderFile, jointFile};
    return set;
}

const FileSet& TDTJa::requiredModels() {
    static const FileSet set = {preprocessorFile, encoderFile, decoderFile, jointFile};
    return set;
}

const FileSet& CTC::requiredModels() {
    static const FileSet set = {melSpectrogramPath, audioEncoderPath};
    return set;
}

const FileSet& ParakeetEOU::requiredModels() {
    static const FileSet set = {encoderFile, decoderFile, jointFile, vocab};
    return set;
}

const FileSet& NemotronStreaming::requiredModels() {
    static const FileSet set = {preprocessorFile, encoderInt8File, decoderFile, jointFile, decoderJointFile,
                                tokenizer, metadata};
    return set;
}

std::string ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision precision, const std::string& contextSuffix) {
    // Built from the suffix: int8 with suffix "X" gives
    // "parakeet_unified_encoder_streaming_X_int8.mlmodelc", and any other precision drops "_int8".
    return "parakeet_unified_encoder_streaming_" + contextSuffix +
           (precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc");
}

std::string ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision precision) {
    return precision == UnifiedEncoderPrecision::int8 ? offlineEncoderInt8File : offlineEncoderFp16File;
}

FileSet ParakeetUnified::requiredModels(const std::optional<std::string>& variant) {
    FileSet set = {decoderFile, jointDecisionFile, vocab, metadata};
    // Only a variant starting with "offline" adds an encoder: one ending in "fp16" takes the fp16
    // file, any other takes int8. Streaming encoders are never added here.
    if (variant && startsWith(*variant, "offline")) {
        set.insert(offlineEncoderFile(variant->ends_with("fp16") ? UnifiedEncoderPrecision::fp16
                                                                 : UnifiedEncoderPrecision::int8));
    }
    return set;
}

FileSet Canary::requiredModels(CanaryPrecision precision) {
    // int4 is the default, and the two branches below replace both names.
    std::string encoderName = encoderInt4, decoderName = decoderInt4;
    if (precision == CanaryPrecision::fp16) {
        encoderName = encoder;
        decoderName = decoder;
    } else if (precision == CanaryPrecision::int8) {
        encoderName = encoderInt8;
        decoderName = decoderInt8;
    }
    // ".mlmodelc" is added here, so the encoder and decoder constants are stored without it.
    return {preprocessorFile, projectionFile, encoderName + ".mlmodelc", decoderName + ".mlmodelc", vocabularyFile};
}

const FileSet& CohereTranscribe::requiredModels() {
    static const FileSet set = {encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab};
    return set;
}

const FileSet& CohereTranscribe::requiredModelsLegacy() {
    static const FileSet set = {encoderCompiledFile, decoderCacheExternalCompiledFile, vocab};
    return set;
}

const FileSet& ParaformerZh::requiredModels() {
    static const FileSet set = {preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile,
                                decoderInt8File};
    return set;
}

const FileSet& SenseVoice::requiredModels() {
    static const FileSet set = {preprocessorFile, encoderFile};
    return set;
}

FileSet SenseVoice::requiredModels(const std::optional<std::string>& precision) {
    std::string encoderName = encoderFile;
    // Comparing an empty optional with a string gives false, so no precision, or an unknown one,
    // keeps the default encoder.
    if (precision == "int8") encoderName = encoderInt8File;
    if (precision == "fp32") encoderName = encoderFp32File;
    return {preprocessorFile, encoderName};
}

// ---- diarization, voice activity and speaker embedding ----

const FileSet& Diarizer::requiredModels() {
    static const FileSet set = {segmentationFile, embeddingFile};
    return set;
}

const FileSet& OfflineDiarizer::requiredModels() {
    static const FileSet set = {segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters};
    return set;
}

const FileSet& VAD::requiredModels() {
    static const FileSet set = {sileroVadFile};
    return set;
}

const FileSet& FsmnVad::requiredModels() {
    static const FileSet set = {preprocessorFile, scorerFile};
    return set;
}

const FileSet& CampPlus::requiredModels() {
    static const FileSet set = {preprocessorFile, modelFile};
    return set;
}

namespace {

struct SortformerEntry {
    Sortformer::Variant variant;
    const char* name;
};

// The geometry of each variant (chunk, contexts, FIFO) lives with SortformerConfig.
constexpr SortformerEntry sortformerTable[] = {
    {Sortformer::Variant::fastV2, "Sortformer_v2"},
    {Sortformer::Variant::fastV2_1, "Sortformer_v2.1"},
    {Sortformer::Variant::balancedV2, "SortformerNvidiaLow_v2"},
    {Sortformer::Variant::balancedV2_1, "SortformerNvidiaLow_v2.1"},
    {Sortformer::Variant::highContextV2, "SortformerNvidiaHigh_v2"},
    {Sortformer::Variant::highContextV2_1, "SortformerNvidiaHigh_v2.1"},
    {Sortformer::Variant::efficientV2_1, "SortformerEfficient_v2.1"},
};

const SortformerEntry& sortformerEntry(Sortformer::Variant variant) {
    return sortformerTable[static_cast<std::size_t>(variant)];
}

}  // namespace

std::string Sortformer::rawValue(ModelPrecision precision) {
    // Every precision other than fp16 is written as "palettized".
    return precision == ModelPrecision::fp16 ? "fp16" : "palettized";
}

std::string Sortformer::subdirectory(ModelPrecision precision) {
    return "v3/" + rawValue(precision);
}

const std::vector<Sortformer::ModelPrecision>& Sortformer::allPrecisions() {
    static const std::vector<ModelPrecision> all = {ModelPrecision::fp16, ModelPrecision::palettized};
    return all;
}

std::optional<Sortformer::ModelPrecision> Sortformer::precisionFromRawValue(std::string_view raw) {
    for (auto precision : allPrecisions()) {
        if (raw == rawValue(precision)) return precision;
    }
    return std::nullopt;
}

const std::vector<Sortformer::Variant>& Sortformer::allVariants() {
    static const std::vector<Variant> all = [] {
        std::vector<Variant> variants;
        for (const auto& e : sortformerTable) variants.push_back(e.variant);
        return variants;
    }();
    return all;
}

std::string Sortformer::name(Variant variant) {
    return sortformerEntry(variant).name;
}

std::string Sortformer::fileName(Variant variant, ModelPrecision precision) {
    // fastV2 with fp16 gives "v3/fp16/Sortformer_v2.mlmodelc".
    return subdirectory(precision) + "/" + name(variant) + ".mlmodelc";
}

std::string Sortformer::bundle(Variant variant, ModelPrecision precision) {
    return fileName(variant, precision);
}

std::string Sortformer::offlineBundle(ModelPrecision precision) {
    return subdirectory(precision) + "/" + offlineModelName + ".mlmodelc";
}

const FileSet& Sortformer::requiredModels() {
    static const FileSet set = [] {
        FileSet files;
        // Called without a precision, so the default argument of fileName decides the folder.
        for (auto variant : allVariants()) files.insert(fileName(variant));
        return files;
    }();
    return set;
}

const std::vector<LSEEND::Variant>& LSEEND::allVariants() {
    static const std::vector<Variant> all = {Variant::ami, Variant::callhome, Variant::dihard2, Variant::dihard3};
    return all;
}

std::string LSEEND::name(Variant variant) {
    switch (variant) {
        case Variant::ami: return "ls_eend_ami";
        case Variant::callhome: return "ls_eend_ch";
        case Variant::dihard2: return "ls_eend_dih2";
        case Variant::dihard3: return "ls_eend_dih3";
    }
    // Reached only for values outside the enumerators; the same holds for the fallback in repo
    // below.
    return "ls_eend_dih3";
}

Repo LSEEND::repo(Variant variant) {
    switch (variant) {
        case Variant::ami: return Repo::lseendAmi;
        case Variant::callhome: return Repo::lseendCallHome;
        case Variant::dihard2: return Repo::lseendDihard2;
        case Variant::dihard3: return Repo::lseendDihard3;
    }
    return Repo::lseendDihard3;
}

const std::vector<LSEEND::StepSize>& LSEEND::allStepSizes() {
    static const std::vector<StepSize> all = {StepSize::step100ms, StepSize::step200ms, StepSize::step300ms,
                                              StepSize::step400ms, StepSize::step500ms};
    return all;
}

int LSEEND::rawValue(StepSize step) {
    return static_cast<int>(step);
}

std::optional<LSEEND::StepSize> LSEEND::stepSizeFromRawValue(int raw) {
    // Only 1 to 5 are accepted, and they pass straight through the cast.
    if (raw < 1 || raw > 5) return std::nullopt;
    return static_cast<StepSize>(raw);
}

std::string LSEEND::description(StepSize step) {
    // The raw value counts 100 ms units: 2 gives "200ms".
    return std::to_string(rawValue(step) * 100) + "ms";
}

std::string LSEEND::name(Variant variant, StepSize step) {
    return name(variant) + "_" + description(step);
}

std::string LSEEND::fileName(Variant variant, StepSize step) {
    // The step folder, then the file: ami at step 1 gives "100ms/ls_eend_ami_100ms.mlmodelc".
    return description(step) + "/" + name(variant, step) + ".mlmodelc";
}

std::vector<std::string> LSEEND::bundle(Variant variant, StepSize step) {
    return {fileName(variant, step)};
}

const std::vector<std::string>& LSEEND::defaultBundle() {
    static const std::vector<std::string> files = bundle(defaultVariant, defaultStep);
    return files;
}

const FileSet& LSEEND::requiredModels() {
    static const FileSet set = [] {
        FileSet files;
        for (auto variant : allVariants()) {
            // 4 variants times 5 steps gives 20 files.
            for (auto step : allStepSizes()) files.insert(fileName(variant, step));
        }
        return files;
    }();
    return set;
}

// ---- speech synthesis ----

const FileSet& G2P::requiredModels() {
    static const FileSet set = {encoderFile, decoderFile, vocabularyFile};
    return set;
}

const FileSet& MultilingualG2P::requiredModels() {
    static const FileSet set = {encoderFile, decoderFile};
    return set;
}

const FileSet& KokoroAne::requiredCoreMLModels() {
    static const FileSet set = {albert, postAlbert, alignment, prosody, noise, vocoder, tail};
    return set;
}

const FileSet& KokoroAne::requiredModels() {
    // The core models plus the vocabulary and the default voice; the language sets below swap in
    // their own voice file, and Chinese adds its g2pw model.
    static const FileSet set = with(requiredCoreMLModels(), {vocab, defaultVoiceFile});
    return set;
}

const FileSet& KokoroAne::requiredModelsZh() {
    static const FileSet set = with(requiredCoreMLModels(), {vocab, defaultVoiceFileZh, g2pwModelZh});
    return set;
}

const FileSet& KokoroAne::requiredModelsJa() {
    static const FileSet set = with(requiredCoreMLModels(), {vocab, defaultVoiceFileJa});
    return set;
}

std::string PocketTTS::flowlmStepFileFor(PocketTtsPrecision precision) {
    // int8 takes the V2 step file; any other precision takes the plain one.
    return precision == PocketTtsPrecision::int8 ? flowlmStepV2File : flowlmStepFile;
}

const FileSet& PocketTTS::requiredModels() {
    static const FileSet set = {condPrefillFile, flowlmStepFile, flowDecoderFusedFile, mimiDecoderFile,
                                constantsBinDir};
    return set;
}

FileSet PocketTTS::requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
    switch (placement) {
        case PocketTtsModelPlacement::gpu:
            return {condPrefillFile, flowlmStepFileFor(precision), flowDecoderFusedFile, mimiDecoderFile,
                    constantsBinDir};
        case PocketTtsModelPlacement::ane:
            return {condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir};
        case PocketTtsModelPlacement::aneState:
            // The state placement needs one state file instead of separate prefill and step
            // models.
            return {pocketStateFile, mimiDecoderFile, constantsBinDir};
    }
    // Reached only for placement values outside the enumerators.
    return requiredModels();
}

const FileSet& StyleTTS2::requiredModels() {
    static const FileSet set = {textEncoderFile,       bertFile,          refEncoderFile, fusedDiffusionSamplerFile,
                                durationPredictorFile, fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile};
    return set;
}

const FileSet& StyleTTS2::allModels() {
    static const FileSet set =
        with(requiredModels(), {bertT64File, bertT128File, bertT256File, fusedDiffusionSamplerT64File,
                                fusedDiffusionSamplerT128File, fusedDiffusionSamplerT256File});
    return set;
}

FileSet StyleTTS2::bucketModels(int forT) {
    switch (forT) {
        case 64: return {bertT64File, fusedDiffusionSamplerT64File};
        case 128: return {bertT128File, fusedDiffusionSamplerT128File};
        case 256: return {bertT256File, fusedDiffusionSamplerT256File};
        // Any T other than 64, 128 or 256 gives an empty set, so nothing extra is fetched.
        default: return {};
    }
}

const FileSet& Supertonic3::requiredModels() {
    static const FileSet set = {textEncoderFile, durationPredictorFile, vectorEstimatorFile, vocoderFile};
    return set;
}

const FileSet& Supertonic3::requiredFiles() {
    static const FileSet set = with(requiredModels(), {configFile, unicodeIndexerFile});
    return set;
}

const FileSet& Supertonic3::sharedModelFiles() {
    static const FileSet set = {textEncoderFile, durationPredictorFile, vocoderFile};
    return set;
}

const FileSet& Supertonic3::companionFiles() {
    static const FileSet set = {configFile, unicodeIndexerFile};
    return set;
}

std::string Supertonic3::vectorEstimatorName(const std::optional<std::string>& precisionSuffix,
                                             std::optional<int> bucket) {
    std::string result = vectorEstimator;
    // The bucket comes before the precision: suffix "int8" with bucket 3 gives the base name plus
    // "_L3_int8".
    if (bucket) result += "_L" + std::to_string(*bucket);
    if (precisionSuffix) result += "_" + *precisionSuffix;
    return result;
}

std::string Supertonic3::vectorEstimatorFileFor(const std::optional<std::string>& precisionSuffix,
                                                std::optional<int> bucket) {
    const std::string file = vectorEstimatorName(precisionSuffix, bucket) + ".mlmodelc";
    // Only the plain estimator lives at the top level; any bucket or precision puts the file in
    // the variants subfolder.
    return precisionSuffix || bucket ? variantsSubdir + "/" + file : file;
}

FileSet Supertonic3::requiredFiles(const std::optional<std::string>& veVariant) {
    FileSet set = sharedModelFiles();
    set.insert(companionFiles().begin(), companionFiles().end());
    // substr(4) drops the four-character prefix: "dyn-x" fetches one estimator with suffix "x",
    // "ane-x" fetches one per ANE bucket, and any other variant fetches the default estimator.
    if (veVariant && startsWith(*veVariant, "dyn-")) {
        set.insert(vectorEstimatorFileFor(veVariant->substr(4), std::nullopt));
    } else if (veVariant && startsWith(*veVariant, "ane-")) {
        for (int bucket : aneBuckets) set.insert(vectorEstimatorFileFor(veVariant->substr(4), bucket));
    } else {
        set.insert(vectorEstimatorFile);
    }
    return set;
}

const FileSet& NeuTts::requiredModels() {
    static const FileSet set = {prefillFile, decodeFile, codecFile};
    return set;
}

std::string LuxTts::textEncoderFile(const std::string& variant) {
    return variant + "/TextEncoder.mlmodelc";
}

std::string LuxTts::fmDecoderFile(const std::string& variant) {
    return variant + "/FmDecoder.mlmodelc";
}

std::optional<std::string> LuxTts::variantOverride() {
    const char* value = std::getenv("DORIVE_LUXTTS_VARIANT");
    if (!value) return std::nullopt;
    std::string_view text = value;
    // The value is trimmed and lowercased, so " GPU " would match a lowercase gpu name; anything
    // other than the two known names is ignored.
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lowered == gpuVariant || lowered == aneVariant) return lowered;
    return std::nullopt;
}

std::string LuxTts::defaultVariant() {
    return variantOverride().value_or(gpuVariant);
}

FileSet LuxTts::requiredFiles(const std::optional<std::string>& variant) {
    // value_or evaluates its argument first, so the environment is read even when a variant is
    // given.
    const std::string chosen = variant.value_or(defaultVariant());
    return {textEncoderFile(chosen), fmDecoderFile(chosen), vocoder282File, vocoder555File, tokensFile, configFile};
}

std::string Inflect::synthesizerFile(int frames) {
    // 100 frames gives "synthesizer_f100.mlmodelc".
    return "synthesizer_f" + std::to_string(frames) + ".mlmodelc";
}

const FileSet& Inflect::requiredModels() {
    static const FileSet set = [] {
        FileSet files = {encoderFile};
        for (int frames : frameBuckets) files.insert(synthesizerFile(frames));
        return files;
    }();
    return set;
}

// ---- the lookup ----

FileSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant) {
    switch (repo) {
        case Repo::vad: return VAD::requiredModels();
        case Repo::parakeetV3: {
            // No variant, or one that is not a known precision, falls back to int8.
            const auto precision = variant ? fromRawValue<ParakeetEncoderPrecision>(*variant) : std::nullopt;
            return ASR::requiredModelsV3(precision.value_or(ParakeetEncoderPrecision::int8));
        }
        case Repo::parakeetV2: return ASR::requiredModels();
        case Repo::parakeetCtc110m:
        case Repo::parakeetCtc06b:
            return CTC::requiredModels();
        case Repo::senseVoiceSmall: return SenseVoice::requiredModels(variant);
        case Repo::campPlus: return CampPlus::requiredModels();
        case Repo::fsmnVad: return FsmnVad::requiredModels();
        case Repo::paraformerLargeZh: return ParaformerZh::requiredModels();
        case Repo::parakeetJa: return TDTJa::requiredModels();
        case Repo::parakeetEou160:
        case Repo::parakeetEou320:
        case Repo::parakeetEou1280:
            return ParakeetEOU::requiredModels();
        case Repo::nemotronStreaming2240:
        case Repo::nemotronStreaming1120:
        case Repo::nemotronStreaming560:
            return NemotronStreaming::requiredModels();
        case Repo::parakeetUnified: return ParakeetUnified::requiredModels(variant);
        case Repo::nemotronMultilingual:
            // Listed inline here rather than taken from a group.
            return {"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                    "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"};
        case Repo::diarizer:
            // Only the exact variant "offline" selects the offline set; none, or any other value,
            // selects the streaming diarizer.
            return variant == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
        case Repo::kokoro: return G2P::requiredModels();
        case Repo::kokoroAne: return KokoroAne::requiredModels();
        case Repo::kokoroAneZh: return KokoroAne::requiredModelsZh();
        case Repo::kokoroAneJa: return KokoroAne::requiredModelsJa();
        case Repo::sortformer:
            // The variant is used as the file path just as given.
            if (variant) return {*variant};
            return Sortformer::requiredModels();
        case Repo::lseendAmi:
        case Repo::lseendCallHome:
        case Repo::lseendDihard2:
        case Repo::lseendDihard3:
            // The variant is a model name, so ".mlmodelc" is added: "x" gives "x.mlmodelc".
            if (variant) return {*variant + ".mlmodelc"};
            return LSEEND::requiredModels();
        case Repo::pocketTts: return PocketTTS::requiredModels();
        case Repo::multilingualG2p: return MultilingualG2P::requiredModels();
        case Repo::parakeetTdtCtc110m: return ASR::requiredModelsFused();
        case Repo::cohereTranscribeCoreml: return CohereTranscribe::requiredModels();
        case Repo::canary1bV2: {
            CanaryPrecision precision = CanaryPrecision::int4;
            // Any variant other than "int8" or "fp16", or none, keeps int4.
            if (variant == "int8") precision = CanaryPrecision::int8;
            if (variant == "fp16") precision = CanaryPrecision::fp16;
            return Canary::requiredModels(precision);
        }
        case Repo::styletts2:
            if (!variant) return StyleTTS2::requiredModels();
            if (*variant == "all") return StyleTTS2::allModels();
            if (*variant == "t64") return StyleTTS2::bucketModels(64);
            if (*variant == "t128") return StyleTTS2::bucketModels(128);
            if (*variant == "t256") return StyleTTS2::bucketModels(256);
            // An unknown variant falls back to the required set.
            return StyleTTS2::requiredModels();
        case Repo::supertonic3: return Supertonic3::requiredFiles(variant);
        case Repo::neuTts: return NeuTts::requiredModels();
        case Repo::luxtts: return LuxTts::requiredFiles(variant);
        case Repo::inflectMicro:
        case Repo::inflectNano:
            return Inflect::requiredModels();
    }
    // Reached only for Repo values outside the enumerators, and gives an empty set.
    return {};
}

}  // namespace ModelNames

}  // namespace dorive
