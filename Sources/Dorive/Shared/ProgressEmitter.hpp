#pragma once

#include "Platform/Concurrency/Channel.hpp"

#include <exception>
#include <memory>
#include <mutex>

namespace dorive {

// The progress of one long transcription as a stream of fractions: 0.0 when the session starts, the
// reported fractions (clamped to 0...1) in order, then 1.0 and the end, or the error that failed it.
// Nothing is ever dropped. Thread-safe.
class ProgressEmitter {
public:
    using Stream = std::shared_ptr<platform::Channel<double>>;

    // The current session's stream; starts a session first when there is none.
    Stream ensureSession();
    // Sends the clamped fraction while a session is active; otherwise nothing.
    void report(double progress);
    // Sends 1.0 and ends the stream; nothing when no session is active.
    void finishSession();
    // Ends the stream with the error (whether or not a session is active).
    void failSession(std::exception_ptr error);

private:
    Stream startSessionLocked();

    std::mutex mutex_;
    Stream continuation_;  // one channel is both the producer's and the consumer's side
    bool isActive_ = false;
};

}  // namespace dorive
