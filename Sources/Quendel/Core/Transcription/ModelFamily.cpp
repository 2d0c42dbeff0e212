/*
 * Maps each model family to its stored id, display title and maker line. The raw value doubles as
 * the family's id. fromRawValue parses it back by searching allModelFamilies, so a new case must
 * be added to the enum, that array and each switch here.
 */
#include "Quendel/Core/Transcription/ModelFamily.hpp"

#include "Quendel/Localization/Localization.hpp"

namespace quendel {

std::string_view rawValue(ModelFamily family) {
    switch (family) {
        case ModelFamily::parakeet: return "parakeet";
        case ModelFamily::gigaAM: return "gigaAM";
        case ModelFamily::nemotron: return "nemotron";
        case ModelFamily::whisper: return "whisper";
        case ModelFamily::other: return "other";
    }
    // Reached only for a value outside the enum's cases, which then reads as the other family.
    return "other";
}

template <>
std::optional<ModelFamily> fromRawValue<ModelFamily>(std::string_view raw) {
    return caseWithRawValue(allModelFamilies, raw);
}

std::string title(ModelFamily family) {
    switch (family) {
        case ModelFamily::parakeet: return "Parakeet";
        case ModelFamily::gigaAM: return "GigaAM";
        case ModelFamily::nemotron: return "Nemotron";
        case ModelFamily::whisper: return "Whisper";
        // Only the other family's title is translated; the rest are fixed names.
        case ModelFamily::other: return L(Phrase::familyOther);
    }
    return {};
}

std::string maker(ModelFamily family) {
    switch (family) {
        // Each maker line is looked up on every call, so it follows the current interface
        // language.
        case ModelFamily::parakeet: return L(Phrase::familyParakeetMaker);
        case ModelFamily::gigaAM: return L(Phrase::familyGigaAMMaker);
        case ModelFamily::nemotron: return L(Phrase::familyNemotronMaker);
        case ModelFamily::whisper: return L(Phrase::familyWhisperMaker);
        case ModelFamily::other: return L(Phrase::familyOtherMaker);
    }
    return {};
}

}  // namespace quendel
