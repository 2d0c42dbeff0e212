/*
 * Builds each KokoroAneError case. Every factory sets the kind and composes the readable message
 * passed to LocalizedError. It also fills only the payload fields that its case carries, so
 * callers can show the message and also read the values behind it without parsing text. The
 * message is fixed when the error is created.
 */
#include "Dorive/TTS/KokoroAne/KokoroAneError.hpp"

#include "Dorive/TTS/KokoroAne/KokoroAneConstants.hpp"

namespace dorive {

namespace {

// Gets text from a stored exception by rethrowing it. A std::exception gives its what(); a null
// pointer or a thrown non-standard value gives "unknown error". No exception escapes this
// function.
std::string underlyingMessage(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
    }
    return "unknown error";
}

}  // namespace

KokoroAneError KokoroAneError::modelNotLoaded(const std::string& name) {
    KokoroAneError error(Kind::modelNotLoaded, "KokoroAne model '" + name + "' not loaded. Call initialize() first.");
    // detail holds only the name, without the surrounding message text.
    error.detail_ = name;
    return error;
}

KokoroAneError KokoroAneError::downloadFailed(const std::string& detail) {
    KokoroAneError error(Kind::downloadFailed, "KokoroAne download failed: " + detail);
    error.detail_ = detail;
    return error;
}

KokoroAneError KokoroAneError::vocabMissing(const std::filesystem::path& file) {
    KokoroAneError error(Kind::vocabMissing, "KokoroAne vocab.json not found at " + file.string() + ".");
    // Only the path is kept; detail stays empty in this case.
    error.file_ = file;
    return error;
}

KokoroAneError KokoroAneError::vocabParseFailed(const std::filesystem::path& file, const std::string& reason) {
    KokoroAneError error(Kind::vocabParseFailed, "KokoroAne vocab.json at " + file.string() + " is malformed: " + reason);
    error.file_ = file;
    error.detail_ = reason;
    return error;
}

KokoroAneError KokoroAneError::voicePackMissing(const std::filesystem::path& file) {
    KokoroAneError error(Kind::voicePackMissing, "KokoroAne voice pack not found at " + file.string() + ".");
    error.file_ = file;
    return error;
}

KokoroAneError KokoroAneError::invalidVoicePack(const std::string& detail) {
    KokoroAneError error(Kind::invalidVoicePack, "KokoroAne voice pack is invalid: " + detail);
    error.detail_ = detail;
    return error;
}

KokoroAneError KokoroAneError::phonemeSequenceTooLong(std::int64_t length) {
    KokoroAneError error(Kind::phonemeSequenceTooLong,
                         "KokoroAne phoneme sequence has " + std::to_string(length) + " characters (max " +
                             std::to_string(KokoroAneConstants::maxPhonemeLength) + ").");
    // Example: a 600-character sequence gives count 600 and a message naming the 510 limit.
    error.count_ = length;
    return error;
}

KokoroAneError KokoroAneError::inputProcessingFailed(const std::string& detail) {
    KokoroAneError error(Kind::inputProcessingFailed, "KokoroAne input processing failed: " + detail);
    error.detail_ = detail;
    return error;
}

KokoroAneError KokoroAneError::acousticFramesExceedCap(std::int64_t have, std::int64_t cap) {
    KokoroAneError error(Kind::acousticFramesExceedCap, "KokoroAne PostAlbert produced T_a=" + std::to_string(have) +
                                                            " frames > MAX_FRAMES=" + std::to_string(cap) +
                                                            ". Chunk the input.");
    // Both numbers are kept so a caller can compare them without parsing the message.
    error.count_ = have;
    error.cap_ = cap;
    return error;
}

KokoroAneError KokoroAneError::predictionFailed(const std::string& stage, std::exception_ptr underlying) {
    KokoroAneError error(Kind::predictionFailed,
                         "KokoroAne stage '" + stage + "' failed: " + underlyingMessage(underlying));
    error.detail_ = stage;
    // Moved last, after the message above has read it.
    error.underlying_ = std::move(underlying);
    return error;
}

KokoroAneError KokoroAneError::unexpectedOutputShape(const std::string& stage, const std::string& expected,
                                                     const std::string& got) {
    KokoroAneError error(Kind::unexpectedOutputShape, "KokoroAne stage '" + stage +
                                                          "' returned unexpected shape (expected " + expected +
                                                          ", got " + got + ").");
    // Only the stage goes into detail; the expected and actual shapes appear only in the message.
    error.detail_ = stage;
    return error;
}

KokoroAneError KokoroAneError::nonFiniteModelOutput(const std::string& stage, const std::string& output) {
    KokoroAneError error(Kind::nonFiniteModelOutput,
                         "KokoroAne stage '" + stage + "' returned non-finite values in '" + output +
                             "'. The CoreML runtime mis-executed the model on this OS (seen on iOS 27 betas).");
    // Likewise, the output name appears only in the message.
    error.detail_ = stage;
    return error;
}

KokoroAneError KokoroAneError::audioConversionFailed(const std::string& detail) {
    KokoroAneError error(Kind::audioConversionFailed, "KokoroAne audio conversion failed: " + detail);
    error.detail_ = detail;
    return error;
}

}  // namespace dorive
