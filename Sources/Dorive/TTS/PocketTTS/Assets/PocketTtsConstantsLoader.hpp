/*
 * Declares the static entry points load and loadVoice, the helpers they use, and LoadError, which
 * names the failure kind and keeps the offending text, plus the expected and actual values for
 * size errors.
 */
#pragma once

#include "Dorive/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorive {

// Reads a language pack's "constants_bin" folder: the constants bundle and the named voices (safetensors).
class PocketTtsConstantsLoader {
public:
    class LoadError : public platform::LocalizedError {
    public:
        enum class Kind { fileNotFound, invalidSize, malformed, tokenizerLoadFailed };

        static LoadError fileNotFound(const std::string& what);
        static LoadError invalidSize(const std::string& what, std::int64_t expected, std::int64_t actual);
        static LoadError malformed(const std::string& message);
        static LoadError tokenizerLoadFailed(const std::string& description);

        Kind kind() const { return kind_; }
        // The name, path part or description given to the factory, without the display prefix.
        const std::string& text() const { return text_; }
        // Set only by invalidSize; 0 for the other kinds.
        std::int64_t expected() const { return expected_; }
        std::int64_t actual() const { return actual_; }

    private:
        LoadError(Kind kind, std::string text, std::string message)
            : LocalizedError(std::move(message)), kind_(kind), text_(std::move(text)) {}
        Kind kind_;
        std::string text_;
        std::int64_t expected_ = 0;
        std::int64_t actual_ = 0;
    };

    // A header entry: where its bytes lie in the whole file.
    struct SafetensorsTensor {
        std::string dtype;
        std::vector<std::int64_t> shape;
        // Absolute position in the file, past the 8-byte length and the header.
        std::int64_t byteOffset = 0;
        // Length in bytes, the end offset minus the begin offset; it may be 0.
        std::int64_t byteCount = 0;
    };

    static PocketTtsConstantsBundle load(const std::filesystem::path& languageRoot);
    // Throws fileNotFound for an empty cleaned name or a missing file; the result holds only a
    // cache snapshot.
    static PocketTtsVoiceData loadVoice(std::string_view voice, const std::filesystem::path& languageRoot);

    // Letters, numbers and "_" of the name; anything else (path separators included) is dropped.
    static std::string sanitizedVoiceName(std::string_view voice);
    static std::optional<std::vector<float>> loadBosBeforeVoiceIfPresent(const std::filesystem::path& constantsFolder);
    // Throws LoadError for a short file, a header running past the file end, bad JSON, or an entry
    // whose span leaves the file.
    static std::map<std::string, SafetensorsTensor> parseSafetensors(const std::vector<std::uint8_t>& data,
                                                                    const std::string& fileLabel);
    static PocketTtsVoiceCacheSnapshot loadVoiceSnapshot(const std::filesystem::path& file, const std::string& voiceName);
};

}  // namespace dorive
