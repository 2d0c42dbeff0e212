/*
 * Turns decoded token ids into text, a confidence and per-token timings, and trims the tokens at a
 * window seam that repeat the previous window. Text and timings look pieces up in one vocabulary
 * snapshot per call and turn word-boundary marks into spaces. Timings convert encoder frame
 * indices into seconds, moved back by an emission delay that is read from the environment on every
 * call. Deduplication first drops a punctuation token repeated across the seam, then tries an
 * exact suffix-prefix overlap, then a bounded substring search. Both searches match on ids and,
 * where both sides have them, on timestamps within a tolerance.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "Dorive/ASR/Parakeet/TokenDeduplication/SequenceMatcher.hpp"
#include "Dorive/Shared/ASRConstants.hpp"
#include "Dorive/Shared/StringUtils.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <numeric>

namespace dorive {

namespace {

std::string replacingWordMarks(std::string_view text) { return StringUtils::replacingWordBoundaryMarks(text, " "); }

// TDT_EMISSION_DELAY_FRAMES as an optionally signed decimal integer; 1 when unset or anything else. Values
// beyond the 32-bit range are refused too, so frame arithmetic cannot overflow.
std::int64_t emissionDelayFrames() {
    const char* raw = std::getenv("TDT_EMISSION_DELAY_FRAMES");
    if (!raw) return 1;
    std::string_view text(raw);
    // std::from_chars does not accept a leading '+', so it is stripped here; "+3" gives 3, "+-2"
    // is refused and gives 1, and "-2" gives -2, which moves starts later.
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || (plus && text.front() == '-')) return 1;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters make the whole value invalid: "12abc" gives 1, not 12.
    if (error != std::errc() || end != text.data() + text.size()) return 1;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) return 1;
    return value;
}

struct TimedToken {
    int id;
    int timestamp;  // -1 when none is known
};

std::vector<TimedToken> timed(const std::vector<int>& ids, const std::optional<std::vector<int>>& timestamps) {
    std::vector<TimedToken> tokens;
    tokens.reserve(ids.size());
    // Timestamps are used only when they pair one-to-one with the ids; otherwise every token gets
    // -1, and matching falls back to ids alone.
    const bool paired = timestamps && timestamps->size() == ids.size();
    for (std::size_t i = 0; i < ids.size(); ++i) tokens.push_back({ids[i], paired ? (*timestamps)[i] : -1});
    return tokens;
}

}  // namespace

// The same replacement the text uses, but without trimming, so a word-initial piece keeps its
// leading space.
std::string AsrManager::normalizedTimingToken(const std::string& token) { return replacingWordMarks(token); }

std::string AsrManager::convertTokensToText(const std::vector<int>& tokenIds) const {
    if (tokenIds.empty()) return {};
    const auto pieces = vocabulary();
    std::string joined;
    for (const int id : tokenIds) {
        // Unknown ids are skipped; for example "▁hel", "lo", "▁world" join to " hello world",
        // which is then trimmed to "hello world".
        const auto found = pieces->find(id);
        if (found != pieces->end()) joined += found->second;
    }
    return platform::text::trimmedHorizontalWhitespace(replacingWordMarks(joined));
}

float AsrManager::calculateConfidence(int tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences) const {
    if (isEmpty) return ASRConstants::minConfidence;
    // A count mismatch also lands here, as does a non-empty result with zero tokens.
    if (tokenConfidences.empty() || static_cast<int>(tokenConfidences.size()) != tokenCount) {
        logger_.warning("Expected token confidences but got none - this should not happen");
        return 0.5f;
    }
    const float sum = std::accumulate(tokenConfidences.begin(), tokenConfidences.end(), 0.0f);
    const float mean = sum / static_cast<float>(tokenCount);
    // The mean is clamped, so confidences {0.02, 0.04} give 0.03, which is raised to
    // minConfidence.
    return std::max(std::min(mean, ASRConstants::maxConfidence), ASRConstants::minConfidence);
}

std::vector<TokenTiming> AsrManager::createTokenTimings(const std::vector<int>& tokenIds, const std::vector<int>& timestamps,
                                                        const std::vector<float>& confidences,
                                                        const std::vector<int>& tokenDurations) const {
    std::vector<TokenTiming> timings;
    if (tokenIds.empty() || timestamps.size() != tokenIds.size() || confidences.size() != tokenIds.size()) return timings;
    const bool durationsGiven = !tokenDurations.empty();
    struct Record {
        int id;
        int timestamp;
        float confidence;
        int duration;
    };
    // When durations are given but shorter, only that many tokens get timings.
    const std::size_t count = durationsGiven ? std::min(tokenIds.size(), tokenDurations.size()) : tokenIds.size();
    std::vector<Record> records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        records.push_back({tokenIds[i], timestamps[i], confidences[i], durationsGiven ? tokenDurations[i] : 0});
    }
    // A stable sort keeps tokens that share a frame in their emission order.
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.timestamp < b.timestamp; });

    const std::int64_t delay = emissionDelayFrames();
    const double frameSeconds = ASRConstants::secondsPerEncoderFrame;
    const auto startOf = [&](int timestamp) {
        // 64-bit arithmetic, clamped at zero: with delay 1, frame 0 starts at 0 and frame 10
        // starts at 9 frames.
        return static_cast<double>(std::max<std::int64_t>(timestamp - delay, 0)) * frameSeconds;
    };
    const auto pieces = vocabulary();
    timings.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& record = records[i];
        const double start = startOf(record.timestamp);
        double end = 0;
        // The end comes from the token's own duration (at least one frame), else the next token's
        // start (at least one frame on), else one frame; a millisecond floor then keeps it after
        // the start.
        if (durationsGiven && record.duration > 0) {
            end = start + std::max(record.duration * frameSeconds, frameSeconds);
        } else if (i + 1 < records.size()) {
            end = std::max(startOf(records[i + 1].timestamp), start + frameSeconds);
        } else {
            end = start + frameSeconds;
        }
        end = std::max(end, start + 0.001);
        const auto found = pieces->find(record.id);
        // Unlike the text, unknown ids still get a timing, named "token_" plus the id.
        const std::string text = found != pieces->end() ? found->second : "token_" + std::to_string(record.id);
        timings.push_back({normalizedTimingToken(text), record.id, start, end, record.confidence});
    }
    return timings;
}

std::pair<std::vector<int>, int> AsrManager::removeDuplicateTokenSequence(
    const std::vector<int>& previous, const std::vector<int>& current, int maxOverlap,
    const std::optional<std::vector<int>>& previousTimestamps, const std::optional<std::vector<int>>& currentTimestamps,
    int frameTolerance) const {
    std::vector<int> remaining = current;
    std::optional<std::vector<int>> remainingTimestamps = currentTimestamps;
    int offset = 0;
    const auto& punctuation = ASRConstants::punctuationTokens;
    // The same punctuation token on both sides of the seam is dropped first, and its timestamp
    // with it so the two stay aligned; offset counts it in the returned total.
    if (!previous.empty() && !current.empty() && previous.back() == current.front() &&
        std::find(punctuation.begin(), punctuation.end(), current.front()) != punctuation.end()) {
        remaining.erase(remaining.begin());
        if (remainingTimestamps && !remainingTimestamps->empty()) remainingTimestamps->erase(remainingTimestamps->begin());
        offset = 1;
    }
    const auto left = timed(previous, previousTimestamps);
    const auto right = timed(remaining, remainingTimestamps);
    const auto matches = [frameTolerance](const TimedToken& a, const TimedToken& b) {
        if (a.id != b.id) return false;
        // With tolerance 2, timestamps 40 and 42 match but 40 and 43 do not; an unknown timestamp
        // matches on the id alone.
        if (a.timestamp >= 0 && b.timestamp >= 0) return std::abs(a.timestamp - b.timestamp) <= frameTolerance;
        return true;
    };
    const auto dropping = [&](std::size_t count) {
        return std::vector<int>(remaining.begin() + static_cast<std::ptrdiff_t>(std::min(count, remaining.size())),
                                remaining.end());
    };
    // For example, previous [a b c] and current [b c d] overlap by 2, which gives [d] and 2 (3 if
    // punctuation was dropped).
    if (const auto overlap = SequenceMatcher::findSuffixPrefixMatch(left, right, maxOverlap, matches)) {
        logger_.debug("Found exact suffix-prefix overlap of length " + std::to_string(overlap->length));
        return {dropping(static_cast<std::size_t>(overlap->length)), static_cast<int>(overlap->length) + offset};
    }
    const int boundary = config_.tdtConfig.boundarySearchFrames;
    const auto searchLength = static_cast<std::int64_t>(std::min<std::size_t>(previous.size(), 15));
    // The fallback uses at most the last 15 previous tokens as the search length and the
    // configured boundarySearchFrames. A match at rightStartIndex 1 with length 3 removes the
    // first 4 current tokens, everything up to the end of the match.
    if (const auto found = SequenceMatcher::findBoundedSubstringMatch(left, right, searchLength, boundary, matches)) {
        logger_.debug("Found duplicate sequence length=" + std::to_string(found->length) +
                      " at currStart=" + std::to_string(found->rightStartIndex) +
                      " (boundarySearch=" + std::to_string(boundary) + ")");
        const auto removed = static_cast<std::size_t>(found->rightStartIndex + found->length);
        return {dropping(removed), static_cast<int>(removed) + offset};
    }
    // Without a match, only the seam punctuation, if any, is removed.
    return {remaining, offset};
}

}  // namespace dorive
