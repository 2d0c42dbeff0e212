/*
 * Maps each update failure kind to its phrase in the interface language of the moment, so the text
 * is looked up on every call and never stored.
 */
#include "Quendel/Core/Update/UpdateError.hpp"

#include "Quendel/Localization/Localization.hpp"

namespace quendel {

std::string UpdateError::localizedDescription() const {
    switch (kind_) {
        case Kind::feedUnavailable: return L(Phrase::updateFeedUnavailable);
        case Kind::checksumMismatch: return L(Phrase::updateBadChecksum);
        case Kind::notOurBuild: return L(Phrase::updateNotOurs);
        case Kind::notNotarised: return L(Phrase::updateNotNotarised);
        case Kind::cannotMount: return L(Phrase::updateCannotOpen);
        case Kind::cannotReplace: return L(Phrase::updateCannotReplace);
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer; it falls
    // back to the replace failure text.
    return L(Phrase::updateCannotReplace);
}

}  // namespace quendel
