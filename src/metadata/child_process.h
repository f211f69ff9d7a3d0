#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaline {

// What a finished child left behind.
struct ChildOutput {
    int exit_code = 0;  // the exit status; 128 + signal number when a signal ended it
    std::string out;    // what it wrote to standard output (the first CAPTURE_LIMIT bytes)
    std::string err;    // what it wrote to standard error (likewise)
};

// How much of each output stream run_with_time_limit keeps; the rest is read
// and dropped, so that a child that writes without end costs no memory.
inline constexpr std::size_t CAPTURE_LIMIT = std::size_t{1024} * 1024;

// Runs `program` with `args` directly (no shell; on Windows without a console
// window), standard input empty, and waits for it to end, capturing both
// output streams. Throws ToolError with the system's words when the child
// cannot be started, and ToolError "timed out after N seconds" when it has
// not ended within `limit`; such a child is killed and reaped first.
ChildOutput run_with_time_limit(const std::string& program, const std::vector<std::string>& args,
                                std::chrono::milliseconds limit);

// A long-lived child with line-oriented I/O on its standard input and output.
// Its standard error is read alongside every answer and only the last few
// kilobytes are kept, so that the child's warnings can never fill the pipe and
// stall it.
//
// Thread safety: one thread at a time may call write_all / read_until (the
// request side); terminate() may be called from any other thread at any time,
// also while a request is blocked, which then fails with ToolError. The object
// must outlive every call on it (hold it by shared_ptr across threads).
class ChildProcess {
public:
    // Starts the child; throws ToolError when it cannot be started.
    ChildProcess(const std::string& program, const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Sends `text` to the child's standard input. Throws ToolError when the
    // child is gone or terminated.
    void write_all(const std::string& text);

    // Reads standard output up to and including a line equal to `marker` and
    // returns what came before that line. Throws ToolError when the child ends
    // or is terminated first, or when more than `limit` bytes come before the
    // marker (so that a child that never stops writing cannot fill memory).
    std::string read_until_line(const std::string& marker, std::size_t limit = std::string::npos);

    // Asks the child to end (SIGTERM), gives it a short grace, then kills it;
    // always reaps it. Idempotent.
    void terminate();

    // The last part of what the child wrote to standard error.
    std::string error_tail() const;

private:
    void reap_blocking();

    std::atomic<bool> terminated_{false};
    std::mutex reap_mutex_;
    bool reaped_ = false;
    std::string pending_;  // standard output read past the last marker
    mutable std::mutex err_mutex_;
    std::string err_tail_;

#ifdef _WIN32
    void* process_ = nullptr;
    void* in_write_ = nullptr;
    void* out_read_ = nullptr;
    void* err_read_ = nullptr;
    std::thread err_thread_;  // drains standard error into err_tail_
#else
    int pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
#endif
};

}  // namespace tessaline
