/*
 * Turns a caught error into the sentence shown to the user; userMessage also logs the error's own
 * text before doing so.
 */
#include "Quendel/Core/App/UserMessage.hpp"

#include "Quendel/Core/Polishing/Polisher.hpp"
#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Core/Support/QuendelError.hpp"
#include "Quendel/Core/Transcription/GigaAM/GigaAMEngine.hpp"
#include "Quendel/Core/Transcription/HuggingFace.hpp"
#include "Quendel/Localization/Localization.hpp"

namespace quendel {

// Each of the application's own error types gives its own localized text. Any other error falls
// through the empty catch and is mapped by hubFailurePhrase with the given context, with the
// unexpected-error phrase when that finds nothing.
std::string userText(const std::exception_ptr& error, FailureContext context) {
    try {
        std::rethrow_exception(error);
    } catch (const QuendelError& own) {
        return own.message();
    } catch (const HuggingFace::Failure& own) {
        return own.localizedDescription();
    } catch (const Polisher::Failure& own) {
        return own.localizedDescription();
    } catch (const GigaAMEngine::Failure& own) {
        return own.localizedDescription();
    } catch (...) {
    }
    return L(hubFailurePhrase(error, context).value_or(Phrase::errorUnexpected));
}

std::string userMessage(const std::exception_ptr& error, FailureContext context) {
    // Stays "?" when the error is not a std::exception, so the log line still shows that something
    // was thrown.
    std::string technical = "?";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        technical = caught.what();
    } catch (...) {
    }
    Log::logger().error("Ошибка, сказанная пользователю своими словами: " + technical);
    return userText(error, context);
}

}  // namespace quendel
