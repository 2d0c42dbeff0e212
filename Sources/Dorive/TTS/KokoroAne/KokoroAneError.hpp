/*
 * Declares the single exception type of the Kokoro engine. The constructor is private, so only the
 * static factories create instances, and each factory fixes one Kind and the payload fields that
 * belong to it. Callers branch on kind() and read the payload through the accessors, while the
 * message comes from LocalizedError.
 */
#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

namespace dorive {

// The one error of the Kokoro engine; its message says what failed and where.
class KokoroAneError : public platform::LocalizedError {
public:
    // One value per factory, thirteen in all. Each value is set only by the factory of the same
    // name.
    enum class Kind {
        modelNotLoaded,
        downloadFailed,
        vocabMissing,
        vocabParseFailed,
        voicePackMissing,
        invalidVoicePack,
        phonemeSequenceTooLong,
        inputProcessingFailed,
        acousticFramesExceedCap,
        predictionFailed,
        unexpectedOutputShape,
        nonFiniteModelOutput,
        audioConversionFailed,
    };

    static KokoroAneError modelNotLoaded(const std::string& name);
    static KokoroAneError downloadFailed(const std::string& detail);
    static KokoroAneError vocabMissing(const std::filesystem::path& file);
    static KokoroAneError vocabParseFailed(const std::filesystem::path& file, const std::string& reason);
    static KokoroAneError voicePackMissing(const std::filesystem::path& file);
    static KokoroAneError invalidVoicePack(const std::string& detail);
    static KokoroAneError phonemeSequenceTooLong(std::int64_t length);
    static KokoroAneError inputProcessingFailed(const std::string& detail);
    static KokoroAneError acousticFramesExceedCap(std::int64_t have, std::int64_t cap);
    // The underlying error is kept (rethrow it with underlying()).
    static KokoroAneError predictionFailed(const std::string& stage, std::exception_ptr underlying);
    static KokoroAneError unexpectedOutputShape(const std::string& stage, const std::string& expected, const std::string& got);
    static KokoroAneError nonFiniteModelOutput(const std::string& stage, const std::string& output);
    static KokoroAneError audioConversionFailed(const std::string& detail);

    Kind kind() const { return kind_; }
    // The first text payload: the name, detail, reason or stage of the case (empty for the others).
    const std::string& detail() const { return detail_; }
    // Set only by vocabMissing, vocabParseFailed and voicePackMissing; it is an empty path in
    // every other case.
    const std::filesystem::path& file() const { return file_; }
    // length; have and cap.
    std::int64_t count() const { return count_; }
    // Nonzero only after acousticFramesExceedCap.
    std::int64_t cap() const { return cap_; }
    // Empty except after predictionFailed, and empty even then if that factory was given an empty
    // pointer.
    std::exception_ptr underlying() const { return underlying_; }

private:
    // Private, so every instance comes from a factory and its kind matches its message.
    KokoroAneError(Kind kind, std::string message) : LocalizedError(std::move(message)), kind_(kind) {}
    Kind kind_;
    std::string detail_;
    std::filesystem::path file_;
    // The zero defaults give the numeric accessors a defined value for kinds that carry no number.
    std::int64_t count_ = 0;
    std::int64_t cap_ = 0;
    std::exception_ptr underlying_;
};

}  // namespace dorive
