/*
 * Runs external programs on POSIX and on Windows in two ways. run_with_time_limit starts a program
 * with an empty standard input, collects its standard output and error up to CAPTURE_LIMIT bytes
 * each, and kills it when it outlives the limit. ChildProcess keeps a program running for a
 * request-and-answer exchange: write_all sends text to its input, and read_until_line buffers
 * output in pending_ until a line equal to a marker arrives, then returns what came before that
 * line. Standard error is kept as a bounded tail under err_mutex_ for error messages. terminate
 * sets terminated_, which the write and read loops check, and ends and reaps the child once under
 * reap_mutex_.
 */
#include "metadata/child_process.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "models/errors.h"

namespace tessaline {
namespace {

// Only the last 4096 bytes of a child's standard error are kept for messages.
constexpr std::size_t ERR_TAIL_LIMIT = 4096;
// Each read takes at most this many bytes into a stack buffer of 64 KiB.
constexpr std::size_t READ_CHUNK = std::size_t{64} * 1024;
// How long a terminated child may take to end by itself before it is killed.
constexpr auto TERMINATE_GRACE = std::chrono::milliseconds(500);
// How often a blocked read looks whether terminate() was called meanwhile.
constexpr int TERMINATE_POLL_MS = 100;

using Clock = std::chrono::steady_clock;

std::string _system_text(int code) { return std::error_code(code, std::system_category()).message(); }

// Formats milliseconds as seconds without trailing zeros. 5000 gives "5". For 1500, 1000 + 500
// gives "1500", substr(1) gives "500", and trimming gives "1.5". 250 gives "0.25". The fraction
// always holds a nonzero digit here, so trimming never reaches the point.
std::string _seconds_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000);
    std::string s = std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1);
    while (s.back() == '0') s.pop_back();
    return s;
}

void _append_tail(std::string& tail, std::string_view more) {
    tail.append(more);
    // Drops bytes from the front, keeping the newest ERR_TAIL_LIMIT bytes.
    if (tail.size() > ERR_TAIL_LIMIT) tail.erase(0, tail.size() - ERR_TAIL_LIMIT);
}

// Finds a line equal to `marker` (a trailing carriage return ignored) in
// `buffer`, looking at lines that start at or after `*scan_from`. Returns the
// offset of that line, or npos; `*scan_from` advances past complete lines and
// `*searched_to` past the bytes of the unfinished last line already searched,
// so that a long line arriving in pieces is searched once, not once a piece.
std::size_t _find_marker_line(const std::string& buffer, const std::string& marker, std::size_t* scan_from,
                              std::size_t* searched_to) {
    for (;;) {
        // The search starts at the later of the current line's start and the end of what was
        // already searched, so after part of a line has arrived only the new bytes are scanned.
        const std::size_t nl = buffer.find('\n', std::max(*scan_from, *searched_to));
        if (nl == std::string::npos) {
            *searched_to = buffer.size();
            return std::string::npos;
        }
        std::string_view line(buffer.data() + *scan_from, nl - *scan_from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Returns where the marker line starts, so the caller's answer is everything before it.
        if (line == marker) return *scan_from;
        *scan_from = nl + 1;
    }
}

void _append_capped(std::string& sink, std::string_view more) {
    // Bytes past CAPTURE_LIMIT are dropped silently, but the callers keep reading, so the pipe is
    // still drained.
    if (sink.size() < CAPTURE_LIMIT) sink.append(more.substr(0, CAPTURE_LIMIT - sink.size()));
}

// A limit of 1048576 gives "1 MiB", and a limit of 1000 gives "1000 bytes".
std::string _too_long_message(std::size_t limit) {
    constexpr std::size_t MIB = std::size_t{1024} * 1024;
    return "its answer is longer than " +
           (limit % MIB == 0 ? std::to_string(limit / MIB) + " MiB" : std::to_string(limit) + " bytes");
}

std::string _ended_message(std::string tail) {
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' ')) tail.pop_back();
    std::string message = "the child process ended before answering";
    if (!tail.empty()) message += ": " + tail;
    return message;
}

#ifndef _WIN32

// Owns one POSIX descriptor and closes it on destruction. Copying is deleted, put exposes the slot
// for filling, and release hands the descriptor to the caller and leaves -1.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int* put() { return &fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

void _pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
    // O_CLOEXEC keeps both ends out of any spawned program. dup2 clears that flag on the copies
    // placed at 0, 1 and 2, so a child holds only those, and a write end held elsewhere would keep
    // the read end from seeing end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw ToolError(_system_text(errno));
    *read_end.put() = fds[0];
    *write_end.put() = fds[1];
}

// Starts `program` in a process group of its own, so that killing the group
// also ends whatever the child started (a script's own children).
pid_t _spawn(const std::string& program, const std::vector<std::string>& args, int child_in, int child_out,
             int child_err) {
    // argv_text owns the strings so the char pointers in argv stay valid through posix_spawn.
    // argv[0] is the program, followed by the arguments and a terminating null.
    std::vector<std::string> argv_text;
    argv_text.reserve(args.size() + 1);
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argv_text.size() + 1);
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_in, 0);
    posix_spawn_file_actions_adddup2(&actions, child_out, 1);
    posix_spawn_file_actions_adddup2(&actions, child_err, 2);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Ignored signal dispositions and blocked masks survive exec. Resetting SIGPIPE, SIGTERM and
    // SIGINT to default and emptying the mask gives the child ordinary signal behaviour whatever
    // this process has set.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    // Group 0 makes the child lead a new group whose id is its pid, which is what kill(-pid) in
    // _kill_group addresses.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    // posix_spawn, unlike posix_spawnp, does not search PATH, so program must be a path.
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error number directly instead of setting errno.
    if (rc != 0) throw ToolError(_system_text(rc) + ": '" + program + "'");
    return pid;
}

int _exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A death by signal maps to 128 plus the signal number, so SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Signals the whole group, then the child itself in case it is no longer in that group; failures
// of either call are ignored.
void _kill_group(pid_t pid, int sig) {
    ::kill(-pid, sig);
    ::kill(pid, sig);
}

// Waits for `pid` until `deadline`; true and the status when it ended.
bool _wait_until(pid_t pid, Clock::time_point deadline, int* status) {
    // Polls without blocking every 5 ms, so the deadline is honoured even while the child keeps
    // running.
    for (;;) {
        const pid_t r = ::waitpid(pid, status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return true;  // not ours any more; nothing left to wait for
        if (Clock::now() >= deadline) return false;
        ::usleep(5000);
    }
}

void _reap(pid_t pid) {
    int status = 0;
    // A blocking wait retried on EINTR; the status is discarded, and reaping leaves no zombie
    // behind.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

#endif

}  // namespace

#ifndef _WIN32

ChildOutput run_with_time_limit(const std::string& program, const std::vector<std::string>& args,
                                std::chrono::milliseconds limit) {
    // The child reads /dev/null, so any read of input sees end of file at once.
    Fd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) throw ToolError(_system_text(errno));
    Fd out_r, out_w, err_r, err_w;
    _pipe(out_r, out_w);
    _pipe(err_r, err_w);
    // The deadline is fixed before spawning, so start-up time counts against the limit.
    const Clock::time_point deadline = Clock::now() + limit;
    const pid_t pid = _spawn(program, args, in.get(), out_w.get(), err_w.get());
    // The parent drops its copies of the child's ends; while out_w or err_w stayed open, the reads
    // below would never reach end of file.
    in.reset();
    out_w.reset();
    err_w.reset();

    // Kills the group, reaps the child and builds a message such as "'prog a b' timed out after
    // 1.5 seconds".
    const auto timed_out = [&]() -> ToolError {
        _kill_group(pid, SIGKILL);
        _reap(pid);
        std::string command = "'" + program;
        for (const auto& a : args) command += " " + a;
        return ToolError(command + "' timed out after " + _seconds_text(limit) + " seconds");
    };

    ChildOutput result;
    char buf[READ_CHUNK];
    // A closed end is -1, which poll ignores, and the loop ends only when both pipes have reached
    // end of file or failed.
    while (out_r.get() >= 0 || err_r.get() >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) throw timed_out();
        pollfd fds[2] = {{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}};
        // Waits at most one second or the time left, whichever is shorter, so the deadline check
        // above runs again.
        const int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
        if (n < 0 && errno != EINTR) {
            const int e = errno;
            _kill_group(pid, SIGKILL);
            _reap(pid);
            throw ToolError(_system_text(e));
        }
        Fd* owners[2] = {&out_r, &err_r};
        std::string* sinks[2] = {&result.out, &result.err};
        for (int i = 0; i < 2; ++i) {
            // A hang-up also sets revents, which leads to a read that returns 0 and closes that
            // end.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                _append_capped(*sinks[i], std::string_view(buf, static_cast<std::size_t>(got)));
            } else if (got == 0 || errno != EINTR) {
                owners[i]->reset();
            }
        }
    }
    int status = 0;
    // Both pipes may close before the child exits, so the wait shares the same deadline.
    if (!_wait_until(pid, deadline, &status)) throw timed_out();
    result.exit_code = _exit_code(status);
    return result;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    // Standard input is a socket rather than a pipe so that writing to a child
    // that has gone can use MSG_NOSIGNAL and fail with EPIPE instead of
    // raising SIGPIPE in the whole program.
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw ToolError(_system_text(errno));
    // If _pipe or _spawn throws, the wrappers close every descriptor. On success the parent's ends
    // are released into members, and the child's ends close when the constructor returns, leaving
    // the child's copies as the only ones.
    Fd in_parent(sv[0]), in_child(sv[1]);
    Fd out_r, out_w, err_r, err_w;
    _pipe(out_r, out_w);
    _pipe(err_r, err_w);
    pid_ = _spawn(program, args, in_child.get(), out_w.get(), err_w.get());
    in_fd_ = in_parent.release();
    out_fd_ = out_r.release();
    err_fd_ = err_r.release();
}

// terminate returns at once if the child was already reaped; the descriptors are closed
// afterwards.
ChildProcess::~ChildProcess() {
    terminate();
    for (int fd : {in_fd_, out_fd_, err_fd_}) {
        if (fd >= 0) ::close(fd);
    }
}

void ChildProcess::write_all(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        if (terminated_) throw ToolError("the child process was terminated");
        // send may accept only part of the text, so the loop continues from done; terminated_ is
        // checked before each attempt.
        const ssize_t n = ::send(in_fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ToolError("could not write to the child process: " + _system_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string ChildProcess::read_until_line(const std::string& marker, std::size_t limit) {
    // Scanning restarts at 0 on each call, so text left in pending_ after a previous answer is
    // searched first.
    std::size_t scan_from = 0;
    std::size_t searched_to = 0;
    char buf[READ_CHUNK];
    for (;;) {
        const std::size_t at = _find_marker_line(pending_, marker, &scan_from, &searched_to);
        if (at != std::string::npos) {
            // The marker line and its newline are removed; any bytes after it stay in pending_ for
            // the next call.
            std::string answer = pending_.substr(0, at);
            const std::size_t nl = pending_.find('\n', at);
            pending_.erase(0, nl + 1);
            return answer;
        }
        if (terminated_) throw ToolError("the child process was terminated");
        // Checked only while no marker line has been found, so an answer is refused once the
        // buffered text without one exceeds limit.
        if (pending_.size() > limit) throw ToolError(_too_long_message(limit));
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        const int n = ::poll(fds, 2, TERMINATE_POLL_MS);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ToolError("could not read from the child process: " + _system_text(errno));
        }
        // Standard error is read whenever it has data, so the child cannot stall on a full error
        // pipe while output is awaited; err_mutex_ guards the tail against a concurrent
        // error_tail.
        if (err_fd_ >= 0 && fds[1].revents != 0) {
            const ssize_t got = ::read(err_fd_, buf, sizeof buf);
            if (got > 0) {
                std::lock_guard lock(err_mutex_);
                _append_tail(err_tail_, std::string_view(buf, static_cast<std::size_t>(got)));
            } else if (got == 0) {
                ::close(err_fd_);
                err_fd_ = -1;
            }
        }
        // Reading 0 bytes means the child closed its output, normally by ending.
        if (fds[0].revents != 0) {
            const ssize_t got = ::read(out_fd_, buf, sizeof buf);
            if (got > 0) {
                pending_.append(buf, static_cast<std::size_t>(got));
            } else if (got == 0) {
                if (terminated_) throw ToolError("the child process was terminated");
                // Collect what the child said on its way out.
                while (err_fd_ >= 0) {
                    pollfd efd{err_fd_, POLLIN, 0};
                    // Each read waits up to 50 ms, and collection stops at the first silence, end
                    // of file or error.
                    if (::poll(&efd, 1, 50) <= 0) break;
                    const ssize_t more = ::read(err_fd_, buf, sizeof buf);
                    if (more <= 0) break;
                    std::lock_guard lock(err_mutex_);
                    _append_tail(err_tail_, std::string_view(buf, static_cast<std::size_t>(more)));
                }
                throw ToolError(_ended_message(error_tail()));
            } else if (errno != EINTR) {
                throw ToolError("could not read from the child process: " + _system_text(errno));
            }
        }
    }
}

void ChildProcess::terminate() {
    // terminated_ is set before taking the lock, so loops running in other threads see it even
    // while a reap is in progress.
    terminated_ = true;
    std::lock_guard lock(reap_mutex_);
    if (reaped_ || pid_ < 0) return;
    _kill_group(pid_, SIGTERM);
    int status = 0;
    // SIGTERM first, then SIGKILL and a blocking reap if the child is still alive after
    // TERMINATE_GRACE.
    if (!_wait_until(pid_, Clock::now() + TERMINATE_GRACE, &status)) {
        _kill_group(pid_, SIGKILL);
        _reap(pid_);
    }
    // Later calls, including the one in the destructor, return at once.
    reaped_ = true;
}

#else  // _WIN32

namespace {

std::wstring _widen(const std::string& text) {
    if (text.empty()) return {};
    // The first call measures the UTF-16 length, and the second converts into a buffer of that
    // size.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
    return w;
}

// Quotes one argument the way CommandLineToArgvW and the C runtime read it.
void _append_quoted(std::wstring& line, const std::wstring& arg) {
    // A non-empty argument without space, tab, newline, vertical tab or quote is passed bare, and
    // an empty one becomes "".
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (auto it = arg.begin();; ++it) {
        std::size_t slashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++slashes;
        }
        if (it == arg.end()) {
            line.append(slashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            line.append(slashes * 2 + 1, L'\\');
        } else {
            line.append(slashes, L'\\');
        }
        line += *it;
    }
    line += L'"';
}

// Owns one HANDLE, treating null and INVALID_HANDLE_VALUE alike as empty.
struct Handle {
    HANDLE h = nullptr;
    ~Handle() { reset(); }
    void reset() {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = nullptr;
    }
    HANDLE release() { return std::exchange(h, nullptr); }
};

void _pipe(Handle& read_end, Handle& write_end, bool parent_reads) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    if (!CreatePipe(&read_end.h, &write_end.h, &sa, 0)) throw ToolError(_system_text(GetLastError()));
    // Both ends are created inheritable, then the end the parent keeps is made non-inheritable, so
    // the child receives only its own end.
    SetHandleInformation(parent_reads ? read_end.h : write_end.h, HANDLE_FLAG_INHERIT, 0);
}

HANDLE _spawn(const std::string& program, const std::vector<std::string>& args, HANDLE in, HANDLE out, HANDLE err) {
    std::wstring line;
    _append_quoted(line, _widen(program));
    for (const auto& a : args) {
        line += L' ';
        _append_quoted(line, _widen(a));
    }
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    const std::wstring exe = _widen(program);
    // With the application name given, CreateProcessW does not search for the program. The command
    // line buffer must be writable, and TRUE passes every inheritable handle on to the child.
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi)) {
        throw ToolError(_system_text(GetLastError()) + ": '" + program + "'");
    }
    // The thread handle is not used; the process handle passes to the caller, who must close it.
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// Reads until the pipe breaks or fails, which happens once every writer has closed. The mutex is
// held for each chunk, and tail_only chooses between keeping the tail and capping the total.
void _drain(HANDLE h, std::string* sink, std::mutex* m, bool tail_only) {
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) {
        std::lock_guard lock(*m);
        if (tail_only) {
            _append_tail(*sink, std::string_view(buf, got));
        } else {
            _append_capped(*sink, std::string_view(buf, got));
        }
    }
}

}  // namespace

ChildOutput run_with_time_limit(const std::string& program, const std::vector<std::string>& args,
                                std::chrono::milliseconds limit) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    Handle in;
    in.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    Handle out_r, out_w, err_r, err_w;
    _pipe(out_r, out_w, true);
    _pipe(err_r, err_w, true);
    Handle process;
    process.h = _spawn(program, args, in.h, out_w.h, err_w.h);
    in.reset();
    out_w.reset();
    err_w.reset();
    ChildOutput result;
    std::mutex m;
    // Both pipes are drained in parallel, so the child never blocks on a full pipe while this
    // thread waits for it to exit.
    std::thread out_thread(_drain, out_r.h, &result.out, &m, false);
    std::thread err_thread(_drain, err_r.h, &result.err, &m, false);
    const DWORD waited = WaitForSingleObject(process.h, static_cast<DWORD>(limit.count()));
    // Covers both a timeout and a failed wait. After the process ends, CancelSynchronousIo breaks
    // any ReadFile still blocked, so joining does not depend on another process closing the pipe.
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(process.h, 1);
        WaitForSingleObject(process.h, INFINITE);
        CancelSynchronousIo(out_thread.native_handle());
        CancelSynchronousIo(err_thread.native_handle());
        out_thread.join();
        err_thread.join();
        std::string command = "'" + program;
        for (const auto& a : args) command += " " + a;
        throw ToolError(command + "' timed out after " + _seconds_text(limit) + " seconds");
    }
    // The joins return once both pipes reach end of file.
    out_thread.join();
    err_thread.join();
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    result.exit_code = static_cast<int>(code);
    return result;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    Handle in_r, in_w, out_r, out_w, err_r, err_w;
    // The parent writes the input pipe, so false makes its write end the non-inheritable one.
    _pipe(in_r, in_w, false);
    _pipe(out_r, out_w, true);
    _pipe(err_r, err_w, true);
    process_ = _spawn(program, args, in_r.h, out_w.h, err_w.h);
    in_write_ = in_w.release();
    out_read_ = out_r.release();
    err_read_ = err_r.release();
    // read_until_line reads only standard output, so this thread keeps draining standard error
    // into err_tail_, keeping just the tail.
    err_thread_ = std::thread(_drain, static_cast<HANDLE>(err_read_), &err_tail_, &err_mutex_, true);
}

ChildProcess::~ChildProcess() {
    // Ending the child breaks the error pipe, which lets the drain thread's ReadFile return before
    // the join.
    terminate();
    if (err_thread_.joinable()) err_thread_.join();
    for (void* h : {process_, in_write_, out_read_, err_read_}) {
        if (h) CloseHandle(static_cast<HANDLE>(h));
    }
}

void ChildProcess::write_all(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        if (terminated_) throw ToolError("the child process was terminated");
        DWORD n = 0;
        // Synchronous WriteFile may report fewer bytes than asked, so the loop continues from
        // done.
        if (!WriteFile(static_cast<HANDLE>(in_write_), text.data() + done, static_cast<DWORD>(text.size() - done), &n,
                       nullptr)) {
            throw ToolError("could not write to the child process: " + _system_text(GetLastError()));
        }
        done += n;
    }
}

std::string ChildProcess::read_until_line(const std::string& marker, std::size_t limit) {
    std::size_t scan_from = 0;
    std::size_t searched_to = 0;
    char buf[READ_CHUNK];
    for (;;) {
        const std::size_t at = _find_marker_line(pending_, marker, &scan_from, &searched_to);
        if (at != std::string::npos) {
            std::string answer = pending_.substr(0, at);
            // The marker line and its newline are removed; later bytes stay in pending_ for the
            // next call.
            pending_.erase(0, pending_.find('\n', at) + 1);
            return answer;
        }
        if (terminated_) throw ToolError("the child process was terminated");
        if (pending_.size() > limit) throw ToolError(_too_long_message(limit));
        DWORD got = 0;
        // terminate() ends the process, which breaks the pipe and ends this read.
        if (!ReadFile(static_cast<HANDLE>(out_read_), buf, sizeof buf, &got, nullptr) || got == 0) {
            if (terminated_) throw ToolError("the child process was terminated");
            throw ToolError(_ended_message(error_tail()));
        }
        pending_.append(buf, got);
    }
}

void ChildProcess::terminate() {
    terminated_ = true;
    std::lock_guard lock(reap_mutex_);
    if (reaped_ || !process_) return;
    // Windows has no polite signal for a console-less child; end it at once.
    TerminateProcess(static_cast<HANDLE>(process_), 1);
    // Blocks until the process has fully ended; reaped_ then makes further calls return at once.
    WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
    reaped_ = true;
}

#endif

std::string ChildProcess::error_tail() const {
    // Returns a copy taken under err_mutex_, since a draining thread or another call may append to
    // the tail at the same time.
    std::lock_guard lock(err_mutex_);
    return err_tail_;
}

}  // namespace tessaline
