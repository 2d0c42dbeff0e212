/*
 * Splits a streaming recogniser's partial hypotheses into committed text and a provisional ghost
 * tail. Every public operation takes the mutex, cancels the pending quiet-interval timer by
 * advancing debounceGeneration_, changes the texts, and then passes the update to report, which
 * releases the lock before calling the callback. processPartialText either commits up to the last
 * punctuation mark or keeps the whole text as ghost and restarts the timer. The timer, end of
 * utterance and manual commit move the ghost into the committed text through commitGhost. A timer
 * firing checks the generation it was started with, so a stale one does nothing.
 */
#include "Dorive/ASR/Shared/PunctuationCommitLayer.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/Text/Unicode.hpp"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace dorive {

namespace {

bool isAllWhitespace(const std::string& character) {
    const auto scalars = platform::text::codePoints(character);
    // A cluster with no code points does not count as white space.
    if (scalars.empty()) return false;
    for (const char32_t scalar : scalars) {
        if (!platform::text::isWhitespace(scalar)) return false;
    }
    return true;
}

bool endsWithWhitespace(const std::string& text) {
    const auto characters = platform::text::graphemeClusters(text);
    // Only the last user-perceived character is checked, so a trailing multi-scalar cluster is
    // judged as one unit.
    return !characters.empty() && isAllWhitespace(characters.back());
}

}  // namespace

std::shared_ptr<PunctuationCommitLayer> PunctuationCommitLayer::make(double debounceTimeout,
                                                                     std::set<std::string> punctuationMarks,
                                                                     bool commitOnTimeout,
                                                                     std::shared_ptr<platform::Clock> clock) {
    // NaN, infinities and negatives such as -0.5 are rejected before any object exists.
    if (!std::isfinite(debounceTimeout) || debounceTimeout < 0) {
        throw platform::InvalidValueError("The debounce timeout must be a finite, non-negative number of seconds");
    }
    // Built with new because the constructor is private, which make_shared cannot reach. A
    // shared_ptr owner is required because startTimer uses weak_from_this.
    return std::shared_ptr<PunctuationCommitLayer>(
        new PunctuationCommitLayer(debounceTimeout, std::move(punctuationMarks), commitOnTimeout, std::move(clock)));
}

PunctuationCommitLayer::PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout, std::shared_ptr<platform::Clock> clock)
    : debounceTimeout_(debounceTimeout),
      punctuationMarks_(std::move(punctuationMarks)),
      commitOnTimeout_(commitOnTimeout),
      clock_(clock ? std::move(clock) : platform::Clock::system()),
      lastUpdateTime_(clock_->date()) {}

PunctuationCommitLayer::~PunctuationCommitLayer() {
    // Stops a pending firing. The closure holds the layer only weakly, so a firing that slips past
    // the cancel finds nothing to lock.
    if (debounceTask_) debounceTask_->cancel();
}

std::string PunctuationCommitLayer::committedText() const {
    std::lock_guard lock(mutex_);
    return committedText_;
}

std::string PunctuationCommitLayer::ghostText() const {
    std::lock_guard lock(mutex_);
    return ghostText_;
}

platform::Clock::Date PunctuationCommitLayer::lastUpdateTime() const {
    std::lock_guard lock(mutex_);
    return lastUpdateTime_;
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
    std::lock_guard lock(mutex_);
    // Kept as a shared pointer to a const function so report can copy it under the lock and call
    // it after unlocking, even if it is replaced meanwhile; an empty function is stored as null.
    updateCallback_ = callback ? std::make_shared<const UpdateCallback>(std::move(callback)) : nullptr;
}

void PunctuationCommitLayer::invalidateTimer() {
    if (debounceTask_) debounceTask_->cancel();
    debounceTask_.reset();
    // Advancing the generation makes any closure already dispatched fail the check in timerFired,
    // even when cancel comes too late.
    ++debounceGeneration_;
}

void PunctuationCommitLayer::startTimer() {
    invalidateTimer();
    const std::uint64_t generation = debounceGeneration_;
    // Whole nanoseconds, truncated.
    const auto delay = std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(debounceTimeout_ * 1e9, 9.0e18)));
    // commitOnTimeout_ is copied into the closure. When it is false the timer is still scheduled,
    // but firing does nothing.
    debounceTask_ = clock_->schedule(delay, [weak = weak_from_this(), generation, commit = commitOnTimeout_] {
        if (!commit) return;
        if (auto self = weak.lock()) self->timerFired(generation);
    });
}

void PunctuationCommitLayer::timerFired(std::uint64_t generation) {
    Lock lock(mutex_);
    // A newer operation ran after this timer started: its commit is no longer wanted.
    if (debounceGeneration_ != generation || ghostText_.empty()) return;
    // report unlocks the mutex; nothing may touch the state after it.
    report(lock, commitGhost(CommitReason::debounceTimeout()));
}

CommitLayerUpdate PunctuationCommitLayer::currentUpdate(std::optional<CommitReason> reason) const {
    return CommitLayerUpdate(committedText_, ghostText_, committedText_ + ghostText_, std::move(reason), clock_->date());
}

CommitLayerUpdate PunctuationCommitLayer::commitGhost(CommitReason reason) {
    // One space is inserted only between non-empty committed text that does not already end in
    // white space and the ghost: "Hi" plus "there" gives "Hi there", while "Hi. " plus "there"
    // gives "Hi. there".
    if (!committedText_.empty() && !endsWithWhitespace(committedText_)) committedText_ += " ";
    committedText_ += ghostText_;
    ghostText_.clear();
    return currentUpdate(std::move(reason));
}

CommitLayerUpdate PunctuationCommitLayer::report(Lock& lock, CommitLayerUpdate update) {
    // The callback pointer is copied while locked, then the lock is released so the callback can
    // call back into the layer without deadlock. The lock stays released for the caller.
    const auto callback = updateCallback_;
    lock.unlock();
    if (callback && *callback) (*callback)(update);
    return update;
}

CommitLayerUpdate PunctuationCommitLayer::processPartialText(const std::string& text) {
    Lock lock(mutex_);
    invalidateTimer();
    lastUpdateTime_ = clock_->date();

    const auto characters = platform::text::graphemeClusters(text);
    std::optional<std::size_t> mark;
    // Searches backwards, so the last mark in the hypothesis decides; clusters let multi-byte
    // marks match as whole characters.
    for (std::size_t i = characters.size(); i-- > 0;) {
        if (punctuationMarks_.contains(characters[i])) {
            mark = i;
            break;
        }
    }
    if (!mark) {
        ghostText_ = text;
        // Only this branch restarts the timer; a ghost left after a punctuation commit waits for
        // the next text or request.
        startTimer();
        return report(lock, currentUpdate(std::nullopt));
    }

    std::string head;
    // The committed head includes the mark itself.
    for (std::size_t i = 0; i <= *mark; ++i) head += characters[i];
    std::size_t rest = *mark + 1;
    std::string separator;
    while (rest < characters.size() && isAllWhitespace(characters[rest])) separator += characters[rest++];
    // White space after the mark moves into the committed text; without any, one space is
    // supplied. "Hello.world" commits "Hello. " and leaves ghost "world"; "Hello.  world" commits
    // "Hello.  ".
    if (separator.empty()) separator.push_back(' ');
    std::string ghost;
    for (std::size_t i = rest; i < characters.size(); ++i) ghost += characters[i];

    // Appended directly, without commitGhost's space check, since the separator already ends the
    // head.
    committedText_ += head + separator;
    ghostText_ = std::move(ghost);
    return report(lock, currentUpdate(CommitReason::punctuation(characters[*mark])));
}

CommitLayerUpdate PunctuationCommitLayer::commitOnRequest(CommitReason reason) {
    Lock lock(mutex_);
    invalidateTimer();
    lastUpdateTime_ = clock_->date();
    // Reported even when there is nothing to commit, so the caller sees its request answered.
    if (ghostText_.empty()) return report(lock, currentUpdate(std::move(reason)));
    // commitGhost adds the space and clears the ghost before the update is built.
    return report(lock, commitGhost(std::move(reason)));
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() { return commitOnRequest(CommitReason::endOfUtterance()); }

CommitLayerUpdate PunctuationCommitLayer::manualCommit() { return commitOnRequest(CommitReason::manualCommit()); }

void PunctuationCommitLayer::reset() {
    Lock lock(mutex_);
    invalidateTimer();
    committedText_.clear();
    ghostText_.clear();
    lastUpdateTime_ = clock_->date();
    // Reported with no reason, so a listener sees the cleared texts.
    report(lock, currentUpdate(std::nullopt));
}

}  // namespace dorive
