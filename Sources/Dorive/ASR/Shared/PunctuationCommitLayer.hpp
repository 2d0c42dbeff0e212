#pragma once

#include "Platform/Concurrency/Clock.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace dorive {

// Why ghost text became committed.
struct CommitReason {
    enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };

    Kind kind = Kind::manualCommit;
    std::string mark;  // the user-perceived character that committed, for punctuation

    static CommitReason punctuation(std::string mark) { return {Kind::punctuation, std::move(mark)}; }
    static CommitReason debounceTimeout() { return {Kind::debounceTimeout, {}}; }
    static CommitReason manualCommit() { return {Kind::manualCommit, {}}; }
    static CommitReason endOfUtterance() { return {Kind::endOfUtterance, {}}; }

    bool operator==(const CommitReason&) const = default;
};

// One change of a live transcript: what is committed, the provisional tail, and both together for display.
struct CommitLayerUpdate {
    std::string committedText;
    std::string ghostText;
    std::string totalText;  // committedText followed directly by ghostText
    std::optional<CommitReason> lastCommitReason;  // none when nothing was committed
    platform::Clock::Date timestamp{};

    CommitLayerUpdate(std::string committedText, std::string ghostText, std::string totalText,
                      std::optional<CommitReason> lastCommitReason, platform::Clock::Date timestamp)
        : committedText(std::move(committedText)),
          ghostText(std::move(ghostText)),
          totalText(std::move(totalText)),
          lastCommitReason(std::move(lastCommitReason)),
          timestamp(timestamp) {}

    bool operator==(const CommitLayerUpdate&) const = default;
};

// Decides when a streaming recogniser's partial text stops changing: at once when a sentence mark shows up in
// it, after a quiet interval without new text, at an end of utterance, or on demand. Each update goes back as the
// return value and, first, to the callback. An actor: one lock per operation, released before the callback runs.
// The quiet-interval timer runs on the clock and holds the layer only weakly.
class PunctuationCommitLayer : public std::enable_shared_from_this<PunctuationCommitLayer> {
public:
    using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

    // Marks are user-perceived characters. Throws platform::InvalidValueError for a timeout that is negative or not
    // finite.
    static std::shared_ptr<PunctuationCommitLayer> make(double debounceTimeout, std::set<std::string> punctuationMarks,
                                                        bool commitOnTimeout,
                                                        std::shared_ptr<platform::Clock> clock = platform::Clock::system());
    ~PunctuationCommitLayer();
    PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
    PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

    // The recogniser's current uncommitted hypothesis.
    CommitLayerUpdate processPartialText(const std::string& text);
    CommitLayerUpdate processEOU();
    CommitLayerUpdate manualCommit();
    void reset();
    void setUpdateCallback(UpdateCallback callback);

    std::string committedText() const;
    std::string ghostText() const;
    platform::Clock::Date lastUpdateTime() const;

private:
    using Lock = std::unique_lock<std::mutex>;

    PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout,
                           std::shared_ptr<platform::Clock> clock);

    void invalidateTimer();
    void startTimer();
    void timerFired(std::uint64_t generation);
    CommitLayerUpdate commitGhost(CommitReason reason);
    CommitLayerUpdate commitOnRequest(CommitReason reason);
    CommitLayerUpdate currentUpdate(std::optional<CommitReason> reason) const;
    CommitLayerUpdate report(Lock& lock, CommitLayerUpdate update);

    const double debounceTimeout_;
    const std::set<std::string> punctuationMarks_;
    const bool commitOnTimeout_;
    const std::shared_ptr<platform::Clock> clock_;

    mutable std::mutex mutex_;
    std::string committedText_;
    std::string ghostText_;
    platform::Clock::Date lastUpdateTime_;
    std::shared_ptr<platform::Clock::Timer> debounceTask_;
    std::uint64_t debounceGeneration_ = 0;
    std::shared_ptr<const UpdateCallback> updateCallback_;
};

}  // namespace dorive
