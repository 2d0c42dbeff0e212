#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace platform {

// How a stream ended: its producer finished it (with or without an error), or its consumer cancelled it.
enum class StreamTermination { finished, cancelled };

// A stream of values from a producer to one consumer that can end with an error (the stand-in for an
// asynchronous throwing stream). It buffers without bound. Its termination handler runs once, on the thread
// that ends it: when the producer finishes it, when the consumer cancels (also by a stop request while it
// waits, or by dropping the stream). After termination, yielded values are dropped.
template <typename T>
class AsyncThrowingStream {
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<T> items;
        bool finished = false;    // no more values will come; buffered ones can still be read
        bool terminated = false;  // the handler has run (or is running)
        std::exception_ptr error;
        std::function<void(StreamTermination)> onTermination;

        // Marks the end and hands out the handler to run outside the lock.
        std::function<void(StreamTermination)> terminateLocked() {
            if (terminated) return nullptr;
            terminated = true;
            return std::exchange(onTermination, nullptr);
        }
    };

public:
    class Continuation {
    public:
        // False when the stream has already ended (the value is dropped).
        bool yield(T value) const {
            {
                std::lock_guard lock(state_->mutex);
                if (state_->finished || state_->terminated) return false;
                state_->items.push_back(std::move(value));
            }
            state_->ready.notify_all();
            return true;
        }
        void finish(std::exception_ptr error = nullptr) const {
            std::function<void(StreamTermination)> handler;
            {
                std::lock_guard lock(state_->mutex);
                if (state_->finished || state_->terminated) return;
                state_->finished = true;
                state_->error = std::move(error);
                handler = state_->terminateLocked();
            }
            state_->ready.notify_all();
            if (handler) handler(StreamTermination::finished);
        }
        // Set once; a stream that has already ended runs it at once.
        void setOnTermination(std::function<void(StreamTermination)> handler) const {
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->terminated) {
                    state_->onTermination = std::move(handler);
                    return;
                }
            }
            if (handler) handler(state_->finished ? StreamTermination::finished : StreamTermination::cancelled);
        }

    private:
        friend class AsyncThrowingStream;
        explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    static std::pair<AsyncThrowingStream, Continuation> makeStream() {
        auto state = std::make_shared<State>();
        return {AsyncThrowingStream(state), Continuation(state)};
    }

    AsyncThrowingStream(AsyncThrowingStream&& other) noexcept : state_(std::move(other.state_)) {}
    AsyncThrowingStream& operator=(AsyncThrowingStream&& other) noexcept {
        if (this != &other) {
            cancel();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    AsyncThrowingStream(const AsyncThrowingStream&) = delete;
    AsyncThrowingStream& operator=(const AsyncThrowingStream&) = delete;
    ~AsyncThrowingStream() { cancel(); }

    // The next value; nothing once the stream has ended and its buffer is empty. A stream finished with an
    // error throws it once, after the buffered values. A stop request while waiting cancels the stream.
    std::optional<T> next(std::stop_token stop = {}) {
        if (!state_) return std::nullopt;
        // Made before the lock is taken: a stop already requested runs the callback right here.
        std::stop_callback wake(stop, [state = state_.get()] {
            std::lock_guard inner(state->mutex);
            state->ready.notify_all();
        });
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] {
            return !state_->items.empty() || state_->finished || state_->terminated || stop.stop_requested();
        });
        if (!state_->items.empty()) {
            T value = std::move(state_->items.front());
            state_->items.pop_front();
            return value;
        }
        if (state_->finished) {
            if (auto error = std::exchange(state_->error, nullptr)) std::rethrow_exception(error);
            return std::nullopt;
        }
        if (stop.stop_requested() && !state_->terminated) {
            lock.unlock();
            cancel();
        }
        return std::nullopt;
    }

    // Ends the stream from the consumer's side: buffered values are dropped and the handler runs.
    void cancel() {
        if (!state_) return;
        std::function<void(StreamTermination)> handler;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->finished) {
                state_->items.clear();
                return;
            }
            state_->items.clear();
            handler = state_->terminateLocked();
        }
        state_->ready.notify_all();
        if (handler) handler(StreamTermination::cancelled);
    }

private:
    explicit AsyncThrowingStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace platform
