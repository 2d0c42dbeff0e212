#include "Platform/Concurrency/ThreadPool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace platform {

struct ThreadPool::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> workers;
    bool stopping = false;
};

ThreadPool::ThreadPool(std::size_t threadCount) : state_(std::make_unique<State>()) {
    threadCount = std::max<std::size_t>(threadCount, 1);
    for (std::size_t i = 0; i < threadCount; ++i) {
        state_->workers.emplace_back([state = state_.get()] {
            for (;;) {
                std::function<void()> job;
                {
                    std::unique_lock lock(state->mutex);
                    state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
                    if (state->jobs.empty()) return;
                    job = std::move(state->jobs.front());
                    state->jobs.pop_front();
                }
                job();
            }
        });
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    for (auto& worker : state_->workers) worker.join();
}

ThreadPool& ThreadPool::shared() {
    static ThreadPool pool(std::max(1u, std::thread::hardware_concurrency()));
    return pool;
}

std::size_t ThreadPool::threadCount() const { return state_->workers.size(); }

void ThreadPool::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(state_->mutex);
        state_->jobs.push_back(std::move(job));
    }
    state_->wake.notify_one();
}

void ThreadPool::parallelFor(std::size_t count, const std::function<void(std::size_t)>& body, std::size_t maxConcurrency) {
    if (count == 0) return;
    std::size_t width = std::min(count, threadCount() + 1);
    if (maxConcurrency > 0) width = std::min(width, maxConcurrency);
    if (width <= 1) {
        for (std::size_t i = 0; i < count; ++i) body(i);
        return;
    }

    // Shared by the caller and the helpers. A helper that starts after the caller has closed the round
    // returns without touching body (which lives on the caller's stack); so nested calls from inside a
    // worker never wait for helpers stuck behind busy workers.
    struct Shared {
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        std::mutex mutex;
        std::condition_variable done;
        std::size_t running = 0;
        bool closed = false;
        std::exception_ptr error;
        const std::function<void(std::size_t)>* body = nullptr;
        std::size_t count = 0;

        void drain() {
            for (;;) {
                if (failed.load()) return;
                std::size_t i = next.fetch_add(1);
                if (i >= count) return;
                try {
                    (*body)(i);
                } catch (...) {
                    std::lock_guard lock(mutex);
                    if (!error) error = std::current_exception();
                    failed = true;
                }
            }
        }
    };
    auto shared = std::make_shared<Shared>();
    shared->body = &body;
    shared->count = count;
    for (std::size_t h = 0; h + 1 < width; ++h) {
        enqueue([shared] {
            {
                std::lock_guard lock(shared->mutex);
                if (shared->closed) return;
                ++shared->running;
            }
            shared->drain();
            std::lock_guard lock(shared->mutex);
            if (--shared->running == 0) shared->done.notify_all();
        });
    }
    shared->drain();
    std::unique_lock lock(shared->mutex);
    shared->closed = true;
    shared->done.wait(lock, [&] { return shared->running == 0; });
    if (shared->error) std::rethrow_exception(shared->error);
}

}  // namespace platform
