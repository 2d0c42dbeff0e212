/*
 * Maps the Kokoro language variants and model stages to their text names and per-variant data,
 * using two fixed tables. Each accessor finds the row for an enum value by a linear scan. The
 * reverse lookups scan the same tables for an exact, case-sensitive name and return nullopt when
 * nothing matches. allCases lists both enums in declaration order, and the model store loads the
 * stages in that order.
 */
#include "Dorive/TTS/KokoroAne/KokoroAneVariant.hpp"

#include <array>

namespace dorive {

namespace {

struct KokoroVariantRow {
    KokoroAneVariant variant;
    const char* raw;
    Repo repo;
    const char* defaultVoice;
    bool useVoicesSubdir;
};

// One row per variant. The default voices repeat the strings of the default-voice constants in
// KokoroAneConstants.
const std::array<KokoroVariantRow, 3> variantRows = {{
    {KokoroAneVariant::english, "english", Repo::kokoroAne, "af_heart", false},
    {KokoroAneVariant::mandarin, "mandarin", Repo::kokoroAneZh, "zf_001", true},
    {KokoroAneVariant::japanese, "japanese", Repo::kokoroAneJa, "jf_alpha", true},
}};

const KokoroVariantRow& kokoroRowOf(KokoroAneVariant variant) {
    for (const auto& row : variantRows) {
        if (row.variant == variant) return row;
    }
    // Reached only for a value outside the enumerators, which falls back to the english row
    // instead of failing.
    return variantRows[0];
}

struct StageRow {
    KokoroAneStage stage;
    const char* raw;
    const std::string* bundle;
};

// Built on the first call. The rows hold pointers to the ModelNames strings instead of copies, and
// bundleName reads the strings through those pointers.
const std::array<StageRow, 7>& stageRows() {
    static const std::array<StageRow, 7> rows = {{
        {KokoroAneStage::albert, "albert", &ModelNames::KokoroAne::albert},
        {KokoroAneStage::postAlbert, "postAlbert", &ModelNames::KokoroAne::postAlbert},
        {KokoroAneStage::alignment, "alignment", &ModelNames::KokoroAne::alignment},
        {KokoroAneStage::prosody, "prosody", &ModelNames::KokoroAne::prosody},
        {KokoroAneStage::noise, "noise", &ModelNames::KokoroAne::noise},
        {KokoroAneStage::vocoder, "vocoder", &ModelNames::KokoroAne::vocoder},
        {KokoroAneStage::tail, "tail", &ModelNames::KokoroAne::tail},
    }};
    return rows;
}

const StageRow& kokoroRowOf(KokoroAneStage stage) {
    for (const auto& row : stageRows()) {
        if (row.stage == stage) return row;
    }
    // The same fallback: an unknown stage maps to albert.
    return stageRows()[0];
}

}  // namespace

const std::vector<KokoroAneVariant>& KokoroAneVariants::allCases() {
    static const std::vector<KokoroAneVariant> all = {KokoroAneVariant::english, KokoroAneVariant::mandarin,
                                                      KokoroAneVariant::japanese};
    return all;
}

std::string rawValue(KokoroAneVariant variant) { return kokoroRowOf(variant).raw; }

// Example: "Mandarin" with a capital letter matches no row and returns nullopt.
std::optional<KokoroAneVariant> kokoroAneVariantFromRawValue(std::string_view raw) {
    for (const auto& row : variantRows) {
        if (raw == row.raw) return row.variant;
    }
    return std::nullopt;
}

Repo repo(KokoroAneVariant variant) { return kokoroRowOf(variant).repo; }
std::string defaultVoice(KokoroAneVariant variant) { return kokoroRowOf(variant).defaultVoice; }
bool useVoicesSubdir(KokoroAneVariant variant) { return kokoroRowOf(variant).useVoicesSubdir; }

const std::vector<KokoroAneStage>& KokoroAneStages::allCases() {
    static const std::vector<KokoroAneStage> all = {KokoroAneStage::albert,  KokoroAneStage::postAlbert,
                                                    KokoroAneStage::alignment, KokoroAneStage::prosody,
                                                    KokoroAneStage::noise,   KokoroAneStage::vocoder,
                                                    KokoroAneStage::tail};
    return all;
}

std::string rawValue(KokoroAneStage stage) { return kokoroRowOf(stage).raw; }

std::optional<KokoroAneStage> kokoroAneStageFromRawValue(std::string_view raw) {
    for (const auto& row : stageRows()) {
        if (raw == row.raw) return row.stage;
    }
    return std::nullopt;
}

// Dereferences the stored pointer and returns a copy of the ModelNames string.
std::string bundleName(KokoroAneStage stage) { return *kokoroRowOf(stage).bundle; }

}  // namespace dorive
