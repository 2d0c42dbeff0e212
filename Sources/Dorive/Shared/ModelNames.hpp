/*
 * Declares the catalogue of hub model repositories and, for each model family, the base model
 * names and on-disk file names that make up a download. Each Repo case has several string forms:
 * rawValue, name, remotePath, subPath and folderName. Together they locate the case's files on the
 * hub and in the local cache. getRequiredModelNames takes a Repo plus an optional variant string
 * and returns the FileSet that must be present before the model counts as complete. The per-family
 * namespaces usually pair a bare model name with its compiled file name, which is the bare name
 * plus ".mlmodelc". The precision and placement enums from the included headers choose among
 * alternative files.
 */
#pragma once

#include "Dorive/Shared/CanaryPrecision.hpp"
#include "Dorive/Shared/PocketTtsTypes.hpp"
#include "Dorive/Shared/UnifiedEncoderPrecision.hpp"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dorive {

// Only explicit specializations are declared in this header, for Repo and
// ParakeetEncoderPrecision. The primary template has no definition here. The optional result means
// a string can match no case, so every caller must handle the empty case.
template <class T>
std::optional<T> fromRawValue(std::string_view raw);

// The model sets the SDK fetches from the model hub, one case per hub repository or per variant folder inside
// a shared repository.
enum class Repo {
    // RepoCatalogue::allCases promises the cases in this declaration order. Where a new case is
    // inserted therefore changes the order callers iterate in.
    vad,
    parakeetV3,
    parakeetV2,
    parakeetCtc110m,
    parakeetCtc06b,
    senseVoiceSmall,
    campPlus,
    fsmnVad,
    paraformerLargeZh,
    parakeetJa,
    parakeetEou160,
    parakeetEou320,
    parakeetEou1280,
    nemotronStreaming2240,
    nemotronStreaming1120,
    nemotronStreaming560,
    parakeetUnified,
    nemotronMultilingual,
    diarizer,
    kokoro,
    kokoroAne,
    kokoroAneZh,
    kokoroAneJa,
    sortformer,
    lseendAmi,
    lseendCallHome,
    lseendDihard2,
    lseendDihard3,
    pocketTts,
    multilingualG2p,
    parakeetTdtCtc110m,
    cohereTranscribeCoreml,
    canary1bV2,
    styletts2,
    supertonic3,
    neuTts,
    luxtts,
    inflectMicro,
    inflectNano,
};

namespace RepoCatalogue {
// Every case, in declaration order.
const std::vector<Repo>& allCases();
}  // namespace RepoCatalogue

// "Vornhall/" + name.
std::string rawValue(Repo repo);
// Parses the string form that rawValue(Repo) produces. The form includes the "Vornhall/" owner, so
// a bare name passes through a different function. For a case whose name is "X/Y", rawValue is
// "Vornhall/X/Y", while remotePath keeps only the repository part, "Vornhall/X".
template <>
std::optional<Repo> fromRawValue<Repo>(std::string_view raw);
// The identifier without the owner: the hub repository name, for some cases followed by "/" and a variant label.
std::string name(Repo repo);
// The hub repository id, "Vornhall/" + the repository name alone.
std::string remotePath(Repo repo);
// The folder inside the hub repository where the case's files start; none at the repository root.
std::optional<std::string> subPath(Repo repo);
// The local cache folder below the models directory (may contain "/").
std::string folderName(Repo repo);

// Parakeet TDT v3 encoder precision.
enum class ParakeetEncoderPrecision { int8, int8V2, int4 };
// These raw strings are what fromRawValue<ParakeetEncoderPrecision> accepts. Note the hyphen in
// "int8-v2", while the enumerator is int8V2.
std::string rawValue(ParakeetEncoderPrecision precision);  // "int8", "int8-v2", "int4"
template <>
std::optional<ParakeetEncoderPrecision> fromRawValue<ParakeetEncoderPrecision>(std::string_view raw);
// ASR declares three encoder bundles, encoderFile, encoderV2File and encoderInt4File, alongside
// the three precision cases. requiredModelsV3 also takes a precision, so the set it returns varies
// with the encoder choice.
std::string encoderFileName(ParakeetEncoderPrecision precision);

// Only a forward declaration. The reference parameters of isCompatible and bundle compile against
// it as is, but calling defaultConfiguration, which returns by value, needs the full class
// definition.
class SortformerConfig;

using FileSet = std::set<std::string>;

// File names of every model family and the files each needs before it counts as complete. Paths are relative
// to the repository's local folder.
namespace ModelNames {

// The required files of a repository with an optional variant (precision, bundle path or bucket choice).
FileSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant);

namespace ASR {
// Bare names without an extension. Each one whose file constant follows below has a file name of
// the bare name plus ".mlmodelc", e.g. "Encoder" gives "Encoder.mlmodelc".
inline const std::string preprocessor = "Preprocessor";
inline const std::string encoder = "Encoder";
inline const std::string decoder = "Decoder";
inline const std::string joint = "JointDecision";
inline const std::string ctcHead = "CtcHead";
inline const std::string preprocessorFile = "Preprocessor.mlmodelc";
inline const std::string encoderFile = "Encoder.mlmodelc";
// Encoder_v2 and EncoderInt4 have file names only, with no matching bare-name constants in this
// namespace.
inline const std::string encoderV2File = "Encoder_v2.mlmodelc";
inline const std::string encoderInt4File = "EncoderInt4.mlmodelc";
inline const std::string decoderFile = "Decoder.mlmodelc";
inline const std::string jointFile = "JointDecision.mlmodelc";
// The "v3" joint bundle has no bare-name constant. Code that looks up models by bare name cannot
// refer to it through this namespace.
inline const std::string jointV3File = "JointDecisionv3.mlmodelc";
inline const std::string ctcHeadFile = "CtcHead.mlmodelc";
// The default vocabulary name. vocabulary(Repo) returns "vocab.json" instead for the Japanese
// repository, the same string as TDTJa::vocabularyFile.
inline const std::string vocabularyFile = "parakeet_vocab.json";
// The vocabulary file the repository holds: "vocab.json" for the Japanese model, "parakeet_vocab.json" otherwise.
std::string vocabulary(Repo repo);
// Returned by reference because the set never depends on an argument. FileSet is a std::set, so
// the names are kept sorted and a name added twice appears once.
const FileSet& requiredModels();
// Returned by value because the contents depend on the encoder precision.
FileSet requiredModelsV3(ParakeetEncoderPrecision precision);
const FileSet& requiredModelsFused();
}  // namespace ASR

namespace TDTJa {
// The preprocessor and encoder share their names with ASR. Only the decoder and joint carry the
// distinct "v2" names, and the joint is spelled "Jointerv2", not "JointDecision".
inline const std::string preprocessor = "Preprocessor";
inline const std::string encoder = "Encoder";
inline const std::string decoder = "Decoderv2";
inline const std::string joint = "Jointerv2";
inline const std::string preprocessorFile = "Preprocessor.mlmodelc";
inline const std::string encoderFile = "Encoder.mlmodelc";
inline const std::string decoderFile = "Decoderv2.mlmodelc";
inline const std::string jointFile = "Jointerv2.mlmodelc";
inline const std::string vocabularyFile = "vocab.json";
const FileSet& requiredModels();
}  // namespace TDTJa

namespace CTC {
// Despite the "Path" suffix, these hold plain file names relative to the repository's local
// folder, with no directory part.
inline const std::string melSpectrogram = "MelSpectrogram";
inline const std::string audioEncoder = "AudioEncoder";
inline const std::string melSpectrogramPath = "MelSpectrogram.mlmodelc";
inline const std::string audioEncoderPath = "AudioEncoder.mlmodelc";
inline const std::string vocabularyPath = "vocab.json";
const FileSet& requiredModels();
}  // namespace CTC

namespace ParakeetEOU {
// Snake-case, lower-case names, unlike the capitalised ASR names. A case-sensitive file system
// needs this spelling exactly.
inline const std::string encoder = "streaming_encoder";
inline const std::string decoder = "decoder";
inline const std::string joint = "joint_decision";
inline const std::string vocab = "vocab.json";
inline const std::string encoderFile = "streaming_encoder.mlmodelc";
inline const std::string decoderFile = "decoder.mlmodelc";
inline const std::string jointFile = "joint_decision.mlmodelc";
const FileSet& requiredModels();
}  // namespace ParakeetEOU

namespace NemotronStreaming {
// A lower-case naming scheme like ParakeetEOU, plus two JSON companion files, tokenizer and
// metadata.
inline const std::string preprocessor = "preprocessor";
inline const std::string encoder = "encoder";
inline const std::string decoder = "decoder";
inline const std::string joint = "joint";
inline const std::string tokenizer = "tokenizer.json";
inline const std::string metadata = "metadata.json";
inline const std::string preprocessorFile = "preprocessor.mlmodelc";
inline const std::string encoderFile = "encoder.mlmodelc";
// The only entry here with a directory part. It lives inside an "encoder" subfolder of the
// repository's local folder, not beside encoder.mlmodelc.
inline const std::string encoderInt8File = "encoder/encoder_int8.mlmodelc";
inline const std::string decoderFile = "decoder.mlmodelc";
inline const std::string jointFile = "joint.mlmodelc";
// The combined decoder-plus-joint bundle has a file name only, with no bare-name constant.
inline const std::string decoderJointFile = "decoder_joint.mlmodelc";
const FileSet& requiredModels();
}  // namespace NemotronStreaming

namespace NemotronMultilingualStreaming {
// Every model appears in two forms, a compiled ".mlmodelc" and an ".mlpackage". Unlike the other
// families, this namespace declares no required-set function, so the files needed for the
// nemotronMultilingual case are not listed here.
inline const std::string preprocessor = "preprocessor";
inline const std::string encoder = "encoder";
inline const std::string decoder = "decoder";
inline const std::string joint = "joint";
inline const std::string tokenizer = "tokenizer.json";
inline const std::string metadata = "metadata.json";
inline const std::string preprocessorFile = "preprocessor.mlmodelc";
inline const std::string encoderFile = "encoder.mlmodelc";
inline const std::string decoderFile = "decoder.mlmodelc";
inline const std::string jointFile = "joint.mlmodelc";
inline const std::string preprocessorPackage = "preprocessor.mlpackage";
inline const std::string encoderPackage = "encoder.mlpackage";
inline const std::string decoderPackage = "decoder.mlpackage";
inline const std::string jointPackage = "joint.mlpackage";
}  // namespace NemotronMultilingualStreaming

namespace ParakeetUnified {
// The fixed streaming names carry one specific suffix. streamingEncoderFile accepts any context
// suffix string, so only callers of that function can name encoders with other suffixes.
inline const std::string streamingEncoderInt8File = "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
inline const std::string streamingEncoderFp16File = "parakeet_unified_encoder_streaming_70_13_13.mlmodelc";
inline const std::string offlineEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
inline const std::string offlineEncoderFp16File = "parakeet_unified_encoder.mlmodelc";
inline const std::string decoderFile = "parakeet_unified_decoder.mlmodelc";
inline const std::string jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
inline const std::string vocab = "vocab.json";
inline const std::string metadata = "metadata.json";
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, const std::string& contextSuffix);
std::string offlineEncoderFile(UnifiedEncoderPrecision precision);
// Takes the same optional variant string that getRequiredModelNames forwards for a repository,
// instead of a typed precision.
FileSet requiredModels(const std::optional<std::string>& variant);
}  // namespace ParakeetUnified

namespace Canary {
// Bare names for three encoder and three decoder forms, plain, Int4 and Int8. Only the
// preprocessor, projection and vocabulary have fixed file constants, so the encoder and decoder
// file names depend on the CanaryPrecision passed to requiredModels.
inline const std::string preprocessor = "Preprocessor";
inline const std::string projection = "Projection";
inline const std::string encoder = "Encoder";
inline const std::string encoderInt4 = "EncoderInt4";
inline const std::string encoderInt8 = "EncoderInt8";
inline const std::string decoder = "Decoder";
inline const std::string decoderInt4 = "DecoderInt4";
inline const std::string decoderInt8 = "DecoderInt8";
inline const std::string preprocessorFile = "Preprocessor.mlmodelc";
inline const std::string projectionFile = "Projection.mlmodelc";
inline const std::string vocabularyFile = "vocab.json";
FileSet requiredModels(CanaryPrecision precision);
}  // namespace Canary

namespace CohereTranscribe {
// Two decoder cache bundles exist, the original and a "v2". The two required-set functions below
// let a caller check either layout.
inline const std::string encoder = "cohere_encoder";
inline const std::string decoderCacheExternal = "cohere_decoder_cache_external";
inline const std::string decoderCacheExternalV2 = "cohere_decoder_cache_external_v2";
inline const std::string vocab = "vocab.json";
inline const std::string encoderCompiledFile = "cohere_encoder.mlmodelc";
inline const std::string decoderCacheExternalCompiledFile = "cohere_decoder_cache_external.mlmodelc";
inline const std::string decoderCacheExternalV2CompiledFile = "cohere_decoder_cache_external_v2.mlmodelc";
// Returned by reference, like requiredModelsLegacy. Neither set varies with an argument.
const FileSet& requiredModels();
const FileSet& requiredModelsLegacy();
}  // namespace CohereTranscribe

namespace ParaformerZh {
// The encoder and decoder each come in a plain and an "_int8" form, with separate bare names and
// files. The CIF alphas model and the preprocessor come in one form only.
inline const std::string preprocessor = "ParaformerPreprocessor";
inline const std::string encoder = "ParaformerEncoder";
inline const std::string encoderInt8 = "ParaformerEncoder_int8";
inline const std::string cifAlphas = "ParaformerCifAlphas";
inline const std::string decoder = "ParaformerDecoder";
inline const std::string decoderInt8 = "ParaformerDecoder_int8";
inline const std::string preprocessorFile = "ParaformerPreprocessor.mlmodelc";
inline const std::string encoderFile = "ParaformerEncoder.mlmodelc";
inline const std::string encoderInt8File = "ParaformerEncoder_int8.mlmodelc";
inline const std::string cifAlphasFile = "ParaformerCifAlphas.mlmodelc";
inline const std::string decoderFile = "ParaformerDecoder.mlmodelc";
inline const std::string decoderInt8File = "ParaformerDecoder_int8.mlmodelc";
inline const std::string vocabularyFile = "vocab.json";
const FileSet& requiredModels();
}  // namespace ParaformerZh

namespace SenseVoice {
// The encoder's bare name is the model name itself, "SenseVoiceSmall", with "_int8" and "_fp32"
// forms beside it.
inline const std::string preprocessor = "SenseVoicePreprocessor";
inline const std::string encoder = "SenseVoiceSmall";
inline const std::string encoderInt8 = "SenseVoiceSmall_int8";
inline const std::string encoderFp32 = "SenseVoiceSmall_fp32";
inline const std::string preprocessorFile = "SenseVoicePreprocessor.mlmodelc";
inline const std::string encoderFile = "SenseVoiceSmall.mlmodelc";
inline const std::string encoderInt8File = "SenseVoiceSmall_int8.mlmodelc";
inline const std::string encoderFp32File = "SenseVoiceSmall_fp32.mlmodelc";
inline const std::string vocabularyFile = "vocab.json";
// The no-argument overload returns a shared set by reference. The overload below builds a new set
// from an optional precision string on every call.
const FileSet& requiredModels();
FileSet requiredModels(const std::optional<std::string>& precision);
}  // namespace SenseVoice

// ---- diarization, voice activity and speaker embedding ----

namespace Diarizer {
// Files for the streaming diarizer, a segmentation model and a speaker embedding model.
inline const std::string segmentation = "pyannote_segmentation";
inline const std::string embedding = "wespeaker_v2";
inline const std::string segmentationFile = "pyannote_segmentation.mlmodelc";
inline const std::string embeddingFile = "wespeaker_v2.mlmodelc";
const FileSet& requiredModels();
}  // namespace Diarizer

namespace OfflineDiarizer {
// A separate bundle layout from Diarizer: four compiled models plus a PLDA parameter file in JSON.
inline const std::string segmentation = "Segmentation";
inline const std::string fbank = "FBank";
inline const std::string embedding = "Embedding";
inline const std::string pldaRho = "PldaRho";
inline const std::string pldaParameters = "plda-parameters.json";
inline const std::string segmentationFile = "Segmentation.mlmodelc";
// Copied from segmentationFile at start-up. These inline std::string constants are dynamically
// initialized in definition order within this header, so each Path constant must stay after its
// File constant to receive the value rather than an empty string.
inline const std::string segmentationPath = segmentationFile;
inline const std::string fbankFile = "FBank.mlmodelc";
inline const std::string fbankPath = fbankFile;
inline const std::string embeddingFile = "Embedding.mlmodelc";
inline const std::string embeddingPath = embeddingFile;
inline const std::string pldaRhoFile = "PldaRho.mlmodelc";
inline const std::string pldaRhoPath = pldaRhoFile;
const FileSet& requiredModels();
}  // namespace OfflineDiarizer

namespace VAD {
// The bare name carries the model's version in its text. The file name repeats it with
// ".mlmodelc", so changing the model version means editing both constants together.
inline const std::string sileroVad = "silero-vad-unified-256ms-v6.2.1";
inline const std::string sileroVadFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
const FileSet& requiredModels();
}  // namespace VAD

namespace FsmnVad {
// A preprocessor bundle followed by a scorer bundle, with no vocabulary or metadata files.
inline const std::string preprocessor = "FsmnVadPreprocessor";
inline const std::string scorer = "FsmnVad";
inline const std::string preprocessorFile = "FsmnVadPreprocessor.mlmodelc";
inline const std::string scorerFile = "FsmnVad.mlmodelc";
const FileSet& requiredModels();
}  // namespace FsmnVad

namespace CampPlus {
// As in FsmnVad, a separate preprocessor bundle sits beside the model bundle.
inline const std::string preprocessor = "CamPlusPreprocessor";
inline const std::string model = "CamPlusPlus";
inline const std::string preprocessorFile = "CamPlusPreprocessor.mlmodelc";
inline const std::string modelFile = "CamPlusPlus.mlmodelc";
const FileSet& requiredModels();
}  // namespace CampPlus

namespace Sortformer {
// Two precisions, each stored in its own subfolder of the repository, as subdirectory() shows.
enum class ModelPrecision { fp16, palettized };
std::string rawValue(ModelPrecision precision);      // "fp16", "palettized"
std::string subdirectory(ModelPrecision precision);  // "v3/fp16", "v3/palettized"
const std::vector<ModelPrecision>& allPrecisions();
std::optional<ModelPrecision> precisionFromRawValue(std::string_view raw);

// Seven variants. The first six come in "V2" and "V2_1" pairs, while efficient exists only as
// V2_1.
enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };
const std::vector<Variant>& allVariants();
std::string name(Variant variant);  // the bundle base name, "Sortformer_v2" ...
// Returns a SortformerConfig by value, so the caller needs the full definition, not only the
// forward declaration above.
SortformerConfig defaultConfiguration(Variant variant);
// Whether the configuration fits the variant's compiled model: the same window (chunk plus both contexts,
// times the subsampling factor), the same FIFO length and a speaker cache of 188.
bool isCompatible(Variant variant, const SortformerConfig& config);
// Defaults to fp16, matching modelsSubdirectory and defaultBundle.
std::string fileName(Variant variant, ModelPrecision precision = ModelPrecision::fp16);

// The same text as subdirectory(ModelPrecision::fp16) gives, kept as a constant.
inline const std::string modelsSubdirectory = "v3/fp16";
inline constexpr Variant defaultVariant = Variant::fastV2_1;
// The fp16 subdirectory and bundle name are spelled out by hand. Changing modelsSubdirectory or
// defaultVariant does not update this string.
inline const std::string defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc";
inline const std::string offlineModelName = "SortformerOffline_v2.1";

std::string bundle(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
// Returns an optional, so a configuration may map to no bundle at all. Callers must handle the
// empty result instead of assuming a file.
std::optional<std::string> bundle(const SortformerConfig& config);
std::string offlineBundle(ModelPrecision precision);
const FileSet& requiredModels();
}  // namespace Sortformer

namespace LSEEND {
// Four variants, matching the four lseend Repo cases. repo() gives the repository each one is
// fetched from.
enum class Variant { ami, callhome, dihard2, dihard3 };
const std::vector<Variant>& allVariants();
std::string name(Variant variant);  // "ls_eend_ami" ...; also the variant's description
Repo repo(Variant variant);

// Each raw value counts hundreds of milliseconds, so step300ms is 3 and rawValue gives 3.
// stepSizeFromRawValue rejects 0 and 6.
enum class StepSize { step100ms = 1, step200ms = 2, step300ms = 3, step400ms = 4, step500ms = 5 };
const std::vector<StepSize>& allStepSizes();
int rawValue(StepSize step);
std::optional<StepSize> stepSizeFromRawValue(int raw);  // 1 to 5 only
std::string description(StepSize step);                  // "100ms" ...

std::string name(Variant variant, StepSize step);      // "ls_eend_ami_100ms"
// The step description doubles as a subfolder name. For example, dihard3 at step200ms would be
// "200ms/ls_eend_dihard3_200ms.mlmodelc".
std::string fileName(Variant variant, StepSize step);  // "100ms/ls_eend_ami_100ms.mlmodelc"
// Returns a list of paths rather than a single one, unlike fileName.
std::vector<std::string> bundle(Variant variant, StepSize step);

// The defaults are dihard3 at 100 ms, so defaultBundle corresponds to bundle(Variant::dihard3,
// StepSize::step100ms).
inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;
const std::vector<std::string>& defaultBundle();
const FileSet& requiredModels();
}  // namespace LSEEND

// ---- speech synthesis ----

namespace G2P {
// An encoder and decoder pair plus a JSON vocabulary. The vocabulary's bare name is "g2p_vocab".
inline const std::string encoder = "G2PEncoder";
inline const std::string decoder = "G2PDecoder";
inline const std::string vocabulary = "g2p_vocab";
inline const std::string encoderFile = "G2PEncoder.mlmodelc";
inline const std::string decoderFile = "G2PDecoder.mlmodelc";
inline const std::string vocabularyFile = "g2p_vocab.json";
const FileSet& requiredModels();
}  // namespace G2P

namespace MultilingualG2P {
// No vocabulary constant here, unlike G2P. The required set is built from the two models alone.
inline const std::string encoder = "MultilingualG2PEncoder";
inline const std::string decoder = "MultilingualG2PDecoder";
inline const std::string encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline const std::string decoderFile = "MultilingualG2PDecoder.mlmodelc";
const FileSet& requiredModels();
}  // namespace MultilingualG2P

namespace KokoroAne {
// These constants already include ".mlmodelc" and have no bare-name counterparts. The noise and
// tail bundles carry a "_v2" suffix.
inline const std::string albert = "KokoroAlbert.mlmodelc";
inline const std::string postAlbert = "KokoroPostAlbert.mlmodelc";
inline const std::string alignment = "KokoroAlignment.mlmodelc";
inline const std::string prosody = "KokoroProsody.mlmodelc";
inline const std::string noise = "KokoroNoise_v2.mlmodelc";
inline const std::string vocoder = "KokoroVocoder.mlmodelc";
inline const std::string tail = "KokoroTail_v2.mlmodelc";
inline const std::string vocab = "vocab.json";
// The default voice sits at the repository root, while the Chinese and Japanese voices sit under
// "voices/".
inline const std::string defaultVoiceFile = "af_heart.bin";
inline const std::string defaultVoiceFileZh = "voices/zf_001.bin";
inline const std::string defaultVoiceFileJa = "voices/jf_alpha.bin";
// A grapheme-to-phoneme model stored in its own "g2pw" subfolder, named for Chinese only.
inline const std::string g2pwModelZh = "g2pw/g2pw.mlmodelc";
// A separate set from requiredModels, returned by reference. The language sets below cover the
// Chinese and Japanese repository cases.
const FileSet& requiredCoreMLModels();
const FileSet& requiredModels();
const FileSet& requiredModelsZh();
const FileSet& requiredModelsJa();
}  // namespace KokoroAne

namespace PocketTTS {
// Several steps come in alternative forms, such as plain, "v2" and "_ane" flow steps, prefill with
// and without "_ane", and plain and fused flow decoders. The required set chooses among them.
inline const std::string condStep = "cond_step";
inline const std::string condPrefill = "cond_prefill";
inline const std::string condPrefillAne = "cond_prefill_ane";
inline const std::string flowlmStep = "flowlm_step";
inline const std::string flowlmStepV2 = "flowlm_stepv2";
inline const std::string flowlmStepAne = "flowlm_step_ane";
inline const std::string flowDecoder = "flow_decoder";
inline const std::string flowDecoderFused = "flow_decoder_fused";
inline const std::string pocketState = "pocket_state";
inline const std::string mimiDecoder = "mimi_decoder";
// The bare name is "mimi_encoderv2" although the constant is named mimiEncoder. The v3 encoder has
// its own constant below.
inline const std::string mimiEncoder = "mimi_encoderv2";
inline const std::string mimiEncoderV3 = "mimi_encoderv3";
inline const std::string condStepFile = "cond_step.mlmodelc";
inline const std::string condPrefillFile = "cond_prefill.mlmodelc";
inline const std::string condPrefillAneFile = "cond_prefill_ane.mlmodelc";
inline const std::string flowlmStepFile = "flowlm_step.mlmodelc";
inline const std::string flowlmStepV2File = "flowlm_stepv2.mlmodelc";
inline const std::string flowlmStepAneFile = "flowlm_step_ane.mlmodelc";
inline const std::string flowDecoderFile = "flow_decoder.mlmodelc";
inline const std::string flowDecoderFusedFile = "flow_decoder_fused.mlmodelc";
inline const std::string pocketStateFile = "pocket_state.mlmodelc";
inline const std::string mimiDecoderFile = "mimi_decoder.mlmodelc";
inline const std::string mimiEncoderFile = "mimi_encoderv2.mlmodelc";
inline const std::string mimiEncoderV3File = "mimi_encoderv3.mlmodelc";
// A folder name, not a file. The two ".bin" constants after it have no directory part.
inline const std::string constantsBinDir = "constants_bin";
inline const std::string speakerProjWeightFile = "speaker_proj_weight.bin";
inline const std::string encoderRecoverPinvFile = "encoder_recover_pinv.bin";
namespace StateFunction {
// Function names rather than files. They have no ".mlmodelc" counterpart and no entry in any
// required set.
inline const std::string writeState = "write_state";
inline const std::string prefill = "prefill";
inline const std::string generate = "generate";
}  // namespace StateFunction
// Takes only a precision and returns a file name string. The set of step files to choose from is
// the flowlm constants above.
std::string flowlmStepFileFor(PocketTtsPrecision precision);
const FileSet& requiredModels();
// The placement defaults to gpu, so a call with only a precision uses the gpu layout.
FileSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu);
}  // namespace PocketTTS

namespace StyleTTS2 {
// All bare names carry "_fp16" except fused_f0n_har_source, which has no precision suffix.
inline const std::string textEncoder = "text_encoder_fp16";
inline const std::string bert = "bert_fp16";
inline const std::string refEncoder = "ref_encoder_fp16";
inline const std::string fusedDiffusionSampler = "fused_diffusion_sampler_fp16";
inline const std::string durationPredictor = "duration_predictor_fp16";
inline const std::string fusedF0nHarSource = "fused_f0n_har_source";
inline const std::string decoderPre = "decoder_pre_fp16";
inline const std::string decoderUpsample = "decoder_upsample_fp16";
inline const std::string textEncoderFile = "text_encoder_fp16.mlmodelc";
inline const std::string bertFile = "bert_fp16.mlmodelc";
inline const std::string refEncoderFile = "ref_encoder_fp16.mlmodelc";
inline const std::string fusedDiffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc";
inline const std::string durationPredictorFile = "duration_predictor_fp16.mlmodelc";
inline const std::string fusedF0nHarSourceFile = "fused_f0n_har_source.mlmodelc";
inline const std::string decoderPreFile = "decoder_pre_fp16.mlmodelc";
inline const std::string decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc";
// Length-bucketed forms of the BERT and diffusion sampler bundles for 64, 128 and 256.
// bucketModels takes a plain int, so values outside these three are not ruled out by its type.
inline const std::string bertT64File = "bert_fp16_t64.mlmodelc";
inline const std::string bertT128File = "bert_fp16_t128.mlmodelc";
inline const std::string bertT256File = "bert_fp16_t256.mlmodelc";
inline const std::string fusedDiffusionSamplerT64File = "fused_diffusion_sampler_fp16_t64.mlmodelc";
inline const std::string fusedDiffusionSamplerT128File = "fused_diffusion_sampler_fp16_t128.mlmodelc";
inline const std::string fusedDiffusionSamplerT256File = "fused_diffusion_sampler_fp16_t256.mlmodelc";
const FileSet& requiredModels();
// A separate set from requiredModels. Both are returned by reference, so neither depends on an
// argument.
const FileSet& allModels();
FileSet bucketModels(int forT);
}  // namespace StyleTTS2

namespace Supertonic3 {
inline const std::string textEncoder = "TextEncoder";
inline const std::string durationPredictor = "DurationPredictor";
inline const std::string vectorEstimator = "VectorEstimator";
inline const std::string vocoder = "Vocoder";
inline const std::string textEncoderFile = "TextEncoder.mlmodelc";
inline const std::string durationPredictorFile = "DurationPredictor.mlmodelc";
inline const std::string vectorEstimatorFile = "VectorEstimator.mlmodelc";
inline const std::string vocoderFile = "Vocoder.mlmodelc";
inline const std::string configFile = "tts.json";
inline const std::string unicodeIndexerFile = "unicode_indexer.json";
// A subfolder name, not a file. It holds the vector estimator variants that vectorEstimatorFileFor
// can name.
inline const std::string variantsSubdir = "VectorEstimatorVariants";
// Three fixed bucket sizes, stored as constexpr so they are usable at compile time. Both vector
// estimator functions take the bucket as an optional int.
inline constexpr std::array<int, 3> aneBuckets = {128, 256, 512};
const FileSet& requiredModels();
const FileSet& requiredFiles();
const FileSet& sharedModelFiles();
const FileSet& companionFiles();
std::string vectorEstimatorName(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket);
std::string vectorEstimatorFileFor(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket);
// The overload with an optional vector estimator variant builds a new set per call. The
// no-argument requiredFiles returns a shared reference.
FileSet requiredFiles(const std::optional<std::string>& veVariant);
}  // namespace Supertonic3

namespace NeuTts {
// The language model has separate prefill and stateful decode bundles plus a codec decoder. They
// are listed only by file name, with no bare names.
inline const std::string prefillFile = "LM-Prefill-T768-M2048-fp16.mlmodelc";
inline const std::string decodeFile = "LM-Decode-M2048-fp16-stateful.mlmodelc";
inline const std::string codecFile = "NeuCodec-Decoder-fp16.mlmodelc";
inline const std::string tokenizerFile = "tokenizer.json";
const FileSet& requiredModels();
}  // namespace NeuTts

namespace LuxTts {
// The two variant strings that variantOverride can return. textEncoderFile and fmDecoderFile take
// a variant string and pick that variant's file names.
inline const std::string gpuVariant = "gpu";
inline const std::string aneVariant = "ane";
inline const std::string tokensFile = "tokens.txt";
inline const std::string configFile = "config.json";
// Both vocoders live in a "vocoder/" subfolder and appear as fixed names, independent of the gpu
// or ane variant.
inline const std::string vocoder282File = "vocoder/Vocoder282.mlmodelc";
inline const std::string vocoder555File = "vocoder/Vocoder555.mlmodelc";
std::string textEncoderFile(const std::string& variant);
std::string fmDecoderFile(const std::string& variant);
// From "DORIVE_LUXTTS_VARIANT", read at every call: "gpu" or "ane" (trimmed, any letter case), else none.
std::optional<std::string> variantOverride();
// A function rather than a constant, so its result is computed at each call.
std::string defaultVariant();
FileSet requiredFiles(const std::optional<std::string>& variant);
}  // namespace LuxTts

namespace Inflect {
// The synthesizer's frame buckets; one compiled synthesizer exists per bucket. They step by 128 up to 1024
// and then jump straight to 2048.
inline constexpr std::array<int, 8> frameBuckets = {256, 384, 512, 640, 768, 896, 1024, 2048};
// The only fixed file name here. The synthesizer names come from synthesizerFile, one per frame
// bucket.
inline const std::string encoderFile = "encoder.mlmodelc";
// Takes the frame count as a plain int. Its type does not restrict it to the values in
// frameBuckets.
std::string synthesizerFile(int frames);
const FileSet& requiredModels();
}  // namespace Inflect

}  // namespace ModelNames

}  // namespace dorive
