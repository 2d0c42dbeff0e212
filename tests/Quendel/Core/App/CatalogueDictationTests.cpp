// Every speech-SDK entry of the catalogue on the dictation road: the real catalogue, transcriber and speech SDK
// over tiny contract-exact repositories from a local hub, recordings read from WAV files, the real splicer and
// the real paster over an in-memory clipboard (only the paste keystroke is recorded).

#include "Quendel/Core/App/Wiring/SystemCollaborators.hpp"
#include "Quendel/Core/Transcription/ModelOption.hpp"
#include "Quendel/Core/Transcription/Transcriber.hpp"

#include "Dorive/Shared/AudioConverter.hpp"
#include "Platform/Desktop/Pasteboard.hpp"

#include "Quendel/Core/App/AppModelHarness.hpp"
#include "Quendel/Core/Support/TestEnvironment.hpp"
#include "Quendel/Core/Transcription/ServedEngines.hpp"
#include "support/AudioFixtures.hpp"
#include "support/HttpTestServer.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quendel {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;

// The samples as a float WAV file reads back.
std::vector<float> throughWav(const std::vector<float>& samples, const fs::path& file) {
    std::ofstream(file, std::ios::binary) << audiofixtures::wavBytes(samples, 16000, 1);
    return dorive::AudioConverter().resampleAudioFile(file);
}

// A moment between the first two words, where the splicer places a mark.
double betweenFirstWords(const std::vector<TimedWord>& words) {
    const double gap = words[1].start - words[0].end;
    return gap > 0 ? words[0].end + gap / 2 : words[1].start;
}

TEST(CatalogueDictation, EverySpeechSdkEntryFetchesLoadsAndDictates) {
    for (const auto& served : served::all()) {
        if (!served.optionID) continue;
        SCOPED_TRACE(served.name);
        testsupport::TemporaryFolder home;
        ScopedEnvironment dataHome{"XDG_DATA_HOME", (home / "data").string()};
        testsupport::HttpTestServer server;
        ScopedEnvironment registry{"REGISTRY_URL", server.baseURL()};
        served.write(home / "served" / served.setFolder);
        server.serveHubRepository(served.repository, home / "served");
        const auto recording = throughWav(served.recording, home / "recording.wav");

        testing::AppModelHarness h;
        std::vector<std::optional<std::string>> pasted;
        const auto pasteboard = platform::desktop::Pasteboard::makeInMemory();
        h.settings.modelID = *served.optionID;
        h.settings.onboardingDone = true;
        h.recorder->samples = recording;
        AppModel::Collaborators parts = h.collaborators();
        parts.catalogue = modelCatalogue();
        parts.transcriber = speechTranscriber();
        parts.paste = pasteService(Paster(pasteboard, [&] { pasted.push_back(pasteboard->string()); }));
        h.observe(AppModel::make(std::move(parts)));
        const auto& option = h.model->catalogue().option(*served.optionID);

        // The first dictation fetches and loads the model, then pastes what was said.
        EXPECT_FALSE(h.model->catalogue().isInstalled(option));
        ASSERT_TRUE(h.dictate());
        EXPECT_TRUE(h.model->catalogue().isInstalled(option));
        EXPECT_EQ(pasted, std::vector<std::optional<std::string>>{served.text});

        if (served.timed) {
            // A screenshot taken between the first two words lands between them in the text.
            Transcriber words;
            words.prepare(served.engine, {});
            const auto timed = words.transcribe(recording, std::string("ru")).words;
            ASSERT_GE(timed.size(), 2u);
            const auto shot = ContextMark::screenshot(testing::writePng(h.folder / "shot.png"), betweenFirstWords(timed));
            h.session->marksAtEnd = {shot};
            server.clearRequests();
            ASSERT_TRUE(h.dictate());
            EXPECT_TRUE(server.requests().empty());  // still loaded
            const auto space = served.text.find(' ');
            ASSERT_FALSE(h.model->entries().get().empty());
            EXPECT_EQ(h.model->entries().get().front().text,
                      served.text.substr(0, space) + " " + shot.inserted() + served.text.substr(space));
        }

        option.removeFromDisk();
        EXPECT_FALSE(h.model->catalogue().isInstalled(option));
    }
}

}  // namespace
}  // namespace quendel
