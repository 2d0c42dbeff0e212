/*
 * Plans where overlapping chunks of the audio in sampleSource start, using sample indexes into
 * totalSamples samples. chunkLayout derives chunk length, stride and warmup prefix from a fixed
 * window. regularChunkStarts steps by the stride, and silenceAlignedChunkStarts moves each
 * boundary to a quiet encoder-frame position near the nominal one. Every energy measure goes
 * through read, which clamps to the audio. speechEndSamples finds where the last audible frame
 * ends.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/EncoderFrameGrid.hpp"

#include <algorithm>
#include <cmath>

namespace dorive {

namespace {

constexpr std::int64_t modelWindow = 240000;
constexpr std::int64_t windowAllowance = 160;
constexpr std::int64_t minimumOverlap = 7680;
constexpr std::int64_t wideRadius = 50;
constexpr float wideAcceptance = 0.05f;
constexpr std::int64_t narrowRadius = 6;
constexpr float narrowAcceptance = 0.35f;
constexpr std::int64_t energyHalfWidth = 1280;
constexpr float boundaryThreshold = 0.8f;
constexpr std::int64_t warmupWindow = 320;
constexpr float warmupRms = 0.003f;
constexpr std::int64_t warmupSpan = 3200;
constexpr float speechEndRms = 0.0005f;

// The quietest candidate frame around a nominal frame, and the median of all candidates' energies.
struct Search {
    std::int64_t best = 0;
    float bestEnergy = 0;
    float median = 0;
};

}  // namespace

// Both ends are clamped into [0, totalSamples], so out-of-range requests shrink instead of reading
// outside the source. For example, read(-100, 50) returns samples 0 to 49. capacity only reserves
// room for callers to append more.
std::vector<float> ChunkProcessor::read(std::int64_t start, std::int64_t end, std::size_t capacity) const {
    start = std::clamp<std::int64_t>(start, 0, totalSamples);
    end = std::clamp<std::int64_t>(end, start, totalSamples);
    std::vector<float> samples;
    samples.reserve(std::max(capacity, static_cast<std::size_t>(end - start)));
    samples.resize(static_cast<std::size_t>(end - start), 0.0f);
    if (!samples.empty()) sampleSource->copySamples(samples.data(), start, end - start);
    return samples;
}

// An empty range gives 0, so windows outside the audio count as silent; windows cut short at an
// edge are averaged over fewer samples.
float ChunkProcessor::meanSquareEnergy(std::int64_t start, std::int64_t end) const {
    const auto samples = read(start, end);
    if (samples.empty()) return 0;
    float sum = 0;
    for (const float sample : samples) sum += sample * sample;
    return sum / static_cast<float>(samples.size());
}

std::int64_t ChunkProcessor::strideSamples(std::int64_t forChunkSamples) const {
    const auto overlap = static_cast<std::int64_t>(overlapSeconds * 16000.0);
    // The overlap kept is capped at half the chunk, so the stride is never below about half. For a
    // chunk of 100000 samples and an overlapSeconds of 2, the overlap is 32000 and the stride
    // about 68000.
    const std::int64_t kept = floorToEncoderFrame(std::min(forChunkSamples / 2, overlap));
    // The stride is at least one encoder frame, so callers stepping by it always advance.
    return floorToEncoderFrame(std::max(forChunkSamples - kept, encoderFrameSamples));
}

ChunkProcessor::Layout ChunkProcessor::chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const {
    Layout layout;
    layout.melContextSamples = melChunkContext ? melContextSamples : 0;
    // The window left after mel context and allowance, floored and never below one encoder frame.
    layout.chunkSamples =
        floorToEncoderFrame(std::max(modelWindow - layout.melContextSamples - windowAllowance, encoderFrameSamples));
    // The warmup prefix applies only to v3 without mel context; every other layout gets 0.
    layout.warmupPrefixSamples =
        !melChunkContext && modelVersion == AsrModelVersion::v3 ? noMelWarmupPrefixFrames * encoderFrameSamples : 0;
    layout.strideSamples = strideSamples(layout.chunkSamples);
    return layout;
}

// Always starts with 0. A stride below 1 returns only that start, to avoid an endless loop.
// Example: 100 samples with stride 40 give 0, 40 and 80.
std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::regularChunkStarts(std::int64_t stride) const {
    std::vector<ChunkStartDecision> starts{{0, false}};
    if (stride < 1) return starts;
    for (std::int64_t start = stride; start < totalSamples; start += stride) starts.push_back({start, false});
    return starts;
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::silenceAlignedChunkStarts(std::int64_t chunkSamples,
                                                                                          std::int64_t stride,
                                                                                          bool canUseWarmupPrefix) const {
    std::vector<ChunkStartDecision> starts{{0, false}};
    // Audio no longer than one stride, or an unusable stride, gives a single chunk.
    if (totalSamples <= stride || stride < 1) return starts;
    const std::int64_t lastFrame = (totalSamples - 1) / encoderFrameSamples;
    std::int64_t previous = 0;

    for (std::int64_t nominal = stride; nominal < totalSamples; nominal += stride) {
        // maxStart keeps at least minimumOverlap samples shared with the previous chunk, and
        // minStart forces at least one frame of progress.
        const std::int64_t maxStart = previous + chunkSamples - minimumOverlap;
        const std::int64_t minStart = previous + encoderFrameSamples;
        const std::int64_t nominalFrame = nominal / encoderFrameSamples;
        // The nominal position snapped down to a frame, then clamped to [minStart, maxStart]; the
        // min is applied last, so maxStart wins if the two cross.
        const std::int64_t fallback = std::min(std::max(minStart, nominalFrame * encoderFrameSamples), maxStart);

        // The quietest frame within `radius` frames of the nominal one, when it is quiet enough against the median.
        const auto search = [&](std::int64_t radius, float acceptance) -> std::optional<Search> {
            std::vector<float> energies;
            Search found;
            bool any = false;
            // The lowest frame searched is 1, so a search never proposes sample 0.
            const std::int64_t first = std::max<std::int64_t>(1, nominalFrame - radius);
            const std::int64_t last = std::min(nominalFrame + radius, lastFrame);
            for (std::int64_t k = first; k <= last; ++k) {
                const std::int64_t position = k * encoderFrameSamples;
                // Only positions after the previous start and not past maxStart are candidates.
                if (position <= previous || position > maxStart) continue;
                const float energy = meanSquareEnergy(position - energyHalfWidth, position + energyHalfWidth);
                energies.push_back(energy);
                if (!any || energy < found.bestEnergy) {
                    found.best = position;
                    found.bestEnergy = energy;
                    any = true;
                }
            }
            if (!any) return std::nullopt;
            std::sort(energies.begin(), energies.end());
            // For an even count this picks the upper of the two middle values.
            found.median = energies[energies.size() / 2];
            // The best frame must be at most acceptance × median. For example, with a median of
            // 0.02 and the wide acceptance of 0.05, the best energy must be at most 0.001. An
            // all-zero median accepts only a best energy of exactly 0.
            const bool accepted = found.median > 0 ? found.bestEnergy <= acceptance * found.median : found.bestEnergy <= 0;
            if (!accepted) return std::nullopt;
            return found;
        };

        ChunkStartDecision decision{fallback, false};
        // The wide search (±50 frames, strict ratio) is tried first; the narrow one (±6 frames,
        // looser ratio) only when it fails; otherwise the fallback stands.
        if (const auto wide = search(wideRadius, wideAcceptance)) {
            decision.start = wide->best;
            if (canUseWarmupPrefix) {
                decision.useWarmupPrefix = shouldUseWarmupPrefix(wide->best);
                // When the quiet spot lies before the fallback and needs the prefix, the energies
                // at the fallback and at the next likely boundary are compared against the median.
                // If both are above 0.8 × median, the fallback is used without the prefix.
                if (wide->median > 0 && decision.useWarmupPrefix && wide->best < fallback) {
                    const std::int64_t next = wide->best + chunkSamples - minimumOverlap;
                    if (next < totalSamples) {
                        const float scoreNominal = boundaryEnergyScore(fallback, energyHalfWidth);
                        const float scoreNext = boundaryEnergyScore(next, energyHalfWidth);
                        const float threshold = boundaryThreshold * wide->median;
                        if (scoreNominal > threshold && scoreNext > threshold) decision = {fallback, false};
                    }
                }
            }
        } else if (const auto narrow = search(narrowRadius, narrowAcceptance)) {
            decision.start = narrow->best;
        }
        // Keeps starts from repeating or going back by jumping one stride past the previous start,
        // capped at totalSamples.
        if (decision.start <= previous) decision.start = std::min(previous + stride, totalSamples);
        starts.push_back(decision);
        previous = decision.start;
    }
    return starts;
}

// Scans up to warmupSpan samples after `at` in windows of warmupWindow, which is 10 windows. It
// returns true at the first window with RMS at or above warmupRms, or on reaching the end of the
// audio, and false only when every window is quieter.
bool ChunkProcessor::shouldUseWarmupPrefix(std::int64_t at) const {
    for (std::int64_t scanned = 0; scanned < warmupSpan;) {
        if (at + scanned >= totalSamples) return true;
        const std::int64_t length = std::min(warmupWindow, totalSamples - (at + scanned));
        if (std::sqrt(meanSquareEnergy(at + scanned, at + scanned + length)) >= warmupRms) return true;
        scanned += length;
    }
    return false;
}

// The window is clamped to the audio, so a boundary near an edge is scored over fewer samples.
float ChunkProcessor::boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples) const {
    return meanSquareEnergy(std::max<std::int64_t>(centeredAt - halfWindowSamples, 0),
                            std::min(centeredAt + halfWindowSamples, totalSamples));
}

// Walks back from the end one frame at a time and returns the end of the last frame whose RMS
// reaches speechEndRms. If every frame down to the first one is quieter, it returns totalSamples,
// the whole audio.
std::int64_t ChunkProcessor::speechEndSamples() const {
    if (totalSamples < 1) return totalSamples;
    for (std::int64_t end = totalSamples;;) {
        const std::int64_t start = std::max<std::int64_t>(end - encoderFrameSamples, 0);
        if (std::sqrt(meanSquareEnergy(start, end)) >= speechEndRms) return end;
        if (end <= encoderFrameSamples) return totalSamples;
        end = start;
    }
}

}  // namespace dorive
