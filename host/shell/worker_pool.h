// The shell's worker threads: work that must not block the main loop (disk
// access) runs here, at most a fixed number at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace moravel::shell {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t max_threads) : max_threads_(max_threads) {}
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Joins what has finished; finish() decides what is waited for.
    ~WorkerPool();

    // Any thread; threads start as work arrives.
    void run(std::function<void()> fn);

    // Takes no more work and waits up to `wait` for what is queued or running
    // (a last save among it). Answers the number still not done, whose
    // threads are left to the end of the process.
    int finish(std::chrono::milliseconds wait);

private:
    void work();

    const std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t waiting_threads_ = 0;
    int pending_ = 0;  // queued or running
    bool finishing_ = false;
};

}  // namespace moravel::shell
