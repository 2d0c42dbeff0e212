#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Dorive/Shared/AppLogger.hpp"

#include <optional>

namespace dorive {

// The session a unified engine installs for a custom vocabulary: the unified preset
// (VocabularyBoostingSession::itnDefaultConfig()) when the caller gives no configuration. Logs the number of
// terms once the session is made; a session that cannot be made throws and logs nothing.
VocabularyBoostingSession makeUnifiedVocabularySession(CustomVocabularyContext vocabulary, const CtcModels& ctcModels,
                                                       std::optional<VocabularyRescorer::Config> config,
                                                       const AppLogger& logger);

}  // namespace dorive
