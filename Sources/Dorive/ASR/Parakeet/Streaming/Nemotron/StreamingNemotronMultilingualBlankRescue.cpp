// Blank-span rescue: loud stretches of the stream that came out without a word are decoded a second time from
// a fresh stream state, and words found then are spliced into the transcript at their time. The live stream
// state is set aside for the second pass and put back after it.

#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "Dorive/Shared/ASRConstants.hpp"
#include "Dorive/Shared/EnvironmentValue.hpp"
#include "Platform/Text/Unicode.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace dorive {

namespace {

// Splits the live stream into 1280-sample windows and treats each window as one encoder frame when
// converting to seconds. processTrackedChunk decodes each chunk, then passes it to
// updateRescueSpans, which opens a span at the first window at or above the RMS threshold and
// closes it after two quiet windows in a row. closeSpanAndMaybeRescue drops a span with too little
// speech or with an alphanumeric token already near it, and otherwise passes its audio to
// rescueDecode. rescueDecode decodes the span from reset state and moves any new tokens to their
// place by start time.
constexpr std::size_t window = 1280;
// Three windows (3840 samples) of quiet audio are kept while no span is open, so a new span starts
// slightly before its first loud window.
constexpr std::size_t preRollSamples = 3 * window;
// At the 16 kHz rate used below this is 15 s; once a span's audio grows past it, the audio is
// dropped and the span is never rescued.
constexpr std::size_t spanAudioCap = 240'000;
constexpr std::int64_t closingSilence = 2;
// A span with fewer loud windows than this is closed without a rescue.
constexpr std::int64_t speechNeeded = 2;

// Root mean square of exactly one window; the caller must have 1280 readable samples at the
// pointer.
float windowLevel(const float* samples) {
    double sum = 0;
    for (std::size_t i = 0; i < window; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return static_cast<float>(std::sqrt(sum / window));
}

}  // namespace

// Unset, or "0", "false" or "no" in any case, leaves the rescue on; any other value turns it off.
bool StreamingNemotronMultilingualAsrManager::parseBlankRescueEnabled(const std::optional<std::string>& value) {
    if (!value) return true;
    std::string lower(*value);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "0" || lower == "false" || lower == "no";
}

float StreamingNemotronMultilingualAsrManager::parseRescueRmsThreshold(const std::optional<std::string>& value) {
    // A missing value, or one starting with whitespace or NUL, gives the default 0.0025.
    if (!value || value->empty() || std::isspace(static_cast<unsigned char>(value->front())) || value->front() == '\0') {
        return 0.0025f;
    }
    char* end = nullptr;
    const float parsed = std::strtof(value->c_str(), &end);
    // The whole string must be consumed by strtof, so "0.01x" falls back to the default; a zero,
    // negative or NaN result turns tracking off in rescueTracking.
    return end == value->c_str() + value->size() ? parsed : 0.0025f;
}

bool StreamingNemotronMultilingualAsrManager::blankRescueEnabled() {
    // The static local reads the environment once, on first call; later changes to the variable
    // have no effect.
    static const bool value = parseBlankRescueEnabled(environmentValue("DORIVE_DISABLE_BLANK_RESCUE"));
    return value;
}

float StreamingNemotronMultilingualAsrManager::rescueRmsThreshold() {
    static const float value = parseRescueRmsThreshold(environmentValue("DORIVE_RESCUE_RMS_THRESHOLD"));
    return value;
}

// Tokens made only of punctuation, spaces or symbols do not count as words here.
bool StreamingNemotronMultilingualAsrManager::containsLexicalContent(const std::string& text) {
    for (const char32_t point : platform::text::codePoints(text)) {
        if (platform::text::isAlphanumeric(point)) return true;
    }
    return false;
}

bool StreamingNemotronMultilingualAsrManager::rescueTracking() const {
    // False during a rescue pass, so no spans are measured while the rescue is decoding.
    return blankRescueEnabled() && rescueRmsThreshold() > 0 && !inBlankRescue_;
}

void StreamingNemotronMultilingualAsrManager::processTrackedChunk(std::span<const float> samples,
                                                                  std::optional<std::vector<float>> nextChunkSamples,
                                                                  const std::function<void()>& consumed) {
    // Both the tracking flag and the start frame are taken before processChunk; if processChunk
    // throws, consumed is not called and the cursor does not move.
    const bool tracking = rescueTracking();
    const std::int64_t startFrame = rescueFrameCursor_;
    processChunk(samples, std::move(nextChunkSamples));
    consumed();
    if (!tracking) return;
    // Only whole windows advance the cursor: a 5000-sample chunk counts as 3 windows, and its last
    // 1160 samples are never measured.
    rescueFrameCursor_ += static_cast<std::int64_t>(samples.size() / window);
    updateRescueSpans(samples, startFrame);
}

void StreamingNemotronMultilingualAsrManager::resetRescueState() {
    rescueFrameCursor_ = 0;
    rescueSpanOpen_ = false;
    // The counters reset here as well, so detected and rescued counts run per stream.
    rescueSpanStartFrame_ = rescueSpanLastSpeechFrame_ = rescueSpanSpeechWindows_ = rescueSpanPreRollFrames_ = 0;
    rescueSilentWindowRun_ = 0;
    rescueSpanAudio_.clear();
    rescueSpanOverflowed_ = false;
    rescuePreRollTail_.clear();
    inBlankRescue_ = false;
    detectedBlankSpanCount_ = 0;
    blankRescueCount_ = 0;
}

void StreamingNemotronMultilingualAsrManager::updateRescueSpans(std::span<const float> chunk, std::int64_t chunkStartFrame) {
    const std::size_t windows = chunk.size() / window;
    const float threshold = rescueRmsThreshold();
    for (std::size_t w = 0; w < windows; ++w) {
        const float* samples = chunk.data() + w * window;
        const std::int64_t frame = chunkStartFrame + static_cast<std::int64_t>(w);
        // Written as "not below" so a level equal to the threshold, or a NaN level, counts as
        // loud.
        const bool loud = !(windowLevel(samples) < threshold);
        if (rescueSpanOpen_) {
            if (loud) {
                rescueSilentWindowRun_ = 0;
                rescueSpanLastSpeechFrame_ = frame;
                ++rescueSpanSpeechWindows_;
            } else {
                ++rescueSilentWindowRun_;
            }
        } else if (loud) {
            rescueSpanOpen_ = true;
            rescueSpanStartFrame_ = rescueSpanLastSpeechFrame_ = frame;
            rescueSpanSpeechWindows_ = 1;
            rescueSilentWindowRun_ = 0;
            // The new span is seeded with the quiet tail; its length in windows is recorded so the
            // rescue can start that many frames before the first loud one.
            rescueSpanAudio_ = rescuePreRollTail_;
            rescueSpanPreRollFrames_ = static_cast<std::int64_t>(rescueSpanAudio_.size() / window);
            rescueSpanOverflowed_ = false;
        }
        if (rescueSpanOpen_) {
            if (!rescueSpanOverflowed_) {
                rescueSpanAudio_.insert(rescueSpanAudio_.end(), samples, samples + window);
                // With 3 pre-roll windows the limit is crossed on the 185th window of the span, at
                // 188 × 1280 = 240640 samples; the flag then stays set until the span closes.
                if (rescueSpanAudio_.size() > spanAudioCap) {
                    rescueSpanOverflowed_ = true;
                    rescueSpanAudio_.clear();
                }
            }
        } else {
            rescuePreRollTail_.insert(rescuePreRollTail_.end(), samples, samples + window);
            if (rescuePreRollTail_.size() > preRollSamples) {
                // Keeps only the newest 3840 samples.
                rescuePreRollTail_.erase(rescuePreRollTail_.begin(),
                                         rescuePreRollTail_.end() - static_cast<std::ptrdiff_t>(preRollSamples));
            }
        }
        // The two quiet windows that close the span have already been appended, so the rescue
        // audio runs past the last speech.
        if (rescueSpanOpen_ && rescueSilentWindowRun_ >= closingSilence) closeSpanAndMaybeRescue();
    }
}

void StreamingNemotronMultilingualAsrManager::closeSpanAndMaybeRescue() {
    auto audio = std::move(rescueSpanAudio_);
    const std::int64_t start = rescueSpanStartFrame_, last = rescueSpanLastSpeechFrame_;
    const std::int64_t speech = rescueSpanSpeechWindows_, preRoll = rescueSpanPreRollFrames_;
    const bool overflowed = rescueSpanOverflowed_;
    rescueSpanOpen_ = false;
    rescueSpanAudio_.clear();
    // The pre-roll tail is cleared too, so a span that opens right after this one has no pre-roll.
    rescuePreRollTail_.clear();
    rescueSpanSpeechWindows_ = 0;
    rescueSilentWindowRun_ = 0;
    rescueSpanOverflowed_ = false;
    if (overflowed || speech < speechNeeded) return;
    // Example: start 100 and last 104 check tokens starting from frame 99 to frame 109, one frame
    // before and five after the loud windows.
    const double from = static_cast<double>(start - 1) * ASRConstants::secondsPerEncoderFrame,
                 to = static_cast<double>(last + 5) * ASRConstants::secondsPerEncoderFrame;
    for (const auto& timing : accumulatedTokenTimings_) {
        if (timing.startTime >= from && timing.startTime <= to && containsLexicalContent(timing.token)) return;
    }
    ++detectedBlankSpanCount_;
    // With 3 pre-roll windows the rescue covers frames 97 up to 105, the frame after the last loud
    // window.
    rescueDecode(std::move(audio), start - preRoll, last + 1);
}

void StreamingNemotronMultilingualAsrManager::rescueDecode(std::vector<float> span, std::int64_t spanStartFrame,
                                                           std::int64_t spanEndFrame) {
    const auto m = static_cast<std::size_t>(std::max<std::int64_t>(0, config_.chunkSamples()));
    // Without an encoder, a positive chunk size or a tokenizer the span is dropped and nothing is
    // decoded.
    if (!encoder_ || m < 1 || !tokenizer_) return;
    // Snapshot of all streaming state that the second pass overwrites; restore copies each member
    // back.
    struct Live {
        Array cacheChannel, cacheTime, cacheLen, melCache, h, c, prefetchedEncoded, prefetchedEncoderProj;
        std::shared_ptr<platform::ml::MLState> encoderState;
        std::int32_t lastToken;
        std::int64_t absoluteFrameBase, chunkCount, processedChunks, vadConsecutiveLowChunks;
        PartialTranscriptCallback partialCallback;
        bool needsReset;
    };
    Live live{cacheChannel_,      cacheTime_,         cacheLen_,         melCache_,
              hState_,            cState_,            prefetchedEncoded_, prefetchedEncoderProj_,
              encoderState_,      lastToken_,         absoluteFrameBase_, chunkCount_,
              processedChunks_,   vadConsecutiveLowChunks_, std::move(partialCallback_), needsReset_};
    // The callback is moved out so the rescue pass emits no partial transcripts of its own.
    partialCallback_ = nullptr;
    inBlankRescue_ = true;
    const auto restore = [&] {
        cacheChannel_ = live.cacheChannel;
        cacheTime_ = live.cacheTime;
        cacheLen_ = live.cacheLen;
        melCache_ = live.melCache;
        hState_ = live.h;
        cState_ = live.c;
        prefetchedEncoded_ = live.prefetchedEncoded;
        prefetchedEncoderProj_ = live.prefetchedEncoderProj;
        encoderState_ = live.encoderState;
        lastToken_ = live.lastToken;
        absoluteFrameBase_ = live.absoluteFrameBase;
        chunkCount_ = live.chunkCount;
        processedChunks_ = live.processedChunks;
        vadConsecutiveLowChunks_ = live.vadConsecutiveLowChunks;
        partialCallback_ = live.partialCallback;
        needsReset_ = live.needsReset;
        inBlankRescue_ = false;
    };
    // Measured before padding, so the logged length is the span's real audio.
    const double duration = static_cast<double>(span.size()) / 16000.0;
    const std::size_t idsBefore = accumulatedTokenIds_.size(), timingsBefore = accumulatedTokenTimings_.size();
    try {
        resetStreamLocked();
        applyForcedPrefixLocked();
        // Timings from the pass are then placed at the span's position in the stream, not at zero.
        absoluteFrameBase_ = std::max<std::int64_t>(spanStartFrame, 0);
        // Rounds up to whole chunks and adds one more chunk of zeros: 10000 samples with
        // 4000-sample chunks becomes 16000, decoded as four chunks.
        span.resize((span.size() + m - 1) / m * m + m, 0.0f);
        for (std::size_t offset = 0; offset < span.size(); offset += m) {
            processChunk(std::span<const float>(span.data() + offset, m), std::nullopt);
        }
    } catch (...) {
        // What the failed pass had emitted goes too, so the transcript is as it was before it.
        accumulatedTokenIds_.resize(std::min(idsBefore, accumulatedTokenIds_.size()));
        accumulatedTokenTimings_.resize(std::min(timingsBefore, accumulatedTokenTimings_.size()));
        restore();
        throw;
    }
    std::vector<std::int64_t> ids;
    // Language tags are left out; only ordinary tokens are spliced.
    for (auto i = idsBefore; i < accumulatedTokenIds_.size(); ++i) {
        if (!config_.langTagTokenIds.contains(accumulatedTokenIds_[i])) ids.push_back(accumulatedTokenIds_[i]);
    }
    const double end = static_cast<double>(spanEndFrame) * ASRConstants::secondsPerEncoderFrame;
    std::vector<TokenTiming> timings(accumulatedTokenTimings_.begin() + static_cast<std::ptrdiff_t>(timingsBefore),
                                     accumulatedTokenTimings_.end());
    // A token that starts after the span's end frame is moved to that end and given one frame of
    // length.
    for (auto& timing : timings) {
        if (timing.startTime > end) {
            timing.startTime = end;
            timing.endTime = end + ASRConstants::secondsPerEncoderFrame;
        }
    }
    // The pass's output is removed from the tail of the transcript, to be reinserted at its time
    // or discarded.
    accumulatedTokenIds_.resize(idsBefore);
    accumulatedTokenTimings_.resize(timingsBefore);

    const bool lexical = std::any_of(ids.begin(), ids.end(), [&](std::int64_t id) {
        return containsLexicalContent(tokenizer_->rawToken(id).value_or(""));
    });
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", duration);
    if (lexical) {
        // Without timings the splice point is the span's start time.
        const double anchor = timings.empty() ? static_cast<double>(std::max<std::int64_t>(spanStartFrame, 0)) *
                                                    ASRConstants::secondsPerEncoderFrame
                                              : timings.front().startTime;
        // j counts the leading existing timings that start at or before the anchor; the rescued
        // timings go in at that index.
        std::size_t j = 0;
        while (j < accumulatedTokenTimings_.size() && accumulatedTokenTimings_[j].startTime <= anchor) ++j;
        // After the id that owns timing j - 1 (and any language tags that follow it).
        std::size_t i = accumulatedTokenIds_.size(), counted = 0;
        // Timings pair one-to-one with non-tag ids: with ids [T, a, b, T2, c] and j = 2, c is the
        // third non-tag id, so i = 4 and the new ids land between T2 and c.
        for (std::size_t index = 0; index < accumulatedTokenIds_.size(); ++index) {
            if (config_.langTagTokenIds.contains(accumulatedTokenIds_[index])) continue;
            if (counted == j) {
                i = index;
                break;
            }
            ++counted;
        }
        // If there are no more than j non-tag ids, i stays at the end and the ids are appended.
        accumulatedTokenIds_.insert(accumulatedTokenIds_.begin() + static_cast<std::ptrdiff_t>(i), ids.begin(), ids.end());
        accumulatedTokenTimings_.insert(accumulatedTokenTimings_.begin() + static_cast<std::ptrdiff_t>(j), timings.begin(),
                                        timings.end());
        ++blankRescueCount_;
        logger_.info("Blank-span rescue recovered " + std::to_string(ids.size()) + " token(s) from a " + seconds +
                     "s span at frame " + std::to_string(spanStartFrame));
        // The whole transcript is sent to the saved callback, since the member callback is still
        // cleared until restore.
        if (live.partialCallback) live.partialCallback(tokenizer_->decode(accumulatedTokenIds_).text);
    } else {
        logger_.info(std::string("Blank-span rescue found no lexical content in a ") + seconds + "s span at frame " +
                     std::to_string(spanStartFrame));
    }
    // Restores the snapshot only after the splice, so the live stream resumes with the state it
    // had before the span closed.
    restore();
}

}  // namespace dorive
