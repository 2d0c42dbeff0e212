/*
 * Declares the Whisper pipeline's error type: a kind naming the failing stage, plus a message held
 * in the LocalizedError base. It has one named factory per kind, so call sites read like
 * WhisperError::loadAudioFailed(text). Equality compares both the kind and the message.
 */
#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <optional>
#include <string>

namespace dozoduz {

// Every failure of the Whisper pipeline: the stage that failed and a message written where it failed.
// Reading the description also writes the message to the package log at error level.
class WhisperError : public platform::LocalizedError {
public:
    // Each kind has a factory of the same name below, which is the usual way to build one.
    enum class Kind {
        tokenizerUnavailable,
        modelsUnavailable,
        audioProcessingFailed,
        decodingLogitsFailed,
        segmentingFailed,
        loadAudioFailed,
        prepareDecoderInputsFailed,
        transcriptionFailed,
        decodingFailed,
        microphoneUnavailable,
        initializationError,
    };

    WhisperError(Kind kind, std::string message);

    // Every factory brace-initialises through the public two-argument constructor and moves the
    // message in.
    static WhisperError tokenizerUnavailable(std::string message) { return {Kind::tokenizerUnavailable, std::move(message)}; }
    static WhisperError modelsUnavailable(std::string message) { return {Kind::modelsUnavailable, std::move(message)}; }
    static WhisperError audioProcessingFailed(std::string message) { return {Kind::audioProcessingFailed, std::move(message)}; }
    static WhisperError decodingLogitsFailed(std::string message) { return {Kind::decodingLogitsFailed, std::move(message)}; }
    static WhisperError segmentingFailed(std::string message) { return {Kind::segmentingFailed, std::move(message)}; }
    static WhisperError loadAudioFailed(std::string message) { return {Kind::loadAudioFailed, std::move(message)}; }
    static WhisperError prepareDecoderInputsFailed(std::string message) { return {Kind::prepareDecoderInputsFailed, std::move(message)}; }
    static WhisperError transcriptionFailed(std::string message) { return {Kind::transcriptionFailed, std::move(message)}; }
    static WhisperError decodingFailed(std::string message) { return {Kind::decodingFailed, std::move(message)}; }
    static WhisperError microphoneUnavailable(std::string message) { return {Kind::microphoneUnavailable, std::move(message)}; }
    static WhisperError initializationError(std::string message) { return {Kind::initializationError, std::move(message)}; }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }

    // The message, logged at error level on every read.
    std::optional<std::string> errorDescription() const;
    // errorDescription always returns the message, so the dereference holds; because of that,
    // every call here also writes a log entry.
    std::string localizedDescription() const override { return *errorDescription(); }

    // The same stage failing with different text compares unequal.
    bool operator==(const WhisperError& other) const { return kind_ == other.kind_ && message_ == other.message_; }

private:
    Kind kind_;
};

}  // namespace dozoduz
