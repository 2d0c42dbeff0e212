#pragma once

// Tiny Inflect models with the engine's exact tensor contracts and traceable arithmetic, and a local hub
// serving "Vornhall/inflect-v2-coreml" with both variant folders.
//
//   encoder            m_p [1, C, 512] = token * 0.01 in every channel; logs_p = 0; logw = ln|token - 0.5|, so
//                      token t lasts t frames at speed 1 (token 0 lasts 1)
//   synthesizer_f{B}   audio [1, 2 * C * B] = (z_p * y_mask) flattened, twice ("short": once)

#include "../../Shared/Download/HubTestSupport.hpp"
#include "Dorive/TTS/Inflect/InflectError.hpp"
#include "Dorive/TTS/Inflect/InflectVariant.hpp"
#include "support/OnnxBuilder.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace inflecttest {

namespace fs = std::filesystem;

inline const std::string hubRepository = "Vornhall/inflect-v2-coreml";

// fixedLogDuration: every log duration has that value instead (-200: no token lasts a frame).
testsupport::OnnxBuilder encoder(int channels, std::optional<double> fixedLogDuration = std::nullopt);
testsupport::OnnxBuilder synthesizer(int channels, int bucket, bool shortOutput = false);

struct VariantOptions {
    std::set<std::string> omit;   // bundle names left out
    bool shortOutput = false;
    bool corruptEncoder = false;  // an encoder bundle that does not load
    std::optional<double> fixedLogDuration{};
};
// The nine bundles of the variant into the folder.
void writeVariant(const fs::path& folder, dorive::InflectVariant variant, const VariantOptions& options = {});

template <class Call>
dorive::InflectError inflectFailure(Call call) {
    try {
        call();
    } catch (const dorive::InflectError& error) {
        return error;
    }
    ADD_FAILURE() << "no InflectError";
    return dorive::InflectError::notInitialized();
}

}  // namespace inflecttest
