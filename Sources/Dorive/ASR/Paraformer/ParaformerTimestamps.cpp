// The timed form of the Paraformer transcript: token times from the CIF weights on a finer grid, snapped onto
// the nearest stretch of audible sound, sub-word pieces joined into words.
#include "Dorive/ASR/Paraformer/ParaformerConfig.hpp"
#include "Dorive/ASR/Paraformer/ParaformerManager.hpp"
#include "Platform/Numerics/FrameEnergy.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace dorive {

namespace {

// Each CIF weight is repeated over 3 sub-steps of 20 ms, so one encoder frame spans 60 ms of fire
// time.
constexpr int subSteps = 3;
constexpr double subStepSeconds = 0.02;
constexpr float tailWeight = 0.45f;
// Slightly under 1, so a sum meant to land on 1 still fires despite float rounding.
constexpr float fireThreshold = 0.9999f;
// The energy envelope uses 10 ms hops, and only stretches of at least 3 hops above the threshold
// count as sound.
constexpr double frameSeconds = 0.01;
constexpr float lowestEnergy = 1e-4f;
constexpr int shortestRun = 3;

struct TimedPiece {
    std::string text;
    double start = 0;
    double end = 0;
};

// The character stripped from the front of pieces when words are built.
const std::string marker = "\u2581";

std::string withoutLeadingMarker(const std::string& text) {
    return text.starts_with(marker) ? text.substr(marker.size()) : text;
}

}  // namespace

std::vector<std::int64_t> ParaformerManager::cifWoHiddenFireIndices(const std::vector<float>& alphas, float threshold) {
    std::vector<std::int64_t> fires;
    float integral = 0;
    for (std::size_t i = 0; i < alphas.size(); ++i) {
        integral += alphas[i];
        // With threshold 0.9 and weights 0.5, 0.5, 0.5, 0.5, fires fall at index 1 (sum 1.0,
        // leaving 0.0) and index 3.
        if (integral >= threshold) {
            fires.push_back(static_cast<std::int64_t>(i));
            integral -= 1.0f;
        }
    }
    return fires;
}

std::vector<float> ParaformerManager::energyEnvelope(std::span<const float> audio, double sampleRate, double hopSec) {
    // At 16 kHz and 0.01 s the hop is 160 samples. Only full windows are measured, so 1000 samples
    // give 6 values.
    const auto hop = std::max<std::size_t>(static_cast<std::size_t>(sampleRate * hopSec), 1);
    if (audio.size() <= hop) return {};
    return platform::numerics::frameEnergies(audio, hop, hop, audio.size() / hop,
                                             platform::numerics::EnergyMeasure::rootMeanSquare);
}

std::vector<float> ParaformerManager::smooth(const std::vector<float>& values, int window) {
    // A window covering the whole series or more returns it unchanged.
    if (window <= 1 || static_cast<std::size_t>(window) >= values.size()) return values;
    // An even window acts like the next odd one: window 4 gives half 2, which averages five
    // values.
    const auto half = static_cast<std::ptrdiff_t>(window / 2);
    const auto count = static_cast<std::ptrdiff_t>(values.size());
    std::vector<float> smoothed(values.size());
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        const auto from = std::max<std::ptrdiff_t>(i - half, 0), to = std::min(i + half, count - 1);
        float sum = 0;
        for (auto j = from; j <= to; ++j) sum += values[static_cast<std::size_t>(j)];
        smoothed[static_cast<std::size_t>(i)] = sum / static_cast<float>(to - from + 1);
    }
    return smoothed;
}

float ParaformerManager::percentile(const std::vector<float>& values, double q) {
    if (values.empty()) return 0;
    std::vector<float> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // The position is truncated. With 5 values and q 0.1 the position is 0.4, which gives the
    // smallest value.
    const double position = q * static_cast<double>(sorted.size() - 1);
    const auto index = std::clamp<std::int64_t>(static_cast<std::int64_t>(position), 0, static_cast<std::int64_t>(sorted.size()) - 1);
    return sorted[static_cast<std::size_t>(index)];
}

std::vector<TimestampedSegment> ParaformerManager::decodeWithTimestamps(const std::vector<Run>& runs,
                                                                        std::span<const float> audio) const {
    // Pieces of every run and the weights of every frame, in order: later runs' fires fall at their own frames.
    std::vector<std::string> pieces;
    // Weights of all runs, in frame order, so fires of later runs fall at their own frames.
    std::vector<float> spread;
    for (const auto& run : runs) {
        for (const auto id : run.ids) {
            if (id <= ParaformerConfig::eosId) continue;
            const auto found = models_.vocabulary.find(id);
            if (found != models_.vocabulary.end() && !found->second.empty()) pieces.push_back(found->second);
        }
        // Weights are repeated rather than divided, so each frame adds three times its weight to
        // the running sum.
        for (const float alpha : run.alphas) spread.insert(spread.end(), subSteps, alpha);
    }
    const std::size_t pieceCount = pieces.size();
    if (pieceCount == 0) return {};
    // The tail weight lets a trailing partial sum fire, giving the closing fire after the last
    // piece.
    spread.push_back(tailWeight);
    auto fires = cifWoHiddenFireIndices(spread, fireThreshold);
    // One fire per piece plus a closing one is expected. Otherwise the weights are scaled to total
    // pieceCount + 1; a total of 9 for 4 pieces is scaled by 5/9.
    if (fires.size() != pieceCount + 1) {
        float sum = 0;
        for (const float value : spread) sum += value;
        const float scale = static_cast<float>(pieceCount + 1) / std::max(sum, 1e-6f);
        for (float& value : spread) value *= scale;
        fires = cifWoHiddenFireIndices(spread, fireThreshold);
    }
    // Fewer than two fires leave no interval to time any piece.
    if (fires.size() < 2) return {};
    std::vector<double> fireTimes;
    for (const auto index : fires) fireTimes.push_back(static_cast<double>(index) * subStepSeconds);

    const auto energy = smooth(energyEnvelope(audio, ParaformerConfig::sampleRate, frameSeconds), 3);
    // Sound means energy above 2.5 times the 10th percentile of the smoothed envelope, never below
    // 1e-4. Audio of at most one hop has no envelope and uses 1e-4.
    const float threshold = energy.empty() ? lowestEnergy : std::max(2.5f * percentile(energy, 0.1), lowestEnergy);

    // Only pieces followed by another fire are timed; any pieces past that are left out of the
    // result.
    const std::size_t timed = std::min(fireTimes.size() - 1, pieceCount);
    std::vector<float> gaps;
    for (std::size_t k = 1; k < timed; ++k) gaps.push_back(static_cast<float>(fireTimes[k] - fireTimes[k - 1]));
    // Twice the median gap between fires bounds the last piece's span, or 0.6 s when at most one
    // piece is timed.
    const double longestGap = gaps.empty() ? 0.6 : 2.0 * percentile(gaps, 0.5);
    // Assumes 16 kHz, the same rate the envelope is measured at.
    const double duration = static_cast<double>(audio.size()) / 16000.0;

    std::vector<TimedPiece> timedPieces;
    double previousEnd = 0;
    for (std::size_t i = 0; i < timed; ++i) {
        const double fire = fireTimes[i];
        // The last piece's gap is at least 0.4 s but never reaches past the end of the audio;
        // every other piece uses the distance to the next fire.
        const double gap = i + 1 == timed ? std::min(duration - fire, std::max(longestGap, 0.4)) : fireTimes[i + 1] - fire;
        // The search window reaches one and a half gaps plus 150 ms past the fire, capped at the
        // duration.
        const double windowEnd = std::min(fire + 1.5 * gap + 0.15, duration);
        std::optional<std::pair<std::int64_t, std::int64_t>> best;
        if (!energy.empty() && previousEnd < windowEnd) {
            const auto frames = static_cast<std::int64_t>(energy.size());
            const auto first = std::max<std::int64_t>(static_cast<std::int64_t>(previousEnd / frameSeconds), 0);
            const auto last = std::min(std::max(static_cast<std::int64_t>(windowEnd / frameSeconds), first), frames - 1);
            // The centre is kept doubled, so a run's middle can be compared as start plus end
            // without dividing.
            const auto centre = 2 * static_cast<std::int64_t>(fire / frameSeconds);
            // Frame counts are small, so these differences cannot overflow.
            auto distanceTo = [centre](std::int64_t twiceMiddle) {
                return twiceMiddle > centre ? twiceMiddle - centre : centre - twiceMiddle;
            };
            if (first < frames) {
                std::int64_t runStart = -1;  // none
                // Keeps a finished run of at least 3 frames when its middle is nearer the fire
                // than the best run so far. On a tie the earlier run stays.
                auto close = [&](std::int64_t end) {
                    if (runStart >= 0 && end - runStart + 1 >= shortestRun) {
                        if (!best || distanceTo(runStart + end) < distanceTo(best->first + best->second)) {
                            best.emplace(runStart, end);
                        }
                    }
                    runStart = -1;
                };
                for (auto f = first; f <= last; ++f) {
                    if (energy[static_cast<std::size_t>(f)] > threshold) {
                        if (runStart < 0) runStart = f;
                    } else {
                        // Called on every quiet frame; with no open run it only resets runStart.
                        close(f - 1);
                    }
                }
                // Closes a run still open at the window's last frame.
                close(last);
            }
        }
        // Without a sound run, the piece starts where the previous one ended and lasts its gap, at
        // least 0.1 s, cut at the duration.
        TimedPiece piece{pieces[i], previousEnd, 0};
        if (best) {
            piece.start = static_cast<double>(best->first) * frameSeconds;
            // The run's last frame gives the end, so frames 12 to 20 time the piece from 0.12 s to
            // 0.20 s.
            piece.end = static_cast<double>(best->second) * frameSeconds;
        } else {
            piece.end = std::min(previousEnd + (gap > 0.1 ? gap : 0.1), duration);
        }
        previousEnd = piece.end;
        timedPieces.push_back(piece);
    }

    std::vector<TimestampedSegment> segments;
    for (std::size_t i = 0; i < timedPieces.size(); ++i) {
        std::string text = timedPieces[i].text;
        const double start = timedPieces[i].start;
        double end = timedPieces[i].end;
        // A piece ending in @@ joins the next one: "ab@@" then "cd" become "abcd", spanning the
        // first piece's start to the second's end. On the last piece, the trailing @@ is only
        // removed.
        while (text.ends_with("@@")) {
            text.resize(text.size() - 2);
            if (i + 1 >= timedPieces.size()) continue;
            ++i;
            text += withoutLeadingMarker(timedPieces[i].text);
            end = timedPieces[i].end;
        }
        text = withoutLeadingMarker(text);
        // Pieces that were only the marker disappear here; starts are clamped at 0.
        if (!text.empty()) segments.push_back({std::max(start, 0.0), end, text});
    }
    return segments;
}

}  // namespace dorive
