/*
 * Checks the model catalogue as a table of facts. For each repository case it checks the exact
 * identifier, the hub repository and sub-path split out of that identifier, and the local folder.
 * It then checks the sets of files each model family needs for a given variant string, and the
 * name builders of the synthesis, Sortformer and LS-EEND families. Most tests walk a table of rows
 * under SCOPED_TRACE, so a failure names its row. Variant strings are passed exactly as written,
 * so the rows also pin down case sensitivity and fallbacks.
 */
#include "Dorive/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "support/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace dorive;
namespace MN = dorive::ModelNames;

namespace {

// One expected record per repository. rawValue is the full identifier, remotePath is its first two
// path segments, and subPath is the rest (nullopt when nothing follows). folderName is the local
// directory, which need not match either part: parakeetCtc110m keeps its -coreml suffix while
// parakeetV3 drops it.
struct RepoRow {
    Repo repo;
    const char* rawValue;
    const char* remotePath;
    std::optional<std::string> subPath;
    const char* folderName;
};

}  // namespace

TEST(Repo, EveryCaseHasItsIdentifierHubRepositorySubPathAndFolder) {
    const std::vector<RepoRow> rows = {
        {Repo::vad, "Vornhall/silero-vad-coreml", "Vornhall/silero-vad-coreml", std::nullopt, "silero-vad"},
        {Repo::parakeetV3, "Vornhall/parakeet-tdt-0.6b-v3-coreml", "Vornhall/parakeet-tdt-0.6b-v3-coreml", std::nullopt,
         "parakeet-tdt-0.6b-v3"},
        {Repo::parakeetCtc110m, "Vornhall/parakeet-ctc-110m-coreml", "Vornhall/parakeet-ctc-110m-coreml", std::nullopt,
         "parakeet-ctc-110m-coreml"},
        {Repo::parakeetJa, "Vornhall/parakeet-0.6b-ja-coreml", "Vornhall/parakeet-0.6b-ja-coreml", std::nullopt,
         "parakeet-ja"},
        {Repo::parakeetEou160, "Vornhall/parakeet-realtime-eou-120m-coreml/160ms",
         "Vornhall/parakeet-realtime-eou-120m-coreml", "160ms", "parakeet-eou-streaming/160ms"},
        {Repo::nemotronStreaming560, "Vornhall/nemotron-speech-streaming-en-0.6b-coreml/560ms",
         "Vornhall/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
        {Repo::nemotronMultilingual, "Vornhall/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML",
         "Vornhall/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", std::nullopt, "nemotron-multilingual"},
        {Repo::kokoro, "Vornhall/kokoro-82m-coreml", "Vornhall/kokoro-82m-coreml", std::nullopt, "kokoro"},
        {Repo::kokoroAneZh, "Vornhall/kokoro-82m-coreml/ANE-zh", "Vornhall/kokoro-82m-coreml", "ANE-zh",
         "kokoro-82m-coreml/ANE-zh"},
        {Repo::lseendAmi, "Vornhall/ls-eend-coreml/optimized/ami", "Vornhall/ls-eend-coreml", "optimized/ami", "ls-eend/ami"},
        {Repo::cohereTranscribeCoreml, "Vornhall/cohere-transcribe-03-2026-coreml/q8",
         "Vornhall/cohere-transcribe-03-2026-coreml", "q8", "cohere-transcribe/q8"},
        {Repo::styletts2, "Vornhall/StyleTTS-2-coreml/iteration_3/compiled", "Vornhall/StyleTTS-2-coreml",
         "iteration_3/compiled", "styletts2"},
        {Repo::supertonic3, "Vornhall/supertonic-3-coreml", "Vornhall/supertonic-3-coreml", std::nullopt, "supertonic-3"},
        {Repo::luxtts, "Vornhall/luxtts-coreml", "Vornhall/luxtts-coreml", std::nullopt, "luxtts"},
        {Repo::inflectNano, "Vornhall/inflect-v2-coreml/nano", "Vornhall/inflect-v2-coreml", "nano",
         "inflect-v2-coreml/nano"},
    };
    // Each row checks the four derived strings and that parsing the identifier yields the same
    // case again. For example, the ls-eend ami row splits into a two-segment repository and the
    // sub-path optimized/ami, yet is stored locally under ls-eend/ami.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rawValue);
        EXPECT_EQ(rawValue(row.repo), row.rawValue);
        EXPECT_EQ(remotePath(row.repo), row.remotePath);
        EXPECT_EQ(subPath(row.repo), row.subPath);
        EXPECT_EQ(folderName(row.repo), row.folderName);
        EXPECT_EQ(fromRawValue<Repo>(row.rawValue), row.repo);
    }
}

TEST(Repo, CatalogueIsClosedAndRawValuesAreExact) {
    const auto& all = RepoCatalogue::allCases();
    // The catalogue holds exactly 39 cases, with vad first and inflectNano last, so adding or
    // removing a case means updating both counts here.
    ASSERT_EQ(all.size(), 39u);
    EXPECT_EQ(all.front(), Repo::vad);
    EXPECT_EQ(all.back(), Repo::inflectNano);
    std::set<std::string> raw;
    for (auto repo : all) {
        // Every identifier is the shared organisation prefix followed by name(repo), and parsing
        // it returns the same case.
        EXPECT_EQ(rawValue(repo), "Vornhall/" + name(repo));
        EXPECT_EQ(fromRawValue<Repo>(rawValue(repo)), repo);
        raw.insert(rawValue(repo));
    }
    // Putting the identifiers in a set proves that no two cases share one.
    EXPECT_EQ(raw.size(), 39u);
    // Parsing is exact: a lower-case organisation, a missing organisation, a trailing slash and
    // the empty string are each rejected rather than normalised.
    for (const char* text : {"vornhall/parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3-coreml",
                             "Vornhall/parakeet-tdt-0.6b-v3-coreml/", ""}) {
        EXPECT_EQ(fromRawValue<Repo>(text), std::nullopt) << text;
    }
}

TEST(ModelNames, RequiredFilesOfEveryFamilyAndVariant) {
    // A row names the repository, the variant string, the expected number of required files, files
    // that must be in the set and files that must not be.
    struct Row {
        Repo repo;
        std::optional<std::string> variant;
        std::size_t size;
        std::vector<std::string> holds;
        std::vector<std::string> lacks;
    };
    // These rows pin down how variants are read. Matching is case-sensitive: INT4 falls back to
    // the plain Encoder while int4 selects EncoderInt4, and Offline gives the two-file diarizer
    // set while offline gives five. Some families ignore the variant (parakeetV2,
    // nemotronStreaming560). Some take a file path as the variant and return just that file
    // (sortformer, lseendAmi). supertonic3 builds a name from whatever follows dyn-, so an empty
    // suffix yields VectorEstimator_.
    const std::vector<Row> rows = {
        {Repo::parakeetV3, "int8-v2", 4, {"Preprocessor.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}, {}},
        {Repo::parakeetV3, "INT4", 4, {"Encoder.mlmodelc"}, {"EncoderInt4.mlmodelc"}},
        {Repo::parakeetV3, std::nullopt, 4, {"Encoder.mlmodelc"}, {}},
        {Repo::parakeetV3, "int4", 4, {"EncoderInt4.mlmodelc"}, {}},
        {Repo::parakeetV2, "anything", 4, {"JointDecision.mlmodelc"}, {"JointDecisionv3.mlmodelc"}},
        {Repo::parakeetCtc06b, std::nullopt, 2, {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}, {}},
        {Repo::senseVoiceSmall, "int8", 2, {"SenseVoiceSmall_int8.mlmodelc"}, {}},
        {Repo::senseVoiceSmall, "fp32", 2, {"SenseVoiceSmall_fp32.mlmodelc"}, {}},
        {Repo::senseVoiceSmall, "fp16", 2, {"SenseVoiceSmall.mlmodelc"}, {}},
        {Repo::campPlus, std::nullopt, 2, {"CamPlusPreprocessor.mlmodelc", "CamPlusPlus.mlmodelc"}, {}},
        {Repo::fsmnVad, std::nullopt, 2, {"FsmnVad.mlmodelc"}, {}},
        {Repo::vad, std::nullopt, 1, {"silero-vad-unified-256ms-v6.2.1.mlmodelc"}, {}},
        {Repo::paraformerLargeZh, std::nullopt, 6, {"ParaformerDecoder_int8.mlmodelc"}, {"vocab.json"}},
        {Repo::parakeetJa, std::nullopt, 4, {"Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}, {}},
        {Repo::parakeetEou1280, "x", 4, {"streaming_encoder.mlmodelc", "vocab.json"}, {}},
        {Repo::nemotronStreaming560, "anything", 7, {"encoder/encoder_int8.mlmodelc", "tokenizer.json", "metadata.json"}, {"encoder.mlmodelc"}},
        {Repo::parakeetUnified, std::nullopt, 4, {"parakeet_unified_decoder.mlmodelc", "metadata.json"}, {}},
        {Repo::parakeetUnified, "offline-fp16", 5, {"parakeet_unified_encoder.mlmodelc"}, {}},
        {Repo::parakeetUnified, "offline", 5, {"parakeet_unified_encoder_int8.mlmodelc"}, {}},
        {Repo::parakeetUnified, "streaming-fp16", 4, {}, {"parakeet_unified_encoder.mlmodelc"}},
        {Repo::nemotronMultilingual, std::nullopt, 7, {"decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"}, {"tokenizer.json"}},
        {Repo::diarizer, "offline", 5, {"plda-parameters.json", "PldaRho.mlmodelc"}, {}},
        {Repo::diarizer, "Offline", 2, {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}, {}},
        {Repo::kokoro, std::nullopt, 3, {"g2p_vocab.json"}, {}},
        {Repo::kokoroAne, std::nullopt, 9, {"KokoroTail_v2.mlmodelc", "af_heart.bin", "vocab.json"}, {}},
        {Repo::kokoroAneZh, std::nullopt, 10, {"voices/zf_001.bin", "g2pw/g2pw.mlmodelc"}, {"af_heart.bin"}},
        {Repo::kokoroAneJa, std::nullopt, 9, {"voices/jf_alpha.bin"}, {}},
        {Repo::sortformer, std::nullopt, 7, {"v3/fp16/Sortformer_v2.mlmodelc", "v3/fp16/SortformerEfficient_v2.1.mlmodelc"}, {}},
        {Repo::sortformer, "v3/fp16/Sortformer_v2.1.mlmodelc", 1, {"v3/fp16/Sortformer_v2.1.mlmodelc"}, {}},
        {Repo::lseendDihard2, std::nullopt, 20, {"500ms/ls_eend_ch_500ms.mlmodelc", "100ms/ls_eend_dih3_100ms.mlmodelc"}, {}},
        {Repo::lseendAmi, "100ms/ls_eend_ami_100ms", 1, {"100ms/ls_eend_ami_100ms.mlmodelc"}, {}},
        {Repo::pocketTts, std::nullopt, 5, {"constants_bin", "flowlm_step.mlmodelc"}, {}},
        {Repo::multilingualG2p, std::nullopt, 2, {"MultilingualG2PEncoder.mlmodelc"}, {}},
        {Repo::parakeetTdtCtc110m, std::nullopt, 3, {"JointDecision.mlmodelc"}, {"Encoder.mlmodelc"}},
        {Repo::cohereTranscribeCoreml, std::nullopt, 3, {"cohere_decoder_cache_external_v2.mlmodelc"}, {}},
        {Repo::canary1bV2, std::nullopt, 5, {"EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc", "Projection.mlmodelc"}, {}},
        {Repo::canary1bV2, "fp16", 5, {"Encoder.mlmodelc", "Decoder.mlmodelc"}, {}},
        {Repo::canary1bV2, "int8", 5, {"EncoderInt8.mlmodelc"}, {}},
        {Repo::styletts2, std::nullopt, 8, {"decoder_upsample_fp16.mlmodelc"}, {}},
        {Repo::styletts2, "all", 14, {"bert_fp16_t256.mlmodelc"}, {}},
        {Repo::styletts2, "t128", 2, {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}, {}},
        {Repo::styletts2, "t96", 8, {"bert_fp16.mlmodelc"}, {}},
        {Repo::supertonic3, "ane-int8", 8, {"VectorEstimatorVariants/VectorEstimator_L512_int8.mlmodelc", "tts.json"}, {"VectorEstimator.mlmodelc"}},
        {Repo::supertonic3, "dyn-", 6, {"VectorEstimatorVariants/VectorEstimator_.mlmodelc"}, {}},
        {Repo::supertonic3, "DYN-fp16", 6, {"VectorEstimator.mlmodelc"}, {}},
        {Repo::neuTts, std::nullopt, 3, {"NeuCodec-Decoder-fp16.mlmodelc"}, {"tokenizer.json"}},
        {Repo::luxtts, "ane", 6, {"ane/FmDecoder.mlmodelc", "vocoder/Vocoder555.mlmodelc", "tokens.txt"}, {}},
        {Repo::inflectMicro, std::nullopt, 9, {"encoder.mlmodelc", "synthesizer_f384.mlmodelc", "synthesizer_f2048.mlmodelc"}, {}},
    };
    for (const auto& row : rows) {
        // Several rows share a repository, so the trace names both repository and variant, with
        // none standing for nullopt.
        SCOPED_TRACE(rawValue(row.repo) + " / " + row.variant.value_or("none"));
        const auto set = MN::getRequiredModelNames(row.repo, row.variant);
        // The count is checked alongside membership because the holds lists are partial; for
        // example, styletts2 with all must have 14 files while t128 needs only 2.
        EXPECT_EQ(set.size(), row.size);
        for (const auto& name : row.holds) EXPECT_TRUE(set.contains(name)) << name;
        for (const auto& name : row.lacks) EXPECT_FALSE(set.contains(name)) << name;
    }
}

TEST(ModelNames, JapaneseVocabularyIsTheFileItsRepositoryHolds) {
    // parakeetJa reads vocab.json while the other Parakeet repositories share parakeet_vocab.json,
    // so the vocabulary name depends on the repository passed in.
    EXPECT_EQ(MN::ASR::vocabulary(Repo::parakeetJa), "vocab.json");
    EXPECT_EQ(MN::ASR::vocabulary(Repo::parakeetV3), "parakeet_vocab.json");
    EXPECT_EQ(MN::ASR::vocabulary(Repo::parakeetV2), "parakeet_vocab.json");
}

TEST(ModelNames, LuxTtsVariantComesFromTheEnvironmentWhenNoneIsGiven) {
    {
        // The environment value is trimmed and lower-cased before use, so a padded upper-case ANE
        // selects the ane subdirectory when no variant is passed.
        testsupport::ScopedEnvironment variant("DORIVE_LUXTTS_VARIANT", " ANE\n");
        EXPECT_TRUE(MN::LuxTts::requiredFiles(std::nullopt).contains("ane/TextEncoder.mlmodelc"));
        // An explicit variant outranks the environment and is used verbatim as the subdirectory
        // name.
        EXPECT_TRUE(MN::LuxTts::requiredFiles("custom").contains("custom/TextEncoder.mlmodelc"));
    }
    {
        testsupport::ScopedEnvironment variant("DORIVE_LUXTTS_VARIANT", "cpu");
        // The value cpu resolves to the gpu subdirectory.
        EXPECT_TRUE(MN::LuxTts::requiredFiles(std::nullopt).contains("gpu/TextEncoder.mlmodelc"));
    }
    // This unset lasts to the end of the test; with nothing set, the default variant is gpu.
    testsupport::ScopedEnvironment unset("DORIVE_LUXTTS_VARIANT", std::nullopt);
    EXPECT_EQ(MN::LuxTts::defaultVariant(), "gpu");
}

TEST(ModelNames, SynthesisBucketsPlacementsAndNames) {
    // 100 is not one of the StyleTTS2 buckets, so no bucket models come back.
    EXPECT_TRUE(MN::StyleTTS2::bucketModels(100).empty());
    // Placing PocketTTS on ane swaps flowlm_stepv2 for flowlm_step_ane; the default placement
    // keeps the v2 step model.
    const auto ane = MN::PocketTTS::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::ane);
    EXPECT_FALSE(ane.contains("flowlm_stepv2.mlmodelc"));
    EXPECT_TRUE(ane.contains("flowlm_step_ane.mlmodelc"));
    EXPECT_TRUE(MN::PocketTTS::requiredModels(PocketTtsPrecision::int8).contains("flowlm_stepv2.mlmodelc"));
    EXPECT_EQ(MN::PocketTTS::requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState).size(), 3u);
    EXPECT_EQ(MN::Inflect::synthesizerFile(384), "synthesizer_f384.mlmodelc");
    // With neither precision nor length, the plain base name is returned. With both, the length
    // follows an L and precedes the precision. With only a precision, the file sits in the
    // VectorEstimatorVariants folder.
    EXPECT_EQ(MN::Supertonic3::vectorEstimatorName(std::nullopt, std::nullopt), "VectorEstimator");
    EXPECT_EQ(MN::Supertonic3::vectorEstimatorName("int8", 256), "VectorEstimator_L256_int8");
    EXPECT_EQ(MN::Supertonic3::vectorEstimatorFileFor("fp16", std::nullopt),
              "VectorEstimatorVariants/VectorEstimator_fp16.mlmodelc");
    // For the 70_13_13 chunk configuration, the streaming encoder file is the named int8 or fp16
    // constant of the family.
    EXPECT_EQ(MN::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"),
              MN::ParakeetUnified::streamingEncoderInt8File);
    EXPECT_EQ(MN::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::fp16, "70_13_13"),
              MN::ParakeetUnified::streamingEncoderFp16File);
}

TEST(ModelNames, SortformerBundlesAndCompatibility) {
    namespace S = MN::Sortformer;
    // Variant and precision together pick the file, so balancedV2 with palettized precision
    // resolves under v3/palettized.
    EXPECT_EQ(S::fileName(S::Variant::balancedV2, S::ModelPrecision::palettized),
              "v3/palettized/SortformerNvidiaLow_v2.mlmodelc");
    EXPECT_EQ(S::offlineBundle(S::ModelPrecision::fp16), "v3/fp16/SortformerOffline_v2.1.mlmodelc");
    EXPECT_EQ(S::bundle(S::defaultVariant), S::defaultBundle);

    // The high-context defaults must pass their own check, with a FIFO length of 40 and a
    // speaker-cache update period of 340.
    SortformerConfig config = S::defaultConfiguration(S::Variant::highContextV2);
    EXPECT_TRUE(S::isCompatible(S::Variant::highContextV2, config));
    EXPECT_EQ(config.fifoLen, 40);
    EXPECT_EQ(config.spkcacheUpdatePeriod, 340);
    // Shrinking chunkLen to 300 breaks the fit, but adding 40 to the right context restores it.
    // The check therefore weighs the window of chunk plus right context rather than chunkLen
    // alone. A spkcacheLen of 100 then breaks it again.
    config.chunkLen = 300;
    EXPECT_FALSE(S::isCompatible(S::Variant::highContextV2, config));
    config.chunkRightContext += 40;
    EXPECT_TRUE(S::isCompatible(S::Variant::highContextV2, config));
    config.spkcacheLen = 100;
    EXPECT_FALSE(S::isCompatible(S::Variant::highContextV2, config));

    SortformerConfig huge = S::defaultConfiguration(S::Variant::fastV2);
    huge.chunkLen = INT64_MAX;
    huge.chunkRightContext = INT64_MAX;
    EXPECT_FALSE(S::isCompatible(S::Variant::fastV2, huge));  // the window overflows: not a fit

    // A default-constructed config carries no variant, so no bundle can be chosen. Once a variant
    // is set, the config's precision picks the bundle path.
    SortformerConfig withoutVariant;
    EXPECT_EQ(S::bundle(withoutVariant), std::nullopt);
    SortformerConfig withVariant = S::defaultConfiguration(S::Variant::efficientV2_1);
    withVariant.precision = S::ModelPrecision::palettized;
    EXPECT_EQ(S::bundle(withVariant), "v3/palettized/SortformerEfficient_v2.1.mlmodelc");
}

TEST(ModelNames, LsEendStepsAndBundles) {
    namespace L = MN::LSEEND;
    // A file name joins the step folder with the model name; name gives the bare model name
    // without folder or extension.
    EXPECT_EQ(L::fileName(L::Variant::callhome, L::StepSize::step500ms), "500ms/ls_eend_ch_500ms.mlmodelc");
    EXPECT_EQ(L::name(L::Variant::ami, L::StepSize::step100ms), "ls_eend_ami_100ms");
    // The default bundle is the single dih3 100ms file.
    EXPECT_EQ(L::defaultBundle(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});
    // Raw step values outside the accepted range, such as 0 and 6, give nullopt, while 3 maps to
    // step300ms.
    EXPECT_EQ(L::stepSizeFromRawValue(0), std::nullopt);
    EXPECT_EQ(L::stepSizeFromRawValue(6), std::nullopt);
    EXPECT_EQ(L::stepSizeFromRawValue(3), L::StepSize::step300ms);
    EXPECT_EQ(L::repo(L::Variant::dihard2), Repo::lseendDihard2);
}
