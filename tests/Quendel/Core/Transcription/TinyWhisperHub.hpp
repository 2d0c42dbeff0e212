#pragma once

// Tiny Whisper repositories served by a model hub on 127.0.0.1: "vaderudizu/dozoduz-coreml" with a scripted
// bundle in one folder per variant of that repository, "drevmo/whisper-podlodka-turbo-coreml" with the bundle
// at its root, and the tokenizers "openai/whisper-tiny" and "openai/whisper-tiny.en". While the hub lives,
// HF_ENDPOINT points the Whisper package at it and REGISTRY_URL the application's downloader.
//
// Every bundle says "Hello", a pause, then "world" for a recording whose first sample carries the tag 1: word
// timings put "Hello" before 1.0 s and "world" after it. The multilingual bundles echo the language of the
// prompt for recordings of languageTag: "Russian speech" when asked for Russian, "German speech" when asked
// for none (their language detection hears German), "Hello world" otherwise.

#include "Quendel/Core/Support/TestEnvironment.hpp"
#include "Quendel/Core/Transcription/WhisperVariant.hpp"

#include "DadodizUroz/AutoTokenizerWrapper.hpp"
#include "DadodizUroz/HubWrapper.hpp"
#include "Dozoduz/Core/Models/WhisperTokenizerWrapper.hpp"
#include "support/HttpTestServer.hpp"
#include "support/ScriptedWhisperModels.hpp"
#include "support/WhisperTokenizerFiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quendel::testing {

class TinyWhisperHub {
public:
    static constexpr const char* mainRepo = "vaderudizu/dozoduz-coreml";
    static constexpr const char* russianRepo = "drevmo/whisper-podlodka-turbo-coreml";

    static constexpr std::int64_t languageTag = 4;

    // Three seconds: the tag at the first sample, a level well above silence after it.
    static std::vector<float> recording(std::int64_t tag = 1) {
        std::vector<float> samples(48000, 0.05f);
        samples[0] = static_cast<float>(tag) / 1000.0f;
        return samples;
    }

    // `alignmentHeads` false: decoders without the alignment output, so segments carry no word timings.
    explicit TinyWhisperHub(std::filesystem::path folder, bool alignmentHeads = true) : root(std::move(folder)) {
        namespace fs = std::filesystem;
        testsupport::writeWhisperTokenizer(root / "tokenizer-multilingual", testsupport::WhisperVocabulary::multilingual);
        testsupport::writeWhisperTokenizer(root / "tokenizer-english", testsupport::WhisperVocabulary::englishOnly);
        const auto multilingual = root / "bundle-multilingual";
        const auto english = root / "bundle-english";
        const auto tokenizer = multilingualTokenizer();
        script(tokenizer, alignmentHeads, false).write(multilingual);
        script(tokenizer, alignmentHeads, true).write(english);
        for (const auto& bundle : {multilingual, english}) std::ofstream(bundle / "config.json") << "{}";

        for (const WhisperVariant variant : allWhisperVariants) {
            const auto& bundle = WhisperModels::isEnglishOnly(variant) ? english : multilingual;
            if (WhisperModels::repository(variant) == WhisperModels::mainRepository) {
                linkTree(bundle, root / "main" / std::string(rawValue(variant)));
            } else {
                linkTree(bundle, root / "russian");
            }
        }
        server.serveHubRepository(mainRepo, root / "main");
        server.serveHubRepository(russianRepo, root / "russian");
        server.serveHubRepository("openai/whisper-tiny", root / "tokenizer-multilingual");
        server.serveHubRepository("openai/whisper-tiny.en", root / "tokenizer-english");
    }

    // File downloads so far (listings left out).
    std::size_t fileRequests() const {
        std::size_t count = 0;
        for (const auto& request : server.requests()) count += request.path.find("/resolve/") != std::string::npos;
        return count;
    }
    std::size_t requestsUnder(const std::string& prefix) const {
        std::size_t count = 0;
        for (const auto& request : server.requests()) count += request.path.rfind(prefix, 0) == 0;
        return count;
    }

    std::filesystem::path root;
    testsupport::HttpTestServer server;
    ScopedEnvironment registry{"REGISTRY_URL", server.baseURL()};
    ScopedEnvironment endpoint{"HF_ENDPOINT", server.baseURL()};

private:
    // Hard links: sixteen copies of one bundle cost the disk one.
    static void linkTree(const std::filesystem::path& from, const std::filesystem::path& to) {
        namespace fs = std::filesystem;
        for (const auto& entry : fs::recursive_directory_iterator(from)) {
            const auto target = to / fs::relative(entry.path(), from);
            if (entry.is_directory()) {
                fs::create_directories(target);
            } else {
                fs::create_directories(target.parent_path());
                fs::create_hard_link(entry.path(), target);
            }
        }
    }

    // Loaded once per hub: the vocabulary is a full GPT-2 one.
    dozoduz::WhisperTokenizerWrapper multilingualTokenizer() const {
        const dadodizuroz::HubApiWrapper hub(root, std::string(""), std::string("http://127.0.0.1:1"));
        return dozoduz::WhisperTokenizerWrapper(
            dadodizuroz::AutoTokenizerWrapper::fromModelFolder(root / "tokenizer-multilingual", hub, true),
            root / "tokenizer-multilingual");
    }

    static std::int64_t id(const dozoduz::WhisperTokenizerWrapper& tokenizer, const std::string& text) {
        const auto ids = tokenizer.encode(text);
        EXPECT_EQ(ids.size(), 1u) << text;
        return ids.front();
    }

    // <|0.00|> Hello <|1.00|><|1.00|> world <|2.00|> end, with alignment peaks at 0.8 s, 1.0 s, 1.5 s and 2.0 s.
    static testsupport::ScriptedWhisperModels script(const dozoduz::WhisperTokenizerWrapper& tokenizer,
                                                     bool alignmentHeads, bool englishOnly) {
        testsupport::ScriptedWhisperShape shape;
        shape.alignmentHeads = alignmentHeads;
        if (englishOnly) shape.vocabularySize = 51864;
        testsupport::ScriptedWhisperModels models(shape);
        // English-only vocabularies have no language tokens: every special token sits one lower, and the
        // prompt is two tokens long instead of four.
        const std::int64_t t0 = englishOnly ? 50363 : 50364;
        const std::int64_t eot = englishOnly ? 50256 : 50257;
        const std::int64_t from = englishOnly ? 1 : 3;
        const auto ts = [t0](double seconds) { return t0 + static_cast<std::int64_t>(std::lround(seconds / 0.02)); };
        const auto say = [&](std::int64_t tag, const std::string& first, const std::string& second) {
            const std::vector<std::pair<std::int64_t, std::int64_t>> steps{
                {id(tokenizer, first), 40},  {ts(1.0), 50},  {ts(1.0), 50},
                {id(tokenizer, second), 75}, {ts(2.0), 100}, {eot, 100}};
            for (std::size_t i = 0; i < steps.size(); ++i) {
                models.at(tag, from + static_cast<std::int64_t>(i), {steps[i].first, 12, std::nullopt, 0, steps[i].second});
            }
        };
        say(1, " Hello", " world");
        say(languageTag, " Hello", " world");
        if (!englishOnly) {
            constexpr std::int64_t russian = 50263, german = 50261;
            say(2, " Russian", " speech");
            say(3, " German", " speech");
            models.at(languageTag, 0, {german});  // what language detection hears
            models.whenLanguage(languageTag, russian, 2).whenLanguage(languageTag, german, 3);
        }
        models.defaultToken(eot);
        return models;
    }
};

}  // namespace quendel::testing
