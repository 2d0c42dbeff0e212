#pragma once

#include "Dorive/Shared/ModelNames.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorive {

// The Kokoro language variants; each has its own folder of the model repository.
enum class KokoroAneVariant { english, mandarin, japanese };

namespace KokoroAneVariants {
const std::vector<KokoroAneVariant>& allCases();
}  // namespace KokoroAneVariants

std::string rawValue(KokoroAneVariant variant);  // "english", "mandarin", "japanese"
std::optional<KokoroAneVariant> kokoroAneVariantFromRawValue(std::string_view raw);
// kokoroAne, kokoroAneZh, kokoroAneJa.
Repo repo(KokoroAneVariant variant);
// "af_heart", "zf_001", "jf_alpha".
std::string defaultVoice(KokoroAneVariant variant);
// Whether a voice pack v lies at "voices/" + v + ".bin" (else at v + ".bin") inside the variant's folder.
bool useVoicesSubdir(KokoroAneVariant variant);

// The seven model stages, in the order the pipeline runs them.
enum class KokoroAneStage { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

namespace KokoroAneStages {
const std::vector<KokoroAneStage>& allCases();
}  // namespace KokoroAneStages

std::string rawValue(KokoroAneStage stage);  // "albert", "postAlbert", ...
std::optional<KokoroAneStage> kokoroAneStageFromRawValue(std::string_view raw);
// The compiled bundle's folder name, "KokoroAlbert.mlmodelc" ... "KokoroTail_v2.mlmodelc".
std::string bundleName(KokoroAneStage stage);

}  // namespace dorive
