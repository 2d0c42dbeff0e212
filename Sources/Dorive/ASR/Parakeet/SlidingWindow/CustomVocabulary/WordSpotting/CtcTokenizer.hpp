#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace dorive {

// Turns terms and words into token ids of the CTC model's own vocabulary, with or without a leading word
// boundary. Immutable once loaded.
class CtcTokenizer {
public:
    class Error : public platform::LocalizedError {
    public:
        enum class Kind { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };
        static Error tokenizerNotFound(const std::filesystem::path& folder);
        static Error missingFile(const std::string& name, const std::filesystem::path& folder);
        static Error initializationFailed(std::exception_ptr underlying);
        static Error applicationSupportNotFound();
        Kind kind() const { return kind_; }
        const std::exception_ptr& underlying() const { return underlying_; }

    private:
        Error(Kind kind, std::string description, std::exception_ptr underlying = nullptr);
        Kind kind_;
        std::exception_ptr underlying_;
    };

    explicit CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpeTokenizer) : bpeTokenizer(std::move(bpeTokenizer)) {}

    // From the default folder of the 110M CTC model.
    static std::shared_ptr<const CtcTokenizer> load();
    // From a folder holding "tokenizer.json"; the byte-pair loader's failures arrive as initializationFailed.
    static std::shared_ptr<const CtcTokenizer> load(const std::filesystem::path& from);
    // <Application Support>/Dorive/Models/parakeet-ctc-110m-coreml, whatever variant a caller runs.
    static std::filesystem::path getCtcModelDirectory();

    std::vector<std::int64_t> encode(const std::string& text) const;                 // with the boundary
    std::vector<std::int64_t> encodeWithoutBoundary(const std::string& text) const;  // without it
    // Both encodings, the one with the boundary first; one list when they are equal.
    std::vector<std::vector<std::int64_t>> encodeVariants(const std::string& text) const;

    std::shared_ptr<const BpeTokenizer> bpeTokenizer;
};

}  // namespace dorive
