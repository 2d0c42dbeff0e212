/*
 * Owns at most one progress channel at a time; isActive_ and continuation_ are set and cleared
 * together under mutex_. A session starts on ensureSession and is fed by report. It ends through
 * finishSession or failSession, after which the next ensureSession opens a fresh channel.
 */
#include "Dorive/Shared/ProgressEmitter.hpp"

#include <algorithm>
#include <cmath>

namespace dorive {

ProgressEmitter::Stream ProgressEmitter::ensureSession() {
    std::lock_guard lock(mutex_);
    if (continuation_) return continuation_;
    return startSessionLocked();
}

ProgressEmitter::Stream ProgressEmitter::startSessionLocked() {
    if (continuation_) return continuation_;
    continuation_ = std::make_shared<platform::Channel<double>>();
    isActive_ = true;
    // The opening 0.0 is sent before the stream is handed out.
    continuation_->send(0.0);
    return continuation_;
}

void ProgressEmitter::report(double progress) {
    std::lock_guard lock(mutex_);
    if (!isActive_ || !continuation_) return;
    // Not above 0 (NaN included) gives 0, above 1 gives 1.
    const double clamped = progress > 0 ? std::min(progress, 1.0) : 0.0;
    continuation_->send(clamped);
}

void ProgressEmitter::finishSession() {
    std::lock_guard lock(mutex_);
    if (!isActive_) return;
    if (continuation_) {
        continuation_->send(1.0);
        continuation_->close();
    }
    // Clearing the channel lets the next ensureSession open a new stream instead of reusing a
    // closed one.
    continuation_.reset();
    isActive_ = false;
}

void ProgressEmitter::failSession(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    // Runs even when no session is active; with no channel it only resets the state.
    if (continuation_) continuation_->fail(std::move(error));
    continuation_.reset();
    isActive_ = false;
}

}  // namespace dorive
