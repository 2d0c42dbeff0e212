#pragma once

#include "../SentencePieceMark.hpp"
#include "../../Shared/Download/HubTestSupport.hpp"
#include "Dorive/ASR/Canary/CanaryModels.hpp"
#include "support/TinyCanaryModels.hpp"

#include <map>
#include <string>
#include <vector>

namespace canarytest {

namespace fs = std::filesystem;

using asrtest::mark;
constexpr std::size_t promptLength = 10;

// Pieces: "▁w<c>" for 100 + c, "▁f<n>" for 1000 + n (a window's valid frame count), a few words and specials.
inline std::map<int, std::string> vocabulary() {
    std::map<int, std::string> pieces{{3, "<|endoftext|>"}, {5, "<|en|>"},    {7, mark + "again"},
                                      {20, mark + "hello"}, {21, ","},        {22, mark + "world"},
                                      {23, "<|nospeech|>"}, {50, mark + "x"}, {64, "<|de|>"}};
    for (int c = 0; c < 10; ++c) pieces[100 + c] = mark + "w" + std::to_string(c);
    for (int n = 0; n <= 188; ++n) pieces[1000 + n] = mark + "f" + std::to_string(n);
    return pieces;
}

// Window code c (the first sample of the window is c / 100) says its own word, then its valid frame count.
inline testsupport::TinyCanaryOptions windowOptions(std::int64_t length = 16) {
    testsupport::TinyCanaryOptions options;
    options.declaredLength = length;
    for (int c = 0; c < 10; ++c) {
        options.table.push_back(testsupport::canaryRow(promptLength, {100.0 + c, testsupport::canaryFrameMarker}, length));
    }
    return options;
}

// The SDK's models folder in a temporary Application Support folder, a tiny repository on the local hub.
class CanaryHubTest : public hubtest::HubTest {
protected:
    CanaryHubTest() : dataHome_("XDG_DATA_HOME", (folder / "data").string()) {}

    fs::path setFolder() const { return folder / "data" / "Dorive" / "Models" / "canary-1b-v2"; }

    void serve(const testsupport::TinyCanaryOptions& options = windowOptions(),
               const std::vector<std::string>& precisions = {"int4", "fp16", "int8"}) {
        testsupport::writeCanaryRepository(hub.path(), vocabulary(), options, precisions);
        server.serveHubRepository("Vornhall/canary-1b-v2-coreml", hub.path());
    }
    std::size_t hubRequests() const { return server.requests().size(); }

    testsupport::TemporaryFolder hub;

private:
    testsupport::ScopedEnvironment dataHome_;
};

}  // namespace canarytest
