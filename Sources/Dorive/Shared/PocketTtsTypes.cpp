/*
 * Maps the PocketTTS enums to the strings used in paths, hub folders and logs, and parses them
 * back. Each parser walks every case and compares its raw value, so parsing is the exact inverse
 * of rawValue and needs no second table to keep in step.
 */
#include "Dorive/Shared/PocketTtsTypes.hpp"

namespace dorive {

std::string rawValue(PocketTtsModelPlacement placement) {
    switch (placement) {
        case PocketTtsModelPlacement::gpu: return "gpu";
        case PocketTtsModelPlacement::ane: return "ane";
        case PocketTtsModelPlacement::aneState: return "ane-state";
    }
    // Reached only by a value outside the enum's cases; such a value reads as "gpu".
    return "gpu";
}

std::optional<PocketTtsModelPlacement> pocketTtsModelPlacement(std::string_view raw) {
    for (auto placement : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState}) {
        if (rawValue(placement) == raw) return placement;
    }
    return std::nullopt;
}

std::string caseName(PocketTtsPrecision precision) {
    // Any value other than int8 gives "fp16".
    return precision == PocketTtsPrecision::int8 ? "int8" : "fp16";
}

std::string rawValue(PocketTtsLanguage language) {
    switch (language) {
        case PocketTtsLanguage::english: return "english";
        case PocketTtsLanguage::french24L: return "french_24l";
        case PocketTtsLanguage::german: return "german";
        case PocketTtsLanguage::german24L: return "german_24l";
        case PocketTtsLanguage::italian: return "italian";
        case PocketTtsLanguage::italian24L: return "italian_24l";
        case PocketTtsLanguage::portuguese: return "portuguese";
        case PocketTtsLanguage::portuguese24L: return "portuguese_24l";
        case PocketTtsLanguage::spanish: return "spanish";
        case PocketTtsLanguage::spanish24L: return "spanish_24l";
    }
    // Reached only by a value outside the enum's cases.
    return "english";
}

std::optional<PocketTtsLanguage> pocketTtsLanguage(std::string_view raw) {
    // Relies on allPocketTtsLanguages listing every case; a case missing from it would never
    // parse.
    for (auto language : allPocketTtsLanguages) {
        if (rawValue(language) == raw) return language;
    }
    return std::nullopt;
}

std::string repoSubdirectory(PocketTtsLanguage language) { return "v2.1/" + rawValue(language); }

int transformerLayers(PocketTtsLanguage language) {
    switch (language) {
        case PocketTtsLanguage::french24L:
        case PocketTtsLanguage::german24L:
        case PocketTtsLanguage::italian24L:
        case PocketTtsLanguage::portuguese24L:
        // The five "_24l" packs have 24 layers; english, german, italian, portuguese and spanish
        // have 6.
        case PocketTtsLanguage::spanish24L: return 24;
        default: return 6;
    }
}

}  // namespace dorive
