/*
 * Loads a byte-pair tokenizer from a model folder and wraps it so that text becomes CTC token ids,
 * with and without a leading word boundary. Loading first checks that tokenizer.json is present,
 * then hands the folder to BpeTokenizer::load and turns any exception it throws into an
 * initializationFailed error that keeps the original exception. The three encoders all go through
 * the shared byte-pair tokenizer, and encodeVariants builds on the other two.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"

namespace dorive {

namespace fs = std::filesystem;

CtcTokenizer::Error::Error(Kind kind, std::string description, std::exception_ptr underlying)
    : LocalizedError(std::move(description)), kind_(kind), underlying_(std::move(underlying)) {}

CtcTokenizer::Error CtcTokenizer::Error::tokenizerNotFound(const fs::path& folder) {
    return {Kind::tokenizerNotFound, "tokenizer.json not found at " + folder.string()};
}
CtcTokenizer::Error CtcTokenizer::Error::missingFile(const std::string& name, const fs::path& folder) {
    return {Kind::missingFile, "Missing required file '" + name + "' in " + folder.string()};
}
CtcTokenizer::Error CtcTokenizer::Error::initializationFailed(std::exception_ptr underlying) {
    return {Kind::initializationFailed, "Failed to initialize HuggingFace tokenizer: " + describeError(underlying),
            underlying};
}
CtcTokenizer::Error CtcTokenizer::Error::applicationSupportNotFound() {
    return {Kind::applicationSupportNotFound, "Application Support directory not found"};
}

fs::path CtcTokenizer::getCtcModelDirectory() {
    // The platform always names an Application Support folder here (XDG_DATA_HOME or ~/.local/share).
    return CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
}

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load() { return load(getCtcModelDirectory()); }

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load(const fs::path& from) {
    std::error_code error;
    // The error_code overload of exists returns false when the check itself fails, so an
    // unreadable folder is also reported as tokenizerNotFound rather than as a filesystem
    // exception.
    if (!fs::exists(from / "tokenizer.json", error)) throw Error::tokenizerNotFound(from);
    try {
        return std::make_shared<const CtcTokenizer>(BpeTokenizer::load(from));
    } catch (...) {
        // current_exception captures whatever was thrown, including exceptions not derived from
        // std::exception, so a caller can still rethrow it through underlying().
        throw Error::initializationFailed(std::current_exception());
    }
}

std::vector<std::int64_t> CtcTokenizer::encode(const std::string& text) const {
    return bpeTokenizer->encode(text, false, true);
}

std::vector<std::int64_t> CtcTokenizer::encodeWithoutBoundary(const std::string& text) const {
    return bpeTokenizer->encode(text, false, false);
}

std::vector<std::vector<std::int64_t>> CtcTokenizer::encodeVariants(const std::string& text) const {
    auto withBoundary = encode(text);
    auto withoutBoundary = encodeWithoutBoundary(text);
    // Returns a single list when both encodings give the same ids, so a caller never receives the
    // same id sequence twice.
    if (withBoundary == withoutBoundary) return {std::move(withBoundary)};
    return {std::move(withBoundary), std::move(withoutBoundary)};
}

}  // namespace dorive
