#pragma once

// Tiny Supertonic3 models with the engine's exact tensor contracts and traceable arithmetic, voice styles,
// and a local model hub serving the repository laid out as the engine expects.
//
//   DurationPredictor  duration [1] = style_dp[0] + style_dp[1] * sum(text_mask)
//   TextEncoder        text_emb [1, 1, n] = text_ids * text_mask
//   VectorEstimator    denoised_latent = noisy_latent * min(current_step, 1) + latent_mask * (current_step + 1) /
//                      total_step: the first step drops the noise, and after k steps every valid frame holds
//                      (k + 1) / 2 while padding stays 0
//   Vocoder            wav [1, 144 * L * repeats] = the latent flattened, repeated

#include "../../Shared/Download/HubTestSupport.hpp"
#include "Dorive/TTS/Supertonic3/Assets/Supertonic3VoiceStyle.hpp"
#include "Dorive/TTS/Supertonic3/Supertonic3Error.hpp"
#include "support/OnnxBuilder.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace supertonic3test {

namespace fs = std::filesystem;

inline const std::string hubRepository = "Vornhall/supertonic-3-coreml";
inline constexpr int defaultRepeats = 24;

testsupport::OnnxBuilder durationPredictor(const std::string& output = "duration");
testsupport::OnnxBuilder textEncoder(const std::string& output = "text_emb");
// fixedLength: the latent length of a bucket model (none: any length). outputType Float16 or a flat [1, C*P]
// output exercise the conversion of the estimator's output.
testsupport::OnnxBuilder vectorEstimator(std::optional<int> fixedLength = std::nullopt,
                                         testsupport::OnnxType outputType = testsupport::OnnxType::Float32,
                                         bool flatOutput = false, const std::string& output = "denoised_latent");
testsupport::OnnxBuilder vocoder(int repeats = defaultRepeats, const std::string& output = "wav");
// A vocoder whose waveform holds no samples.
testsupport::OnnxBuilder silentVocoder();

// The table of the fixture: scalar v maps to v + 1000 below U+3200, nothing above.
inline constexpr int indexerSize = 0x3200;
std::string indexerJson();

// Every file of the repository into the folder: the three shared bundles, "VectorEstimator.mlmodelc", every
// quantized variant under "VectorEstimatorVariants/", tts.json, unicode_indexer.json and (when asked) the
// ten voices under "voice_styles/". A replacement model by relative bundle name wins; omitted names are left out.
struct RepositoryOptions {
    std::map<std::string, testsupport::OnnxBuilder> replacements;
    std::set<std::string> omit;
    bool voices = false;
    std::optional<std::string> ttsJson;
};
void writeRepository(const fs::path& folder, const RepositoryOptions& options = {});
RepositoryOptions replacing(const std::string& bundle, const testsupport::OnnxBuilder& model);
RepositoryOptions omitting(const std::string& name);

// A style of the right shapes whose duration predictor gives base + perScalar * tagged scalars.
dorive::Supertonic3VoiceStyle style(float base, float perScalar = 0);
// A voice-style file with the given dims and value counts (nested as the dims say when they fit).
std::string voiceJson(const std::vector<std::int64_t>& ttlDims = {1, 50, 256},
                      const std::vector<std::int64_t>& dpDims = {1, 8, 16}, float seed = 0.5f);

template <class Call>
dorive::Supertonic3Error supertonicFailure(Call call) {
    try {
        call();
    } catch (const dorive::Supertonic3Error& error) {
        return error;
    }
    ADD_FAILURE() << "no Supertonic3Error";
    return dorive::Supertonic3Error::notInitialized();
}

// A local hub on 127.0.0.1 serving the repository with its voices; HOME is a folder of the test.
class Supertonic3HubTest : public hubtest::HubTest {
protected:
    Supertonic3HubTest();

    fs::path models() const { return folder / "models"; }
    fs::path repository() const { return models() / "supertonic-3"; }
    fs::path defaultRoot() const { return folder / "home" / ".cache" / "dorive" / "Models"; }

    void publish(const RepositoryOptions& options = {});
    // Paths fetched from the repository (below "resolve/main/").
    std::vector<std::string> fetchedFiles() const;
    // The top entries those files belong to ("TextEncoder.mlmodelc", "VectorEstimatorVariants/X.mlmodelc",
    // "tts.json"), sorted, each once.
    std::vector<std::string> fetchedEntries() const;

    testsupport::TemporaryFolder hub;

private:
    testsupport::ScopedEnvironment home_;
};

}  // namespace supertonic3test
