#pragma once

// Tiny StyleTTS2 stage bundles with the engine's exact tensor contracts and traceable arithmetic, and a local
// model hub serving the StyleTTS2 repository and the shared English G2P files and lexicon.
//
// The stages (n tokens, P the padded length, F frames):
//   text_encoder            features [1, 3, n] = (c + 1) * token
//   bert (P)                "bert_dur" [1, P, 2] = (token, mask); "d_en" [1, 4, P] = token + 100 * c
//   ref_encoder             [1, 256] = mean(mel) + i / 1000
//   fused_diffusion_sampler [1, 256] = noise_init + noises_aux[3] + mean(embedding)
//   duration_predictor      "D" [1, n, 2] = (t, 2t) with t = d_en[1] - 100; "logits" [1, n, 4], +-40 so that
//                           each duration is (t mod 3) + 1
//   fused_f0n_har_source    "F0" [1, F] = en[0] + mean(s); "N" [1, F] = en[1]; "har" [1, 1, 4] = s[0..3]
//   decoder_pre             x_pre [1, 512, 2F], every row (sum over c of asr[c] + f0, n)
//   decoder_upsample        audio [1, 2F + 132] = (x_pre row 0, har, ref)
// so the trimmed audio holds 2F + 82 samples. Output names sort differently in plain and case-insensitive
// order ("F0" < "N" < "har"), and each stage declares its outputs in an order other than the sorted one.

#include "../TtsFixtures.hpp"
#include "Dorive/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Dorive/Shared/Download/HubTestSupport.hpp"
#include "support/OnnxBuilder.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace styletts2test {

namespace fs = std::filesystem;

inline const std::string hubRepository = "Vornhall/StyleTTS-2-coreml";
inline const std::string hubSubPath = "iteration_3/compiled";
inline const std::string kokoroRepository = "Vornhall/kokoro-82m-coreml";

enum class Stage { textEncoder, bert, refEncoder, sampler, durationPredictor, f0nHarSource, decoderPre, decoderUpsample };

// The stage's tiny model; bert and the sampler for the padded length P.
testsupport::OnnxBuilder stageModel(Stage stage, int paddedT = 57);

// The eight default bundles (P = 57) into the folder, the six bucket bundles too when asked; a replacement
// model by bundle name ("bert_fp16_t64.mlmodelc") wins over the fixture's.
void writeStages(const fs::path& folder, bool withBuckets,
                 const std::map<std::string, testsupport::OnnxBuilder>& replacements = {},
                 const std::set<std::string>& omit = {});

// The StyleTTS2Error the call throws (a test failure when it throws none).
template <class Call>
dorive::StyleTTS2Error styleTtsFailure(Call call) {
    try {
        call();
    } catch (const dorive::StyleTTS2Error& error) {
        return error;
    }
    ADD_FAILURE() << "no StyleTTS2Error";
    return dorive::StyleTTS2Error::notInitialized();
}

// The lexicon of the manager and downloader tests: lower-cased words, and the letter names.
std::string lexiconJson();

// What the fixture stages turn a token sequence and reference mel into, computed independently of the engine.
struct Expected {
    std::vector<int> durations;
    int frames = 0;
    std::vector<float> audio;  // after the tail trim
};
Expected expectedAudio(const std::vector<std::int32_t>& tokens, const std::vector<float>& mel, float alpha, float beta,
                       std::uint64_t seed);

// A local hub on 127.0.0.1 with the StyleTTS2 repository (defaults and buckets under iteration_3/compiled)
// and the kokoro repository (G2P echo models and the lexicon at its root); HOME is a folder of the test.
class StyleTTS2HubTest : public hubtest::HubTest {
protected:
    StyleTTS2HubTest();

    fs::path models() const { return folder / "models"; }
    fs::path home() const { return folder / "home"; }
    fs::path defaultRoot() const { return home() / ".cache" / "dorive" / "Models"; }

    void publish();
    // GET requests for files of the repository (hub paths below "resolve/main/").
    std::vector<std::string> fetchedFiles(const std::string& repository = hubRepository) const;
    // The StyleTTS2 bundles those files belong to, sorted, each once.
    std::vector<std::string> fetchedBundles() const;

    testsupport::TemporaryFolder hub;
    testsupport::TemporaryFolder kokoroHub;

private:
    testsupport::ScopedEnvironment home_;
    testsupport::ScopedEnvironment ci_;
};

}  // namespace styletts2test
