#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"
#include "Platform/ML/MLModel.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorive {

// The languages of the multilingual grapheme-to-phoneme model.
enum class MultilingualG2PLanguage {
    americanEnglish,
    britishEnglish,
    spanish,
    french,
    hindi,
    italian,
    japanese,
    brazilianPortuguese,
    mandarinChinese,
};

namespace MultilingualG2PLanguages {
const std::vector<MultilingualG2PLanguage>& allCases();
// The language of a Kokoro voice by its first two characters ("af_heart" -> americanEnglish), else none.
std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voice);
}  // namespace MultilingualG2PLanguages

// The model's language code: "eng-us", "eng-uk", "spa", "fra", "hin", "ita", "jpn", "por-bz", "cmn".
std::string charsiuCode(MultilingualG2PLanguage language);
inline std::string rawValue(MultilingualG2PLanguage language) { return charsiuCode(language); }
std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromRawValue(std::string_view raw);
// "<" + code + ">: ", put before the word.
std::string prefix(MultilingualG2PLanguage language);

// A byte-level encoder-decoder that turns one word of nine languages into phoneme characters. Its bundles
// "MultilingualG2PEncoder.mlmodelc" and "MultilingualG2PDecoder.mlmodelc" are read from
// <cache root>/Models/kokoro; nothing is downloaded here. Calls are serialised per instance.
class MultilingualG2PModel {
public:
    class MultilingualG2PError : public platform::LocalizedError {
    public:
        enum class Kind { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };
        static MultilingualG2PError modelLoadFailed(const std::string& detail);
        static MultilingualG2PError encoderPredictionFailed();
        static MultilingualG2PError decoderPredictionFailed();
        Kind kind() const { return kind_; }

    private:
        MultilingualG2PError(Kind kind, std::string message) : LocalizedError(std::move(message)), kind_(kind) {}
        Kind kind_;
    };

    static constexpr std::int32_t padTokenId = 0;
    static constexpr std::int32_t eosTokenId = 1;
    static constexpr std::int32_t byteOffset = 3;
    static constexpr int maxDecodeSteps = 128;

    static MultilingualG2PModel& shared();
    MultilingualG2PModel();

    // Loads both models unless loaded. Throws MultilingualG2PError (missing bundle), the cache root's error
    // or the runtime's load error.
    void ensureModelsAvailable();

    // The phoneme characters of the word (blank ones left out), or none when the output is empty or not
    // valid UTF-8. When the models cannot load and "CI" is in the environment: a warning and none.
    std::optional<std::vector<std::string>> phonemize(const std::string& word, MultilingualG2PLanguage language);

private:
    void loadLocked();

    std::mutex mutex_;
    AppLogger logger_;
    std::shared_ptr<platform::ml::MLModel> encoder_;
    std::shared_ptr<platform::ml::MLModel> decoder_;
};

}  // namespace dorive
