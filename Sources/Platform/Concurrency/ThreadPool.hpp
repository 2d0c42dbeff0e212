#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace platform {

// A fixed set of worker threads. parallelFor/parallelMap let the calling thread take part, so they never
// deadlock when called from inside a worker (nested work simply runs on fewer threads).
class ThreadPool {
public:
    explicit ThreadPool(std::size_t threadCount);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The process-wide pool, one worker per hardware thread.
    static ThreadPool& shared();

    std::size_t threadCount() const;

    // Runs job on a worker; the future carries its result or exception.
    template <typename Fn>
    auto submit(Fn&& job) -> std::future<std::invoke_result_t<Fn>> {
        using R = std::invoke_result_t<Fn>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<Fn>(job));
        auto future = task->get_future();
        enqueue([task] { (*task)(); });
        return future;
    }

    // Calls body(i) for every i in [0, count), spread over the workers and the caller. Rethrows the first
    // exception after every started call has ended. maxConcurrency 0 means no limit beyond the pool size.
    void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body, std::size_t maxConcurrency = 0);

    // Maps every element through fn in parallel; results are in input order.
    template <typename T, typename Fn>
    auto parallelMap(const std::vector<T>& items, Fn&& fn, std::size_t maxConcurrency = 0)
        -> std::vector<std::invoke_result_t<Fn, const T&>> {
        using R = std::invoke_result_t<Fn, const T&>;
        std::vector<std::optional<R>> slots(items.size());
        parallelFor(items.size(), [&](std::size_t i) { slots[i].emplace(fn(items[i])); }, maxConcurrency);
        std::vector<R> results;
        results.reserve(items.size());
        for (auto& slot : slots) results.push_back(std::move(*slot));
        return results;
    }

private:
    void enqueue(std::function<void()> job);

    struct State;
    std::unique_ptr<State> state_;
};

// Shorthands over the shared pool.
inline void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body, std::size_t maxConcurrency = 0) {
    ThreadPool::shared().parallelFor(count, body, maxConcurrency);
}

template <typename T, typename Fn>
auto parallelMap(const std::vector<T>& items, Fn&& fn, std::size_t maxConcurrency = 0) {
    return ThreadPool::shared().parallelMap(items, std::forward<Fn>(fn), maxConcurrency);
}

}  // namespace platform
