/*
 * Declares the audio input options as two small tagged values, each a kind plus payload fields,
 * built only through static factories. ChannelMode carries a channel index for one case and an
 * optional index list for the other. AudioLoadingMode carries a chunk length and a count of
 * buffered chunks only for incremental loading, with zeros for fullFile. Each operator== compares
 * just the fields its kind uses, and the std::hash specialisation at the end has to agree with
 * ChannelMode's comparison. The defaults sum all channels and load the whole file.
 */
#pragma once

#include "Dozoduz/Utilities/JSONCoding.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace dozoduz {

// How the pipeline reads audio files: how channels fold into one, and whether a file loads whole or streams.
struct AudioInputOptions {
    // specificChannel(index): that channel alone (channel 0 when it does not exist); sumChannels(indices):
    // the listed channels (all when absent or empty) added up and rescaled to the loudest one's peak.
    struct ChannelMode {
        enum class Kind : std::uint8_t { specificChannel, sumChannels };

        static ChannelMode specificChannel(std::int64_t index) { return ChannelMode(Kind::specificChannel, index, std::nullopt); }
        static ChannelMode sumChannels(std::optional<std::vector<std::int64_t>> indices = std::nullopt) {
            // index_ is set to 0 and goes unused in this case.
            return ChannelMode(Kind::sumChannels, 0, std::move(indices));
        }

        Kind kind() const { return kind_; }
        std::int64_t index() const { return index_; }                                            // specificChannel
        const std::optional<std::vector<std::int64_t>>& indices() const { return indices_; }    // sumChannels

        bool operator==(const ChannelMode& other) const {
            if (kind_ != other.kind_) return false;
            // Each kind compares only its own field, so a leftover index_ in a sum mode never
            // affects equality.
            return kind_ == Kind::specificChannel ? index_ == other.index_ : indices_ == other.indices_;
        }

    private:
        // Private, so every mode comes from a factory with its kind and fields matching.
        ChannelMode(Kind kind, std::int64_t index, std::optional<std::vector<std::int64_t>> indices)
            : kind_(kind), index_(index), indices_(std::move(indices)) {}
        Kind kind_;
        std::int64_t index_;
        std::optional<std::vector<std::int64_t>> indices_;
    };

    // incremental(chunkDurationSeconds, maxBufferedChunks): streamed by the incremental loader; fullFile:
    // loaded whole.
    struct AudioLoadingMode {
        enum class Kind : std::uint8_t { incremental, fullFile };
        static constexpr double defaultChunkDurationSeconds = 120.0;
        static constexpr std::int64_t defaultMaxBufferedChunks = 2;

        static AudioLoadingMode incremental(double chunkDurationSeconds = defaultChunkDurationSeconds,
                                            std::int64_t maxBufferedChunks = defaultMaxBufferedChunks) {
            return AudioLoadingMode(Kind::incremental, chunkDurationSeconds, maxBufferedChunks);
        }
        // Zeros fill the unused fields; equality below ignores them for this kind.
        static AudioLoadingMode fullFile() { return AudioLoadingMode(Kind::fullFile, 0, 0); }

        Kind kind() const { return kind_; }
        double chunkDurationSeconds() const { return chunkDurationSeconds_; }
        std::int64_t maxBufferedChunks() const { return maxBufferedChunks_; }

        bool operator==(const AudioLoadingMode& other) const {
            // Any two fullFile modes are equal; incremental ones also need equal chunk length and
            // chunk count.
            return kind_ == other.kind_ && (kind_ == Kind::fullFile || (chunkDurationSeconds_ == other.chunkDurationSeconds_ &&
                                                                        maxBufferedChunks_ == other.maxBufferedChunks_));
        }

    private:
        AudioLoadingMode(Kind kind, double seconds, std::int64_t chunks)
            : kind_(kind), chunkDurationSeconds_(seconds), maxBufferedChunks_(chunks) {}
        Kind kind_;
        double chunkDurationSeconds_;
        std::int64_t maxBufferedChunks_;
    };

    ChannelMode channelMode = ChannelMode::sumChannels();
    AudioLoadingMode audioLoadingMode = AudioLoadingMode::fullFile();

    // Compares both members through their own operator==.
    bool operator==(const AudioInputOptions&) const = default;
};

// {"specificChannel":{"_0":2}}, {"sumChannels":{"_0":[0,1]}}, {"sumChannels":{}}.
void to_json(Json& json, const AudioInputOptions::ChannelMode& mode);
// Reads the forms that to_json writes and gives the mode with no list when a sumChannels payload
// lacks "_0".
AudioInputOptions::ChannelMode channelModeFromJson(const Json& json);

}  // namespace dozoduz

template <>
struct std::hash<dozoduz::AudioInputOptions::ChannelMode> {
    std::size_t operator()(const dozoduz::AudioInputOptions::ChannelMode& mode) const noexcept;
};
