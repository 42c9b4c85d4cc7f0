#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace batch {

// Runs work(0) .. work(count - 1) on up to `threads` threads and hands each
// outcome to deliver() on the calling thread, strictly in index order, as
// soon as it and every earlier one are done. Each thread works on one index
// at a time, so at most `threads` pieces of work are in memory at once; only
// their small outcomes wait for their turn. idle() is called on the calling
// thread whenever `idleInterval` passes without a delivery (for a clock).
template <typename Outcome>
void runInOrder(std::size_t count, int threads, const std::function<Outcome(std::size_t)>& work,
                const std::function<void(std::size_t, Outcome&)>& deliver, const std::function<void()>& idle,
                std::chrono::milliseconds idleInterval)
{
    std::vector<std::optional<Outcome>> finished(count);
    std::mutex mutex;
    std::condition_variable oneFinished;
    std::atomic<std::size_t> nextToStart{0};

    auto worker = [&] {
        for (std::size_t i = nextToStart++; i < count; i = nextToStart++) {
            Outcome outcome = work(i);
            {
                const std::lock_guard lock(mutex);
                finished[i] = std::move(outcome);
            }
            oneFinished.notify_one();
        }
    };
    const std::size_t threadCount = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), 1,
                                                            std::max<std::size_t>(count, 1));
    std::vector<std::jthread> pool;
    pool.reserve(threadCount);
    for (std::size_t t = 0; t < threadCount; ++t)
        pool.emplace_back(worker);

    for (std::size_t next = 0; next < count;) {
        std::unique_lock lock(mutex);
        if (!oneFinished.wait_for(lock, idleInterval, [&] { return finished[next].has_value(); })) {
            lock.unlock();
            if (idle)
                idle();
            continue;
        }
        Outcome outcome = std::move(*finished[next]);
        finished[next].reset();
        lock.unlock();
        deliver(next, outcome);
        ++next;
    }
}

} // namespace batch
