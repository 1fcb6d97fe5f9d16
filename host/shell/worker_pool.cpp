#include "shell/worker_pool.h"

namespace moravel::shell {

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_all();
    std::unique_lock lock(mutex_);
    if (pending_ == 0) {
        lock.unlock();
        for (auto& thread : threads_) thread.join();
    } else {
        // A call stuck in the file system never keeps the process from ending.
        for (auto& thread : threads_) thread.detach();
    }
}

void WorkerPool::run(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    ++pending_;
    queue_.push_back(std::move(fn));
    if (waiting_threads_ == 0 && threads_.size() < max_threads_) {
        threads_.emplace_back([this] { work(); });
    } else {
        wake_.notify_one();
    }
}

void WorkerPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++waiting_threads_;
        wake_.wait(lock, [&] { return !queue_.empty() || finishing_; });
        --waiting_threads_;
        if (queue_.empty()) return;  // finishing, and nothing left
        auto fn = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        fn();
        fn = nullptr;  // what the work held goes before it counts as done
        lock.lock();
        --pending_;
        idle_.notify_all();
    }
}

int WorkerPool::finish(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    finishing_ = true;
    wake_.notify_all();
    idle_.wait_for(lock, wait, [&] { return pending_ == 0; });
    return pending_;
}

}  // namespace moravel::shell
