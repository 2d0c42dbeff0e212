/*
 * Holds a fixed list of engine families, checked once at construction, and finds them by name.
 * sdkFamilies builds the list of families the SDK supplies itself.
 */
#include "Dorive/ASR/Registry/SpeechEngineRegistry.hpp"

#include "Dorive/ASR/Registry/SdkEngineFamilies.hpp"

#include <stdexcept>

namespace dorive {

SpeechEngineRegistry::SpeechEngineRegistry(std::vector<SpeechEngineFamily> families) : families_(std::move(families)) {
    for (std::size_t i = 0; i < families_.size(); ++i) {
        const auto& family = families_[i];
        // Each family must carry all four operations; one missing operation rejects the whole
        // list.
        if (!family.folder || !family.isInstalled || !family.load || !family.prefetch) {
            throw std::invalid_argument("engine family " + family.name + " lacks an operation");
        }
        // Each family is compared only with those before it, so a repeated name throws at its
        // second occurrence.
        for (std::size_t j = 0; j < i; ++j) {
            if (families_[j].name == family.name) throw std::invalid_argument("engine family " + family.name + " twice");
        }
    }
}

const SpeechEngineFamily* SpeechEngineRegistry::find(std::string_view name) const {
    for (const auto& family : families_) {
        // The first match is the only match, since the constructor rejected repeated names.
        if (family.name == name) return &family;
    }
    return nullptr;
}

std::vector<SpeechEngineFamily> SpeechEngineRegistry::sdkFamilies(const platform::Logger& log) {
    return {sdkfamilies::parakeetTdt(),      sdkfamilies::parakeetUnified(), sdkfamilies::nemotronMultilingual(),
            sdkfamilies::nemotronEnglish(),  sdkfamilies::parakeetEou(),     sdkfamilies::paraformer(),
            sdkfamilies::canary(log),        sdkfamilies::senseVoice(),      sdkfamilies::cohere()};
}

}  // namespace dorive
