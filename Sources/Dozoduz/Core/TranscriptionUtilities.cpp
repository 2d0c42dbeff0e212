/*
 * Combines the results of separately transcribed pieces of audio into one, shifts segments and
 * their words in time, and compares word lists. mergeTranscriptionResults builds the text,
 * concatenates the segments and folds each result's timings through mergeTimings, which uses the
 * local sum and extreme helpers. Both updateSegmentTimings overloads end in shiftedSegment, so
 * seek, segment times and word times always move together. findLongestDifferentSuffix is built on
 * findLongestCommonPrefix, so both use sameWord's notion of equal words.
 */
#include "Dozoduz/Core/TranscriptionUtilities.hpp"

#include "Dozoduz/Core/Models/Constants.hpp"
#include "Dozoduz/Core/Models/Extensions.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/System/CheckedArithmetic.hpp"
#include "Platform/Text/Format.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dozoduz::TranscriptionUtilities {

namespace {

// Smallest / largest over the values; 0 when there are none.
template <typename Pick>
double extreme(const std::vector<TranscriptionTimings>& all, double TranscriptionTimings::*field, Pick pick) {
    // Seeding with the first entry rather than 0 keeps a minimum from being pulled down to 0 by
    // the seed; an empty list has no entry to seed from.
    if (all.empty()) return 0;
    double value = all.front().*field;
    for (const auto& t : all) value = pick(value, t.*field);
    return value;
}

double sum(const std::vector<TranscriptionTimings>& all, double TranscriptionTimings::*field) {
    double total = 0;
    for (const auto& t : all) total += t.*field;
    return total;
}

// Canonically equivalent spellings compare equal.
bool sameWord(const std::string& a, const std::string& b) {
    using platform::text::NormalizationForm;
    // Each side goes through the package's normalized and then into Unicode NFC, so a precomposed
    // letter and the same letter with a combining mark compare equal.
    return platform::text::normalized(normalized(a), NormalizationForm::NFC) ==
           platform::text::normalized(normalized(b), NormalizationForm::NFC);
}

// Seek moves by a sample count while start, end and each word's times move by seconds; the caller
// supplies both amounts already matched.
TranscriptionSegment shiftedSegment(TranscriptionSegment segment, std::int64_t samples, float seconds) {
    segment.seek = platform::checkedAdd(segment.seek, samples);
    segment.start += seconds;
    segment.end += seconds;
    if (segment.words) {
        for (auto& word : *segment.words) {
            word.start += seconds;
            word.end += seconds;
        }
    }
    return segment;
}

}  // namespace

TranscriptionTimings mergeTimings(const std::vector<TranscriptionTimings>& all) {
    using T = TranscriptionTimings;
    const auto smallest = [](double a, double b) { return std::min(a, b); };
    const auto largest = [](double a, double b) { return std::max(a, b); };
    TranscriptionTimings merged;
    // Every listed field starts as the sum over all inputs; the lines below then overwrite start
    // times with minimums, load times with maximums and specialisation times with 0.
    for (const auto& field : T::fields()) merged.*field.member = sum(all, field.member);
    merged.pipelineStart = extreme(all, &T::pipelineStart, smallest);
    merged.firstTokenTime = extreme(all, &T::firstTokenTime, smallest);
    for (auto member : {&T::modelLoading, &T::prewarmLoadTime, &T::encoderLoadTime, &T::decoderLoadTime, &T::tokenizerLoadTime}) {
        merged.*member = extreme(all, member, largest);
    }
    merged.encoderSpecializationTime = 0;
    merged.decoderSpecializationTime = 0;
    double latestEnd = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const double end = all[i].pipelineStart + all[i].fullPipeline;
        latestEnd = i == 0 ? end : std::max(latestEnd, end);
    }
    // The total of the inputs' pipeline times is capped by the span from the earliest start to the
    // latest start plus duration, so overlapping runs are not counted twice: starts 10 and 12 with
    // 5 each sum to 10, but the span 17 − 10 = 7 is used.
    merged.fullPipeline = all.empty() ? 0 : std::min(sum(all, &T::fullPipeline), latestEnd - merged.pipelineStart);
    return merged;
}

std::shared_ptr<TranscriptionResult> mergeTranscriptionResults(const std::vector<std::shared_ptr<TranscriptionResult>>& results,
                                                               const std::optional<std::vector<WordTiming>>& confirmedWords) {
    std::string text;
    if (confirmedWords) {
        for (const auto& word : *confirmedWords) text += word.word;
    } else {
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (i) text += " ";
            if (results[i]) text += results[i]->text();
        }
    }
    std::vector<TranscriptionSegment> segments;
    std::vector<TranscriptionTimings> timings;
    std::optional<std::string> language;
    std::int64_t r = 0;
    for (const auto& result : results) {
        if (!result) continue;
        std::int64_t s = 0;
        for (auto segment : result->segments()) {
            segment.id = r + s++;
            segments.push_back(std::move(segment));
        }
        timings.push_back(result->timings());
        // The first present result decides the language; later results are not consulted even when
        // they differ.
        if (!language) language = result->language();
        ++r;
    }
    return std::make_shared<TranscriptionResult>(text, std::move(segments), language.value_or(Constants::defaultLanguageCode),
                                                 mergeTimings(timings), std::nullopt);
}

std::vector<std::string> formatSegments(const std::vector<TranscriptionSegment>& segments, bool withTimestamps) {
    std::vector<std::string> lines;
    for (const auto& segment : segments) {
        // The times are widened to double for %.2f, which rounds to two decimals: a start of 3.456
        // prints as 3.46.
        lines.push_back(withTimestamps ? "[" + platform::format("%.2f", static_cast<double>(segment.start)) + " --> " +
                                             platform::format("%.2f", static_cast<double>(segment.end)) + "] " + segment.text
                                       : segment.text);
    }
    return lines;
}

TranscriptionSegment updateSegmentTimings(TranscriptionSegment segment, float seekTime) {
    const float samples = seekTime * 16000.0f;
    // This keeps the cast to int64 defined: NaN, infinities and products near or beyond the int64
    // limit are rejected first. For example 1.5 s gives 24000 samples.
    if (!std::isfinite(samples) || std::fabs(samples) >= 9.2e18f) {
        throw WhisperError::segmentingFailed("The time offset is not a usable position");
    }
    return shiftedSegment(std::move(segment), static_cast<std::int64_t>(samples), seekTime);
}

TranscriptionSegment updateSegmentTimings(TranscriptionSegment segment, std::int64_t seekOffsetIndex) {
    // 8000 samples shift the times by 0.5 s.
    return shiftedSegment(std::move(segment), seekOffsetIndex, static_cast<float>(seekOffsetIndex) / 16000.0f);
}

std::vector<WordTiming> findLongestCommonPrefix(const std::vector<WordTiming>& first, const std::vector<WordTiming>& second) {
    std::vector<WordTiming> prefix;
    for (std::size_t i = 0; i < std::min(first.size(), second.size()); ++i) {
        if (!sameWord(first[i].word, second[i].word)) break;
        // Entries are taken from second, so the prefix carries second's timings.
        prefix.push_back(second[i]);
    }
    return prefix;
}

std::vector<WordTiming> findLongestDifferentSuffix(const std::vector<WordTiming>& first, const std::vector<WordTiming>& second) {
    const auto common = findLongestCommonPrefix(first, second).size();
    // For first [a, b, c] and second [a, b, d, e] the prefix has 2 entries and the result is [d,
    // e]; identical lists give an empty result.
    return {second.begin() + static_cast<std::ptrdiff_t>(common), second.end()};
}

}  // namespace dozoduz::TranscriptionUtilities
