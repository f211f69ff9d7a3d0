/*
 * Exercises HashPool, which runs one function over a list of inputs on a fixed number of worker
 * threads. Each result comes back through next() as a Completion holding the input's index and
 * either its value or a captured exception. The tests call next() once per input and accept
 * completions in any order. They also check that stop() drops inputs not yet started while letting
 * running calls finish, and that an empty list calls nothing.
 */
#include "hashing/hash_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace tessaline {
namespace {

// Inputs are "file0" to "file" followed by n - 1, so each one is distinct and its index can be
// read back from it.
std::vector<std::string> _inputs(int n) {
    std::vector<std::string> inputs;
    for (int i = 0; i < n; ++i) inputs.push_back("file" + std::to_string(i));
    return inputs;
}

TEST(HashPool, EveryInputCompletesOnceWithItsOwnResult) {
    const auto inputs = _inputs(200);
    std::atomic<int> calls = 0;
    // The counter is atomic because the function runs on four worker threads at once.
    HashPool pool(inputs, [&calls](const std::string& s) { ++calls; return "h:" + s; }, 4);
    std::set<std::size_t> seen;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Completion order is not fixed, so the value is checked against the input named by
        // c.index rather than by i.
        HashPool::Completion c = pool.next();
        ASSERT_FALSE(c.error);
        EXPECT_EQ(c.value, "h:" + inputs[c.index]);
        // set::insert returns false for an index already seen, which would mean one input
        // completed twice.
        EXPECT_TRUE(seen.insert(c.index).second) << "index " << c.index << " twice";
    }
    pool.stop();
    EXPECT_EQ(calls, 200);
}

TEST(HashPool, FailuresAreHandedBackAndTheRestGoesOn) {
    const auto inputs = _inputs(20);
    HashPool pool(inputs, [](const std::string& s) -> std::string {
        // The thrown exception comes back as c.error. Rethrown, it must carry the text of the
        // input at c.index, which pairs each error with its own input.
        if (s == "file3" || s == "file17") throw std::runtime_error("bad " + s);
        return s;
    }, 3);
    int failures = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        HashPool::Completion c = pool.next();
        if (!c.error) continue;
        ++failures;
        try {
            std::rethrow_exception(c.error);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "bad " + inputs[c.index]);
        }
    }
    // Exactly two failures among twenty completions shows that the other eighteen still ran.
    EXPECT_EQ(failures, 2);
}

TEST(HashPool, StoppingDropsQueuedInputsAndWaitsForRunningOnes) {
    const auto inputs = _inputs(50);
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> started = 0, finished = 0;
    HashPool pool(inputs, [&](const std::string& s) {
        ++started;
        if (s != "file0") {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return open; });
        }
        ++finished;
        return s;
    }, 2);
    // Every other call blocks until the gate opens, so with two workers the first completion must
    // be file0.
    EXPECT_EQ(pool.next().index, 0u) << "the only input that is not held back";
    while (started < 3) std::this_thread::yield();  // file0 done, both workers held

    // stop() runs on its own thread because it waits for the two held calls, and only this thread
    // can release them.
    std::thread stopper([&pool] { pool.stop(); });
    // stop() asks the workers to take nothing more before it waits for them;
    // give it a moment to get that far, then let the held calls finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        // Setting the flag under the mutex keeps a worker that sits between its predicate check
        // and its wait from missing the notification.
        std::lock_guard lock(m);
        open = true;
    }
    cv.notify_all();
    stopper.join();
    // The 47 inputs still queued when stop() was called must never have started.
    EXPECT_EQ(started, 3) << "file0 plus one running call per worker";
    EXPECT_EQ(finished, 3) << "running calls were let to finish";
}

// The inner block makes the pool's destructor run, with no stop() call, before the count is read.
TEST(HashPool, NoInputsNoThreads) {
    const std::vector<std::string> none;
    std::atomic<int> calls = 0;
    { HashPool pool(none, [&calls](const std::string& s) { ++calls; return s; }, 4); }
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace tessaline
