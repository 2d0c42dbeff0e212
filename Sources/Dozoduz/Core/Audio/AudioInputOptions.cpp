/*
 * Encodes a ChannelMode as JSON whose single key names its case and whose payload object holds the
 * value under "_0", decodes that form back, and hashes a mode in step with its operator==.
 */
#include "Dozoduz/Core/Audio/AudioInputOptions.hpp"

#include "Platform/System/HashCombine.hpp"

namespace dozoduz {

void to_json(Json& json, const AudioInputOptions::ChannelMode& mode) {
    Json payload = Json::object();
    if (mode.kind() == AudioInputOptions::ChannelMode::Kind::specificChannel) {
        payload["_0"] = mode.index();
        json = Json{{"specificChannel", std::move(payload)}};
        return;
    }
    // No list writes an empty payload, while an empty list writes "_0": []; decoding keeps that
    // difference.
    if (mode.indices()) payload["_0"] = *mode.indices();
    json = Json{{"sumChannels", std::move(payload)}};
}

AudioInputOptions::ChannelMode channelModeFromJson(const Json& json) {
    const std::string name = coding::singleCaseKey(json, {"specificChannel", "sumChannels"}, "channelMode");
    const Json& payload = json.at(name);
    if (name == "specificChannel")
        return AudioInputOptions::ChannelMode::specificChannel(coding::toInt(coding::required(payload, "_0"), "_0"));
    const Json* indices = coding::optional(payload, "_0");
    // A missing "_0" decodes to the mode with no list, not to an empty list.
    if (!indices) return AudioInputOptions::ChannelMode::sumChannels();
    return AudioInputOptions::ChannelMode::sumChannels(coding::toInts(*indices, "_0"));
}

}  // namespace dozoduz

std::size_t std::hash<dozoduz::AudioInputOptions::ChannelMode>::operator()(
    const dozoduz::AudioInputOptions::ChannelMode& mode) const noexcept {
    using Kind = dozoduz::AudioInputOptions::ChannelMode::Kind;
    using platform::hashCombined;
    // The kind seeds the hash, so specificChannel(0) and sumChannels() start apart.
    std::size_t seed = std::hash<int>{}(mode.kind() == Kind::specificChannel ? 0 : 1);
    if (mode.kind() == Kind::specificChannel) return hashCombined(seed, std::hash<std::int64_t>{}(mode.index()));
    // Mixing in whether a list exists keeps an absent list and an empty one apart, as operator==
    // does when it compares the optionals.
    seed = hashCombined(seed, mode.indices() ? 1 : 0);
    if (mode.indices()) {
        // The length goes in before the elements, so lists that differ only in length mix in
        // different counts.
        seed = hashCombined(seed, mode.indices()->size());
        for (std::int64_t index : *mode.indices()) seed = hashCombined(seed, std::hash<std::int64_t>{}(index));
    }
    return seed;
}
