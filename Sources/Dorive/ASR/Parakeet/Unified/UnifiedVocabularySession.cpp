/*
 * Builds the vocabulary boosting session for a unified engine. When no rescorer configuration is
 * given, it uses the ITN default configuration, and it logs the term count only after construction
 * succeeds.
 */
#include "Dorive/ASR/Parakeet/Unified/UnifiedVocabularySession.hpp"

#include <string>

namespace dorive {

VocabularyBoostingSession makeUnifiedVocabularySession(CustomVocabularyContext vocabulary, const CtcModels& ctcModels,
                                                       std::optional<VocabularyRescorer::Config> config,
                                                       const AppLogger& logger) {
    // Read before the move below, because the context is moved into the session.
    const std::size_t terms = vocabulary.terms.size();
    VocabularyBoostingSession session(std::move(vocabulary), ctcModels,
                                      config.value_or(VocabularyBoostingSession::itnDefaultConfig()));
    logger.info("Vocabulary boosting configured with " + std::to_string(terms) + " terms");
    return session;
}

}  // namespace dorive
