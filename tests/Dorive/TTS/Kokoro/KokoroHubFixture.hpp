#pragma once

// A local model hub serving "Vornhall/kokoro-82m-coreml" from a folder laid out as the real repository:
// variant folders "ANE", "ANE-ja" (voices under "voices/") with their seven stage bundles, vocabulary and
// voices; the shared English G2P files and the lexicon at the root. HOME points to a folder of the test.

#include "../TtsFixtures.hpp"
#include "Dorive/Shared/Download/HubTestSupport.hpp"

#include <nlohmann/json.hpp>

#include <functional>

namespace kokorotest {

namespace fs = std::filesystem;

inline const std::string hubRepository = "Vornhall/kokoro-82m-coreml";

// The lexicon the manager tests use: lower-cased words, and the letter names of "A" and "I".
inline std::string lexiconJson() {
    return nlohmann::json{
        {"lower",
         {{"hello", {"h", "ə", "l", "o", "ʊ"}},
          {"world", {"w", "ɜ", "l", "d"}},
          {"well", {"w", "ɛ", "l"}},
          {"known", {"n", "o", "ʊ", "n"}},
          {"don't", {"d", "o", "ʊ", "n", "t"}},
          {"ai", {"a", "i"}}}},
        {"caseSensitive", {{"A", {"ˈ", "e", "ɪ"}}, {"I", {"ˈ", "a", "ɪ"}}, {"N", {"ˈ", "ɛ", "n"}}, {"S", {"ˈ", "ɛ", "s"}}}},
    }
        .dump();
}

// The message of what the call throws, or "no error".
inline std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

class KokoroHubTest : public hubtest::HubTest {
protected:
    KokoroHubTest() : home_("HOME", (folder / "home").string()), ci_("CI", std::nullopt) {
        fs::create_directories(folder / "home");
    }

    fs::path models() const { return folder / "models"; }
    fs::path home() const { return folder / "home"; }
    fs::path sharedKokoro() const { return home() / ".cache" / "dorive" / "Models" / "kokoro"; }

    // A variant folder with stages (carrying the flexible-shape marker unless told otherwise), vocabulary and voices.
    static void writeVariant(const fs::path& at, const std::vector<std::string>& voices,
                             ttsfixtures::StageOptions options = {{}, true}) {
        ttsfixtures::writeKokoroStages(at, options);
        ttsfixtures::writeVocab(at / "vocab.json", ttsfixtures::sampleVocab());
        for (const auto& voice : voices) ttsfixtures::writeFile(at / voice, ttsfixtures::voicePackBytes());
    }

    // The whole repository on the hub.
    void publish() {
        writeVariant(hub / "ANE", {"af_heart.bin", "bf_emma.bin"});
        writeVariant(hub / "ANE-ja", {"voices/jf_alpha.bin", "voices/jm_kumo.bin"});
        ttsfixtures::writeG2PEchoModels(hub.path());
        ttsfixtures::writeFile(hub / "us_lexicon_cache.json", lexiconJson());
        server.serveHubRepository(hubRepository, hub.path());
    }

    std::size_t fileRequests() const { return hubtest::fileRequests(server); }

    testsupport::TemporaryFolder hub;

private:
    testsupport::ScopedEnvironment home_;
    testsupport::ScopedEnvironment ci_;
};

}  // namespace kokorotest
