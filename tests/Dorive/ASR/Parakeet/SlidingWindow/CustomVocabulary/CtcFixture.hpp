#pragma once

#include "../../../SentencePieceMark.hpp"
#include "../../../../Shared/Download/HubTestSupport.hpp"
#include "Dorive/ASR/Shared/ASRResult.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CustomVocabularyContext.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "support/TinyCtcModels.hpp"
#include "support/TinyTdtModels.hpp"

#include <string>
#include <vector>

namespace ctctest {

namespace fs = std::filesystem;

using asrtest::mark;
constexpr int letterBlank = 28;  // letterVocabulary() has 28 entries

// A tiny CTC repository on a local hub, the SDK's models folder in a temporary Application Support folder.
class CtcHubTest : public hubtest::HubTest {
protected:
    CtcHubTest() : dataHome_("XDG_DATA_HOME", (folder / "data").string()) {}

    fs::path models() const { return folder / "data" / "Dorive" / "Models"; }

    void serve(const testsupport::TinyCtcOptions& options = {},
               std::vector<std::vector<float>> rows = testsupport::oneHotCodeRows(letterBlank + 1, letterBlank),
               const std::string& repo = "Vornhall/parakeet-ctc-110m-coreml") {
        testsupport::writeCtcRepository(hub.path(), testsupport::letterVocabulary(), rows, options);
        server.serveHubRepository(repo, hub.path());
    }

    testsupport::TemporaryFolder hub;

private:
    testsupport::ScopedEnvironment dataHome_;
};

// Tokens of a transcript: each word one token ("▁" + word) over the frames given, 0.08 s per frame.
inline std::vector<dorive::TokenTiming> wordTokens(const std::vector<std::pair<std::string, std::pair<int, int>>>& words) {
    std::vector<dorive::TokenTiming> tokens;
    std::int64_t id = 100;
    for (const auto& [word, frames] : words) {
        tokens.push_back({mark + word, id++, frames.first * 0.08, frames.second * 0.08, 0.9f});
    }
    return tokens;
}

// A custom vocabulary of the terms, each spelt in the tiny CTC tokens (no blanks between letters), weight 10.
inline dorive::CustomVocabularyContext vocabularyOf(const std::vector<std::string>& terms) {
    dorive::CustomVocabularyContext context;
    for (const auto& text : terms) {
        std::vector<std::int64_t> ids;
        for (const int code : testsupport::spell(text, 0)) ids.push_back(code);
        context.terms.emplace_back(text, 10.0f, std::nullopt, std::nullopt, ids);
    }
    return context;
}

}  // namespace ctctest
