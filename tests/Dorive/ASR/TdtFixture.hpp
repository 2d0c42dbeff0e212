#pragma once

#include "SentencePieceMark.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Platform/ML/MLModel.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/TinyTdtModels.hpp"

#include <map>
#include <memory>
#include <string>

namespace tdttest {

using asrtest::mark;

// The blank id of the default TDT configuration (the v3 vocabulary).
constexpr int blank = 8192;

// The tiny models of one version written into a temporary folder and loaded straight from it (no hub).
struct TinySet {
    testsupport::TemporaryFolder folder;
    dorive::AsrModels models;

    TinySet(dorive::AsrModelVersion version, const testsupport::TdtJointScript& script,
            const std::map<int, std::string>& vocabulary, testsupport::TinyTdtOptions options = {}) {
        const auto files = dorive::AsrModelFiles::of(version, dorive::ParakeetEncoderPrecision::int8);
        options.encoderHiddenSize = dorive::encoderHiddenSize(version);
        options.decoderLayers = dorive::decoderLayers(version);
        testsupport::TdtRepositoryFiles names{files.preprocessor, files.encoder, files.decoder, files.joint, files.vocabulary};
        testsupport::writeTdtRepository(folder.path(), names, script, vocabulary, options);
        const auto load = [&](const std::string& name) { return platform::ml::MLModel::load(folder / name); };
        models.preprocessor = load(files.preprocessor);
        if (files.encoder) models.encoder = load(*files.encoder);
        models.decoder = load(files.decoder);
        models.joint = load(files.joint);
        for (const auto& [id, piece] : vocabulary) models.vocabulary[id] = piece;
        models.version = version;
    }

    std::shared_ptr<dorive::AsrManager> engine(dorive::ASRConfig config = dorive::ASRConfig::defaultConfig()) const {
        return std::make_shared<dorive::AsrManager>(config, models);
    }
};

// Word tokens: token id = code, piece "▁w<code>"; each code decodes as its word once, then blanks while the
// word's frames last; code 0 is silence.
inline testsupport::TdtJointScript wordScript(const std::vector<int>& codes, int blankId = blank, int durationClass = 1) {
    testsupport::TdtJointScript script;
    script.blankId = blankId;
    script.fallback = {blankId, 1.0f, 1, {}, {}};
    for (const int code : codes) {
        script.on(code, {code, 0.8f, durationClass, {}, {}});
        script.on(code, code, {blankId, 1.0f, 1, {}, {}});
    }
    return script;
}

inline std::map<int, std::string> wordVocabulary(const std::vector<int>& codes) {
    std::map<int, std::string> vocabulary;
    for (const int code : codes) vocabulary[code] = mark + "w" + std::to_string(code);
    return vocabulary;
}

}  // namespace tdttest
