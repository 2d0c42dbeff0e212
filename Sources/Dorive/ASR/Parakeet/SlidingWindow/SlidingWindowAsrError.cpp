/*
 * Builds each SlidingWindowAsrError case as a user-facing description, made of a fixed phrase
 * followed by the payload, and keeps that payload on its own as the detail. Cases that wrap
 * another exception describe it with describeError and also keep the exception pointer. caseName
 * spells each Kind as its enumerator name, and debugDescription joins that name with the detail.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"

namespace dorive {

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
    // The detail is only the source's name, so debugDescription shows just the source inside the
    // parentheses.
    return {Kind::streamAlreadyExists, std::string("A stream already exists for source: ") + name(source), name(source)};
}

SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(std::exception_ptr error) {
    // The description is computed once and used twice: in the user-facing text and as the detail.
    auto description = describeError(error);
    return {Kind::audioBufferProcessingFailed, "Audio buffer processing failed: " + description, description,
            std::move(error)};
}

SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(std::exception_ptr error) {
    auto description = describeError(error);
    return {Kind::audioConversionFailed, "Audio conversion failed: " + description, description, std::move(error)};
}

SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(std::exception_ptr error) {
    auto description = describeError(error);
    return {Kind::modelProcessingFailed, "Model processing failed: " + description, description, std::move(error)};
}

SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(std::string message) {
    return {Kind::invalidConfiguration, "Invalid configuration: " + message, message};
}

SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded() {
    // The detail is empty, so debugDescription prints the bare case name "modelsNotLoaded".
    return {Kind::modelsNotLoaded, "ASR models have not been loaded", {}};
}

SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow() {
    return {Kind::bufferOverflow, "Audio buffer overflow occurred", {}};
}

const char* caseName(SlidingWindowAsrError::Kind kind) {
    switch (kind) {
        case SlidingWindowAsrError::Kind::streamAlreadyExists: return "streamAlreadyExists";
        case SlidingWindowAsrError::Kind::audioBufferProcessingFailed: return "audioBufferProcessingFailed";
        case SlidingWindowAsrError::Kind::audioConversionFailed: return "audioConversionFailed";
        case SlidingWindowAsrError::Kind::modelProcessingFailed: return "modelProcessingFailed";
        case SlidingWindowAsrError::Kind::invalidConfiguration: return "invalidConfiguration";
        case SlidingWindowAsrError::Kind::modelsNotLoaded: return "modelsNotLoaded";
        case SlidingWindowAsrError::Kind::bufferOverflow: return "bufferOverflow";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return "unknown";
}

std::string SlidingWindowAsrError::debugDescription() const {
    std::string text = caseName(kind_);
    // For example, invalidConfiguration("x") prints "invalidConfiguration(x)", and
    // bufferOverflow() prints "bufferOverflow" with no parentheses.
    if (!detail_.empty()) text += "(" + detail_ + ")";
    return text;
}

}  // namespace dorive
