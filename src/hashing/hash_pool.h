#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <stop_token>
#include <thread>
#include <vector>

namespace tessaline {

// A small fixed pool that runs one hash function over a list of inputs and
// hands the results back in the order they complete.
//
// The workers take the next input from an atomic cursor, so inputs start in
// list order and nothing is queued per task. Only `hash` runs on the workers;
// the owner takes results with next() on its own thread and does everything
// else (cache writes, progress, cancel checks) there.
//
// Ending the pool (destructor, or stop()) drops every input not yet started,
// lets the running calls finish and joins the threads; their results are
// thrown away. So a scanner that returns or throws mid-way waits at most for
// the calls already running.
//
// Thread safety: next() and stop() are for the owning thread only.
class HashPool {
public:
    using HashFunction = std::function<std::string(const std::string&)>;

    struct Completion {
        std::size_t index = 0;      // position of the input in the list
        std::string value;          // the hash, when error is null
        std::exception_ptr error;   // what `hash` threw, if it threw
    };

    // Starts min(max_workers, inputs.size()) threads (at least one when there
    // is any input). `inputs` and `hash` must outlive the pool.
    HashPool(const std::vector<std::string>& inputs, HashFunction hash, int max_workers)
        : inputs_(inputs), hash_(std::move(hash)) {
        std::size_t workers = max_workers > 0 ? static_cast<std::size_t>(max_workers) : 1;
        workers = std::min(workers, inputs_.size());
        threads_.reserve(workers);
        for (std::size_t i = 0; i < workers; ++i) {
            threads_.emplace_back([this](const std::stop_token& stop) { work_(stop); });
        }
    }

    ~HashPool() { stop(); }

    HashPool(const HashPool&) = delete;
    HashPool& operator=(const HashPool&) = delete;

    // Waits for the next completed input. Call it once per input; each call
    // returns a different input's completion.
    Completion next() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !done_.empty(); });
        Completion c = std::move(done_.front());
        done_.pop_front();
        return c;
    }

    // Drops the inputs not yet started, waits for the running calls and joins
    // the threads. Idempotent.
    void stop() {
        for (auto& t : threads_) t.request_stop();
        threads_.clear();  // jthread joins on destruction
    }

private:
    void work_(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            const std::size_t i = cursor_.fetch_add(1, std::memory_order_relaxed);
            if (i >= inputs_.size()) return;
            Completion c;
            c.index = i;
            try {
                c.value = hash_(inputs_[i]);
            } catch (...) {
                c.error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                done_.push_back(std::move(c));
            }
            ready_.notify_one();
        }
    }

    const std::vector<std::string>& inputs_;
    HashFunction hash_;
    std::atomic<std::size_t> cursor_{0};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Completion> done_;           // guarded by mutex_
    std::vector<std::jthread> threads_;     // last: joined before the rest goes
};

}  // namespace tessaline
