// Word timings of a window: dynamic time warping of its tokens over the decoder's alignment weights, words
// from the tokenizer's split, punctuation merged into words, and duration limits from the median word.
#include "Dozoduz/Core/Text/SegmentSeeker.hpp"

#include "DadodizUroz/External/Hub/Extensions.hpp"
#include "DadodizUroz/MultiArrayExtensions.hpp"
#include "Dozoduz/Utilities/Logging.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace dozoduz {

namespace {

// Converts the time indices of the warping path into seconds; column 50 becomes 1.0 s.
constexpr float secondsPerFrame = 0.02f;
// End frame used when the warping path is empty; 1500 × 0.02 gives an end of 30 s.
constexpr std::int64_t defaultEndFrame = 1500;
const std::array<std::string, 6> sentenceEndMarks{".", "。", "!", "！", "?", "？"};

bool isSentenceEnd(const std::string& text) {
    return std::find(sentenceEndMarks.begin(), sentenceEndMarks.end(), text) != sentenceEndMarks.end();
}

// Covers ASCII whitespace only; multibyte space characters are neither trimmed nor seen as a
// leading space.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Strips leading and trailing whitespace; input made only of spaces yields an empty string.
std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// This is a substring test. A text counts when it occurs anywhere in set, so "()" matches a set
// containing "()" but not one holding "(" and ")" apart. An empty text never counts.
bool containedIn(const std::string& set, const std::string& text) { return !text.empty() && set.find(text) != std::string::npos; }

// `into` takes `word`'s text and tokens after (or, with before, ahead of) its own.
void join(WordTiming& into, const WordTiming& word, bool before) {
    if (before) {
        into.word = word.word + into.word;
        into.tokens.insert(into.tokens.begin(), word.tokens.begin(), word.tokens.end());
    } else {
        into.word += word.word;
        into.tokens.insert(into.tokens.end(), word.tokens.begin(), word.tokens.end());
    }
}

float roundedTo2(float value) { return dadodizuroz::rounded(value, 2); }

}  // namespace

// Flattens every segment's tokens in order. A token's row in alignmentWeights is its running
// position over all segments, so the second segment's tokens follow the first segment's rows
// directly.
std::optional<std::vector<TranscriptionSegment>> SegmentSeeker::addWordTimestamps(
    const std::vector<TranscriptionSegment>& segments, const platform::ml::MLMultiArray& alignmentWeights,
    const WhisperTokenizer& tokenizer, std::int64_t seek, std::int64_t, const std::string& prependPunctuations,
    const std::string& appendPunctuations, float lastSpeechTimestamp, const DecodingOptions&,
    const TranscriptionTimings& timings) {
    std::vector<std::int64_t> wordTokenIds;
    std::vector<std::int64_t> rows;
    std::vector<float> tokenLogProbs;
    std::int64_t running = 0;
    for (const auto& segment : segments) {
        for (std::size_t i = 0; i < segment.tokens.size(); ++i, ++running) {
            const auto token = segment.tokens[i];
            wordTokenIds.push_back(token);
            rows.push_back(running);
            // A log probability is kept only where the token's own entry is found, so
            // tokenLogProbs can be shorter than wordTokenIds; findAlignment reads it by position.
            if (i < segment.tokenLogProbs.size()) {
                const auto found = segment.tokenLogProbs[i].find(token);
                if (found != segment.tokenLogProbs[i].end()) tokenLogProbs.push_back(found->second);
            }
        }
    }
    const auto& shape = alignmentWeights.shape();
    // Checked before reading the last dimension, which an empty shape does not have.
    if (shape.empty()) throw WhisperError::segmentingFailed("Invalid shape in alignmentWeights");
    // Nothing to align (a window judged silent): the segments stay as they are.
    if (wordTokenIds.empty()) return segments;

    // The last dimension is taken as the frame axis and all the others are flattened into rows;
    // for example, shape [1, 12, 1500] gives 12 rows of 1500.
    const auto columns = shape.back();
    const auto available = columns > 0 ? alignmentWeights.count() / columns : 0;
    // Every token needs a row of its own. A width below 1 is rejected before any copy.
    if (running > available || columns < 1) {
        throw WhisperError::segmentingFailed("Alignment weights of shape " + platform::ml::shapeDescription(shape) +
                                             " have no row for each of " + std::to_string(running) + " tokens");
    }
    // The selection has the source's data type, so the contiguous branch can copy raw bytes.
    auto selected = dadodizuroz::makeMultiArray({static_cast<std::int64_t>(rows.size()), columns}, alignmentWeights.dataType(),
                                                std::nullopt);
    const auto elementBytes = platform::ml::elementSize(alignmentWeights.dataType());
    // In the contiguous case, row r of the selection is a byte copy of row rows[r]. For example, a
    // 2-byte type with 1500 columns copies 3000 bytes per row.
    if (alignmentWeights.isContiguous()) {
        const auto* source = static_cast<const std::uint8_t*>(alignmentWeights.dataPointer());
        auto* target = static_cast<std::uint8_t*>(selected->dataPointer());
        const auto rowBytes = static_cast<std::size_t>(columns) * elementBytes;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            std::memcpy(target + r * rowBytes, source + static_cast<std::size_t>(rows[r]) * rowBytes, rowBytes);
        }
    } else {
        // Strided storage is copied element by element through double conversion, using flat
        // row-major indices.
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (std::int64_t c = 0; c < columns; ++c) {
                (*selected)[static_cast<std::int64_t>(r) * columns + c] = alignmentWeights[rows[r] * columns + c].doubleValue();
            }
        }
    }
    Logging::debug("Alignment weights shape: " + platform::ml::shapeDescription(selected->shape()));

    // The order matters: maxDuration comes from the raw alignment before truncation, and the same
    // median and maxDuration are used again when words are fitted to segments.
    auto alignment = findAlignment(wordTokenIds, *selected, tokenLogProbs, tokenizer, timings);
    const auto [median, maxDuration] = calculateWordDurationConstraints(alignment);
    alignment = truncateLongWordsAtSentenceBoundaries(std::move(alignment), maxDuration);
    if (!alignment.empty()) alignment = mergePunctuations(alignment, prependPunctuations, appendPunctuations);
    return updateSegmentsWithWordTimings(segments, alignment, seek, lastSpeechTimestamp, median, maxDuration, tokenizer);
}

// The matrix is copied as doubles in row-major order. An (n+1)×(m+1) cost table is then filled,
// where each cell adds the negated weight to its chosen predecessor, so the path favours high
// weights. On the border, row 0 traces left (2) and column 0 traces up (1), so a backtrace that
// reaches an edge walks straight to the origin.
SegmentSeeker::Path SegmentSeeker::dynamicTimeWarping(const platform::ml::MLMultiArray& withMatrix) const {
    if (withMatrix.shape().size() != 2) throw WhisperError::segmentingFailed("Invalid alignment matrix shape");
    const auto n = static_cast<std::size_t>(withMatrix.shape()[0]);
    const auto m = static_cast<std::size_t>(withMatrix.shape()[1]);
    std::vector<double> values(n * m);
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = withMatrix[static_cast<std::int64_t>(k)].doubleValue();

    const double infinity = std::numeric_limits<double>::infinity();
    std::vector<std::vector<double>> cost(n + 1, std::vector<double>(m + 1, infinity));
    std::vector<std::vector<std::int64_t>> trace(n + 1, std::vector<std::int64_t>(m + 1, -1));
    // Only the origin is finite on the border, so every path starts there.
    cost[0][0] = 0;
    for (std::size_t j = 1; j <= m; ++j) trace[0][j] = 2;
    for (std::size_t i = 1; i <= n; ++i) trace[i][0] = 1;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const auto [c, t] = minCostAndTrace(cost[i - 1][j - 1], cost[i - 1][j], cost[i][j - 1], values[(i - 1) * m + (j - 1)]);
            cost[i][j] = c;
            trace[i][j] = t;
        }
    }
    return backtrace(trace);
}

// Move 0 (diagonal) or 1 (up) is chosen only when its cost is strictly below both other costs;
// every other case, ties included, returns move 2 (left).
std::pair<double, std::int64_t> SegmentSeeker::minCostAndTrace(double costDiagonal, double costUp, double costLeft,
                                                               double matrixValue) const {
    // All three moves subtract the same cell value, so the choice depends only on the predecessor
    // costs.
    const double c0 = costDiagonal - matrixValue;
    const double c1 = costUp - matrixValue;
    const double c2 = costLeft - matrixValue;
    if (c0 < c1 && c0 < c2) return {c0, 0};
    if (c1 < c0 && c1 < c2) return {c1, 1};
    return {c2, 2};
}

// Walks from the bottom-right cell along the trace codes. Each visited cell is recorded one lower
// on both axes to undo the padding border, so the indices name matrix rows and columns. The origin
// itself is never recorded; for a 1×1 matrix the path is just (0, 0).
SegmentSeeker::Path SegmentSeeker::backtrace(const std::vector<std::vector<std::int64_t>>& fromTraceMatrix) const {
    Path path;
    if (fromTraceMatrix.empty()) return path;
    auto i = static_cast<std::int64_t>(fromTraceMatrix.size()) - 1;
    auto j = static_cast<std::int64_t>(fromTraceMatrix[0].size()) - 1;
    while (i > 0 || j > 0) {
        path.textIndices.push_back(i - 1);
        path.timeIndices.push_back(j - 1);
        switch (fromTraceMatrix[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]) {
            case 0: --i, --j; break;
            case 1: --i; break;
            case 2: --j; break;
            default: i = 0, j = 0; break;  // an unset cell: nowhere left to go
        }
    }
    // The path was gathered end first and is reversed so it runs from the first token and frame.
    std::reverse(path.textIndices.begin(), path.textIndices.end());
    std::reverse(path.timeIndices.begin(), path.timeIndices.end());
    return path;
}

// A token's boundaries are the frames where the path's text index changes. Token t starts at the
// previous change (0 s for the first token) and ends at its own change (the last path frame for
// the final token). A word spans from its first token's start to its last token's end.
std::vector<WordTiming> SegmentSeeker::findAlignment(const std::vector<std::int64_t>& wordTokenIds,
                                                     const platform::ml::MLMultiArray& alignmentWeights,
                                                     const std::vector<float>& tokenLogProbs,
                                                     const WhisperTokenizer& tokenizer, const TranscriptionTimings&) const {
    const auto path = dynamicTimeWarping(alignmentWeights);
    const auto split = tokenizer.splitToWordTokens(wordTokenIds);
    // Fewer than two words give an empty alignment; later steps then attach no words to any
    // segment.
    if (split.wordTokens.size() < 2) return {};

    std::vector<float> jumpTimes;
    for (std::size_t p = 1; p < path.textIndices.size(); ++p) {
        // For example, text indices 0,0,1,1,2 at frames 0 to 4 change at frames 2 and 4, giving
        // jumps at 0.04 s and 0.08 s.
        if (path.textIndices[p] != path.textIndices[p - 1]) jumpTimes.push_back(static_cast<float>(path.timeIndices[p]) * secondsPerFrame);
    }
    std::vector<float> startTimes{0.0f};
    startTimes.insert(startTimes.end(), jumpTimes.begin(), jumpTimes.end());
    // Continuing that example, startTimes is [0, 0.04, 0.08] and endTimes is [0.04, 0.08, 0.08].
    std::vector<float> endTimes = jumpTimes;
    const auto lastTime = path.timeIndices.empty() ? defaultEndFrame : path.timeIndices.back();
    endTimes.push_back(static_cast<float>(lastTime) * secondsPerFrame);

    // Index guards: the split may drop tokens, never add them, so these only bite on malformed input.
    const auto at = [](const std::vector<float>& list, std::size_t index) { return list[std::min(index, list.size() - 1)]; };
    std::vector<WordTiming> words;
    std::size_t h = 0;
    // h is the flat index of the word's first token; words consume tokens in split order.
    for (std::size_t w = 0; w < split.wordTokens.size(); ++w) {
        const auto n = split.wordTokens[w].size();
        WordTiming word;
        word.word = split.words[w];
        word.tokens = split.wordTokens[w];
        word.start = at(startTimes, h);
        // A word with no tokens ends where the next token starts.
        word.end = at(endTimes, n == 0 ? h : h + n - 1);
        float sum = 0;
        std::size_t counted = 0;
        // The probability is the exponent of the mean log probability over the word's tokens; for
        // example, -0.2 and -0.4 give exp(-0.3) ≈ 0.74.
        for (std::size_t k = h; k < h + n && k < tokenLogProbs.size(); ++k, ++counted) sum += tokenLogProbs[k];
        word.probability = std::exp(sum / static_cast<float>(counted));
        words.push_back(std::move(word));
        h += n;
    }
    return words;
}

// Only positive durations count. With an even count, the upper middle is taken: [0.2, 0.4, 0.6,
// 0.8] gives 0.6. The median is capped at 0.7 and the maximum is double that, so 0.9 gives (0.7,
// 1.4). No durations give (0, 0).
std::pair<float, float> SegmentSeeker::calculateWordDurationConstraints(const std::vector<WordTiming>& alignment) const {
    std::vector<float> durations;
    for (const auto& word : alignment) {
        const float duration = word.end - word.start;
        if (duration > 0) durations.push_back(duration);
    }
    float median = 0;
    if (!durations.empty()) {
        std::sort(durations.begin(), durations.end());
        median = durations[durations.size() / 2];
    }
    const float constrained = std::min(median, 0.7f);
    return {constrained, 2 * constrained};
}

std::vector<WordTiming> SegmentSeeker::truncateLongWordsAtSentenceBoundaries(std::vector<WordTiming> alignment,
                                                                             float maxDuration) const {
    // Starts at 1, so the first word is never cut here; the segment-fitting step treats first
    // words separately.
    for (std::size_t i = 1; i < alignment.size(); ++i) {
        auto& word = alignment[i];
        if (word.end - word.start <= maxDuration) continue;
        // A long word that is itself a sentence mark keeps its start and is cut at start +
        // maxDuration. A long word right after a mark keeps its end and starts later.
        if (isSentenceEnd(word.word)) {
            word.end = word.start + maxDuration;
        } else if (isSentenceEnd(alignment[i - 1].word)) {
            word.start = word.end - maxDuration;
        }
    }
    return alignment;
}

std::vector<WordTiming> SegmentSeeker::mergePunctuations(const std::vector<WordTiming>& alignment,
                                                         const std::string& prepended, const std::string& appended) const {
    if (alignment.empty()) return {};
    // Opening marks with a leading space join the word after them; a run of them joins the same word.
    std::vector<WordTiming> opened;
    // A leading opening mark is not kept on its own; it is folded into the second word below.
    const bool firstLeftOut = containedIn(prepended, trimmed(alignment[0].word));
    if (!firstLeftOut) opened.push_back(alignment[0]);
    for (std::size_t i = 1; i < alignment.size(); ++i) {
        const auto& previous = alignment[i - 1];
        // Absorption looks at the previous raw entry, not at what opened holds.
        const bool absorbs = !previous.word.empty() && isSpace(previous.word[0]) && containedIn(prepended, trimmed(previous.word));
        if (!absorbs) {
            opened.push_back(alignment[i]);
        } else if (i == 1 && firstLeftOut) {
            WordTiming merged = alignment[i];
            join(merged, previous, true);
            opened.push_back(std::move(merged));
        } else {
            // The entry holding the mark (and any marks before it) takes the word's text, tokens and timing.
            WordTiming merged = alignment[i];
            // The mark's entry is already in opened, so it is replaced by the word with the mark's
            // text and tokens in front, keeping the word's timing. For example, " (" then "yes"
            // becomes " (yes" with yes's times.
            join(merged, opened.back(), true);
            opened.back() = std::move(merged);
        }
    }
    if (opened.empty()) return {};

    // Closing marks join the word before them unless it ends with a space; a run joins the same word.
    std::vector<WordTiming> closed{opened[0]};
    for (std::size_t i = 1; i < opened.size(); ++i) {
        const auto& previous = opened[i - 1];
        // The check is the previous opened entry's last character, while the mark joins
        // closed.back(). join leaves timing alone, so "hello" then "." gives "hello." with hello's
        // times.
        const bool absorbed = (previous.word.empty() || previous.word.back() != ' ') && containedIn(appended, trimmed(opened[i].word));
        if (absorbed) {
            join(closed.back(), opened[i], false);
        } else {
            closed.push_back(opened[i]);
        }
    }

    std::vector<WordTiming> kept;
    for (auto& word : closed) {
        // Drops empty words and any entry that is itself found in either mark set, such as a
        // closing mark at the very start with nothing before it.
        if (!word.word.empty() && !containedIn(prepended, word.word) && !containedIn(appended, word.word)) kept.push_back(std::move(word));
    }
    return kept;
}

// One cursor walks the merged words across all segments. Each segment takes words until their
// non-special tokens reach its own non-special token count, so a word's surplus tokens are not
// carried to the next segment. Times are shifted by the window offset and rounded, then the
// segment and word bounds are adjusted against each other.
std::vector<TranscriptionSegment> SegmentSeeker::updateSegmentsWithWordTimings(
    std::vector<TranscriptionSegment> segments, const std::vector<WordTiming>& mergedAlignment, std::int64_t seek,
    float lastSpeechTimestamp, float median, float maxDuration, const WhisperTokenizer& tokenizer) const {
    const auto specialBegin = tokenizer.specialTokens().specialTokenBegin;
    // seek is counted at 16000 per second; for example, 480000 gives a 30 s offset.
    const float offset = static_cast<float>(seek) / 16000.0f;
    std::size_t position = 0;
    std::optional<float> previousSegmentEnd;
    for (auto& segment : segments) {
        const auto textTokenCount = static_cast<std::size_t>(
            std::count_if(segment.tokens.begin(), segment.tokens.end(), [&](std::int64_t t) { return t < specialBegin; }));
        std::vector<WordTiming> words;
        std::size_t savedTokens = 0;
        while (savedTokens < textTokenCount && position < mergedAlignment.size()) {
            const auto& timing = mergedAlignment[position++];
            std::vector<std::int64_t> timingTokens;
            std::copy_if(timing.tokens.begin(), timing.tokens.end(), std::back_inserter(timingTokens),
                         [&](std::int64_t t) { return t < specialBegin; });
            // A word made only of special tokens still advances the cursor but adds nothing.
            if (timingTokens.empty()) continue;
            WordTiming word;
            // The text is decoded again only when special tokens were stripped; otherwise the
            // merged text, punctuation included, is kept.
            word.word = timingTokens.size() != timing.tokens.size() ? tokenizer.decode(timingTokens) : timing.word;
            word.tokens = timingTokens;
            word.start = roundedTo2(offset + timing.start);
            word.end = roundedTo2(offset + timing.end);
            word.probability = roundedTo2(timing.probability);
            const std::optional<float> previousEnd = !words.empty() ? std::optional<float>(words.back().end) : previousSegmentEnd;
            // A word shorter than a quarter median after a gap starts earlier by up to half a
            // median, but never before the previous end. For example, with median 0.4 and previous
            // end 4.70, a word at 5.00–5.05 moves by min(0.2, 0.30) = 0.2 to start at 4.80.
            if (word.end - word.start < 0.25f * median && previousEnd && *previousEnd < word.start) {
                word.start = roundedTo2(word.start - std::min(0.5f * median, word.start - *previousEnd));
            }
            savedTokens += timingTokens.size();
            words.push_back(std::move(word));
        }

        if (!words.empty()) {
            auto& first = words.front();
            WordTiming* second = words.size() > 1 ? &words[1] : nullptr;
            // This applies when the first word ends more than four medians after the last speech
            // and either it is too long or it and the second word together span more than twice
            // maxDuration.
            if (first.end - lastSpeechTimestamp > 4 * median &&
                (first.end - first.start > maxDuration || (second && second->end - first.start > 2 * maxDuration))) {
                if (second && second->end - second->start > maxDuration) {
                    // The boundary keeps the second word within maxDuration but never before its
                    // midpoint; for example, second word 3.0–5.0 with max 0.8 gives max(2.5, 4.2)
                    // = 4.2.
                    const float boundary = std::max(second->end * 0.5f, second->end - maxDuration);
                    first.end = boundary;
                    second->start = boundary;
                }
                // The start is never earlier than the last speech, nor more than maxDuration
                // before the word's end.
                first.start = std::max(lastSpeechTimestamp, first.end - maxDuration);
            }
            // If the word starts more than 0.5 s before a segment start that lies inside it, the
            // word moves up to at most the segment start, and not below 0. Otherwise the segment
            // adopts the word's start.
            if (segment.start < first.end && first.start < segment.start - 0.5f) {
                first.start = std::max(0.0f, std::min(segment.start, first.end - median));
            } else {
                segment.start = first.start;
            }
            auto& last = words.back();
            // This mirrors the start rule at the segment end: a word running more than 0.5 s past
            // it is cut back to at least start + median.
            if (last.start < segment.end && segment.end + 0.5f < last.end) {
                last.end = std::max(segment.end, last.start + median);
            } else {
                segment.end = last.end;
            }
            // Only segments with words move lastSpeechTimestamp, while previousSegmentEnd follows
            // every segment.
            lastSpeechTimestamp = segment.end;
        }
        segment.words = std::move(words);
        previousSegmentEnd = segment.end;
    }
    return segments;
}

}  // namespace dozoduz
