/*
 * Reads the metadata of a list of paths in fixed-size batches through the borrowed runner while
 * keeping the calling thread responsive. The runner's start and each batch request run on a
 * BackgroundCall thread, while the calling thread polls at POLL_INTERVAL, checking for
 * cancellation and emitting status text. Rows are keyed by their "SourceFile" text, both into the
 * overall result and into a per-batch map handed to on_batch. After the start, every way out stops
 * the runner: normal end, cancellation, or a failure rethrown after a quiet stop.
 */
#include "metadata/metadata_reader.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "metadata/exiftool_runner.h"
#include "models/text_util.h"

namespace tessaline {
namespace {

using Clock = std::chrono::steady_clock;

// One call on a thread of its own, whose outcome (value or failure) the
// calling thread collects. The destructor waits for the thread.
template <typename T>
class BackgroundCall {
public:
    // The lambda captures `this` and run() writes into this object's members, which is why copying
    // is deleted.
    explicit BackgroundCall(std::function<T()> fn) : thread_([this, fn = std::move(fn)] { run(fn); }) {}
    ~BackgroundCall() {
        if (thread_.joinable()) thread_.join();
    }
    BackgroundCall(const BackgroundCall&) = delete;
    BackgroundCall& operator=(const BackgroundCall&) = delete;

    bool done() {
        std::lock_guard lock(mutex_);
        return done_;
    }
    // Waits until the call ends or `timeout` has passed; true when it ended.
    bool wait_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [this] { return done_; });
    }
    // Joining is what makes take() safe to read value_ and error_ without the lock: the join
    // orders the thread's writes before the reads.
    void wait() {
        if (thread_.joinable()) thread_.join();
    }
    // The call's value, or its failure rethrown.
    T take() {
        wait();
        if (error_) std::rethrow_exception(error_);
        // run() sets exactly one of value_ and error_, so with no error the optional holds a
        // value.
        return std::move(*value_);
    }

private:
    // The outcome is built in locals and published under the lock in one step, so done() never
    // sees done_ true while value_ or error_ is still unset.
    void run(const std::function<T()>& fn) {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value.emplace(fn());
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
        error_ = error;
        done_ = true;
        cv_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::optional<T> value_;
    std::exception_ptr error_;
    std::thread thread_;  // last: starts once everything above exists
};

long long _whole_seconds_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
}

// "<head><after_head> (<done>/<total> files)".
std::string _batch_text(const std::string& head, std::string_view after_head, long long done,
                        const std::string& total_text) {
    std::string text = head;
    text.append(after_head).append(" (").append(format_count(done)).append("/").append(total_text).append(" files)");
    return text;
}

// Stops the runner without letting a failure of the stop replace the failure
// that is already on its way to the caller.
void _stop_quietly(ExifToolRunner& runner) {
    try {
        runner.stop();
    } catch (...) {
    }
}

}  // namespace

MetadataReader::MetadataReader(ExifToolRunner& runner, std::size_t batch_size)
    : runner_(runner), batch_size_(std::max<std::size_t>(batch_size, 1)) {}

MetadataMap MetadataReader::read_metadata(const std::vector<std::string>& paths,
                                          const ProgressCallback& progress_callback, const CancelCheck& should_cancel,
                                          const StatusCallback& status_callback, const BatchCallback& on_batch) {
    const long long n = static_cast<long long>(paths.size());
    if (n == 0) return {};
    const long long batch_size = static_cast<long long>(batch_size_);
    // Rounds up; for example n = 120 and batch size 50 give (120 + 49) / 50 = 3 batches.
    const long long total_batches = (n + batch_size - 1) / batch_size;
    const auto cancelled = [&] { return should_cancel && should_cancel(); };
    const auto status = [&](const std::string& text) {
        if (status_callback) status_callback(text);
    };

    // Start-up wait.
    {
        const Clock::time_point started = Clock::now();
        // start() returns nothing, so the call yields true to give BackgroundCall a value type.
        BackgroundCall<bool> starter([this] {
            runner_.start();
            return true;
        });
        while (!starter.done()) {
            if (cancelled()) {
                // Let the start finish, whichever way, so that a process that
                // has just come up is ended by the stop below.
                try {
                    starter.take();
                } catch (...) {
                }
                runner_.stop();
                return {};
            }
            try {
                status("Metadata scan: starting ExifTool... (" + std::to_string(_whole_seconds_since(started)) + "s)");
            } catch (...) {
                // The start must finish before the stop, or a process it brings up afterwards
                // would be left running; then the callback's failure is rethrown.
                starter.wait();
                _stop_quietly(runner_);
                throw;
            }
            // Returns early as soon as the start ends, so a finished start is not delayed by a
            // full interval.
            starter.wait_for(POLL_INTERVAL);
        }
        starter.take();  // a failed start left no process; nothing to stop
    }

    MetadataMap result;
    try {
        const std::string total_text = format_count(n);
        for (long long k = 1; k <= total_batches; ++k) {
            if (cancelled()) break;
            const long long i = (k - 1) * batch_size;
            // For batch 3 of the example above, i = 100 and end = min(150, 120) = 120.
            const long long end = std::min(i + batch_size, n);
            if (progress_callback) progress_callback(i, n);
            const std::string head = "Metadata scan: batch " + std::to_string(k) + "/" + std::to_string(total_batches);
            const std::string before_text = _batch_text(head, "", i, total_text);
            status(before_text);

            // The copy is declared before `request`, so it is destroyed after request's destructor
            // has joined the thread that reads it by reference.
            const std::vector<std::string> batch(paths.begin() + i, paths.begin() + end);
            const Clock::time_point requested = Clock::now();
            BackgroundCall<std::vector<MetadataRow>> request(
                [this, &batch] { return runner_.get_metadata_batch(batch, METADATA_PARAMS); });
            bool cut_short = false;
            try {
                while (!request.done()) {
                    if (cancelled()) {
                        // Ends ExifTool at once; the pending request fails and
                        // that failure is of no interest.
                        runner_.stop();
                        cut_short = true;
                        break;
                    }
                    status(before_text + ", waiting " + std::to_string(_whole_seconds_since(requested)) + "s");
                    request.wait_for(POLL_INTERVAL);
                }
            } catch (...) {
                // Stopping first unblocks a request stuck on ExifTool; only then can the join in
                // wait() return before the status callback's failure is rethrown.
                _stop_quietly(runner_);
                request.wait();
                throw;
            }
            if (cut_short) {
                try {
                    request.take();
                } catch (...) {
                }
                // Only earlier batches' rows are returned; this batch's outcome is discarded.
                return result;
            }
            std::vector<MetadataRow> rows = request.take();

            MetadataMap batch_rows;
            for (auto& row : rows) {
                const MetadataRow* source = present_value(row, "SourceFile");
                // Rows without a present "SourceFile" are dropped; if two rows share a key, the
                // later one wins in both maps.
                if (!source) continue;
                const std::string key = value_text(*source);
                // Copied into the overall result and then moved into the batch map, so both hold
                // the row.
                result[key] = row;
                batch_rows[key] = std::move(row);
            }
            // Equals `end`, since the batch holds exactly end - i paths.
            const long long current = std::min(i + static_cast<long long>(batch.size()), n);
            if (on_batch) on_batch(batch, batch_rows, current, n);
            if (progress_callback) progress_callback(current, n);
            status(_batch_text(head, " complete", current, total_text));
            if (cancelled()) break;
        }
    } catch (...) {
        // Covers failures of a request and of any callback; a failing stop is swallowed so the
        // original failure reaches the caller.
        _stop_quietly(runner_);
        throw;
    }
    // Reached both after the last batch and after a cancellation seen between batches.
    runner_.stop();
    return result;
}

}  // namespace tessaline
