#pragma once

// Helpers for the fault tests: a whole scan through ScanWorker on a cache of
// the test's own, a look into a cache file from outside, a check that no
// child process was left behind, and a forked child to run code that must not
// touch the test process (mounts, a lock holder, a process to kill).

#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QObject>
#include <QStringList>

#include "app/scan_controller.h"
#include "app/scan_worker.h"
#include "models/scan_result.h"
#include "support/fake_exiftool.h"

namespace tessaline::testing {

// A stand-in ExifTool that appends its pid to `dir`/pids and runs the Perl
// of a case at three moments: `on_ver` in the -ver preflight before it
// answers, `on_start` when the persistent process starts, `on_request` before
// each answer (which it may change: $answer holds the rows, ended by a line
// break if need be, $ready the end marker, @paths the paths, $batch counts requests from 1). Its rows carry
// every field the checks want, so a file paired with its row has no issue.
inline std::string write_faulty_exiftool(const std::string& dir, const std::string& on_ver, const std::string& on_start,
                                  const std::string& on_request) {
    const std::string script = R"PERL(#!/usr/bin/perl
use strict; use warnings;
$| = 1;
sub note_pid { open(my $f, '>>', ")PERL" + dir + R"PERL(/pids") or die; print $f "$_[0]\n"; close $f; }
note_pid($$);
if (@ARGV && $ARGV[0] eq '-ver') { )PERL" + on_ver + R"PERL(; print "12.57\n"; exit 0; }
)PERL" + on_start + R"PERL(;
sub esc { my $s = shift; $s =~ s/\\/\\\\/g; $s =~ s/"/\\"/g; return $s; }
sub rows {
    return "[" . join(",\n", map { "{\"SourceFile\": \"" . esc($_) . "\", \"EXIF:DateTimeOriginal\": \"2020:01:01 10:00:00\", "
        . "\"EXIF:Model\": \"M\", \"EXIF:LensModel\": \"L\", \"EXIF:Copyright\": \"C\"}" } @_) . "]\n";
}
my @paths; my $batch = 0;
while (my $line = <STDIN>) {
    chomp $line;
    if ($line =~ /^-execute(\d+)$/) {
        my $ready = "{ready$1}\n"; $batch++;
        my $answer = @paths ? rows(@paths) : "";
        )PERL" + on_request + R"PERL(;
        $answer .= "\n" if length($answer) && $answer !~ /\n\z/;
        print $answer . $ready;
        @paths = ();
    } elsif ($line !~ /^-/) {
        push @paths, $line;
    }
}
)PERL";
    return write_file(dir + "/exiftool", script, true);
}

// What one scan through the worker ended with.
struct WorkerOutcome {
    std::optional<ScanResult> result;  // scan_completed
    std::optional<std::string> failure;  // scan_failed
    std::vector<std::string> texts;      // every stage_update, in order

    bool has_text(const std::string& part) const {
        for (const auto& t : texts) {
            if (t.find(part) != std::string::npos) return true;
        }
        return false;
    }
    // The failure text up to its "During:" line.
    std::string failure_head() const {
        if (!failure) return "<no failure>";
        return failure->substr(0, failure->find("\nDuring: "));
    }
};

// Runs one scan the way the window does, on the worker's thread, with the
// cache at `db_path`. `on_text` runs on the worker thread for every stage text
// and may call worker.cancel(); `hook` becomes the controller's stage hook.
inline WorkerOutcome run_worker_scan(const std::vector<std::string>& roots, const ScanOptions& options,
                                     const std::string& db_path,
                                     std::function<void(ScanWorker&, const std::string&)> on_text = {},
                                     std::function<void(std::string_view)> hook = {}) {
    ScanWorker::set_controller_factory([db_path, hook](const ScanWorker&) {
        auto controller = std::make_unique<ScanController>(db_path);
        controller->set_stage_hook(hook);
        return controller;
    });
    WorkerOutcome outcome;
    // The slots run on the scan thread and write the outcome under this
    // mutex; taking it once more after wait() orders those writes before the
    // reads here in a way ThreadSanitizer can see (QThread::wait orders them
    // too, but through Qt's own uninstrumented futex). Recursive: on_text may
    // cancel, and cancel() emits a stage text on this same thread.
    std::recursive_mutex mutex;
    {
        QStringList qroots;
        for (const auto& r : roots) qroots << QString::fromStdString(r);
        ScanWorker worker(qroots, options);
        // Direct connections: no event loop runs here, and the outcome is
        // read only after the thread has ended.
        QObject::connect(
            &worker, &ScanWorker::stage_update, &worker,
            [&](const QString& text) {
                std::lock_guard lock(mutex);
                outcome.texts.push_back(text.toStdString());
                if (on_text) on_text(worker, outcome.texts.back());
            },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &ScanWorker::scan_completed, &worker,
            [&](const ScanResult& r) {
                std::lock_guard lock(mutex);
                outcome.result = r;
            },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &ScanWorker::scan_failed, &worker,
            [&](const QString& t) {
                std::lock_guard lock(mutex);
                outcome.failure = t.toStdString();
            },
            Qt::DirectConnection);
        worker.start();
        worker.wait();
        std::lock_guard lock(mutex);
    }
    ScanWorker::set_controller_factory({});
    return outcome;
}

// A look at a cache file through a connection of its own, as another process
// would take it: the number of rows of `table` and SQLite's integrity check.
struct CacheLook {
    long long rows = -1;      // -1: the file could not be read
    std::string integrity;    // "ok" for a sound file
    std::string error;
};

inline CacheLook look_at_cache(const std::string& db_path, const char* table = "files") {
    CacheLook look;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        look.error = db ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close_v2(db);
        return look;
    }
    const auto one_value = [&](const std::string& sql) -> std::optional<std::string> {
        sqlite3_stmt* stmt = nullptr;
        std::optional<std::string> value;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(stmt, 0);
            value = text ? reinterpret_cast<const char*>(text) : "";
        } else {
            look.error = sqlite3_errmsg(db);
        }
        sqlite3_finalize(stmt);
        return value;
    };
    if (auto n = one_value(std::string("SELECT COUNT(*) FROM ") + table)) look.rows = std::stoll(*n);
    if (auto check = one_value("PRAGMA integrity_check")) look.integrity = *check;
    sqlite3_close_v2(db);
    return look;
}

// The pids a stand-in ExifTool wrote to `pid_file`, one a line.
inline std::vector<pid_t> read_pids(const std::string& pid_file) {
    std::vector<pid_t> pids;
    std::ifstream in(pid_file);
    for (long pid = 0; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

// Empty when `pid` has ended and is not an unreaped child of this process;
// otherwise what is wrong. A process that another parent inherited may stay a
// zombie for a moment, which is that parent's business.
inline std::string leftover_process(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::string problem;
    do {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        if (!in) return {};
        const std::string stat((std::istreambuf_iterator<char>(in)), {});
        const std::size_t close = stat.rfind(')');
        char state = '?';
        long ppid = 0;
        if (close == std::string::npos || std::sscanf(stat.c_str() + close + 2, "%c %ld", &state, &ppid) != 2) {
            return {};
        }
        if (state == 'Z' && ppid != ::getpid()) return {};
        problem = "process " + std::to_string(pid) + (state == 'Z' ? " is an unreaped child" : " still runs");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return problem;
}

// A forked child running `body`; the child's answer is the text `body`
// returns (or the failure it threw). The child never returns into the test
// framework: it ends with _exit.
class ForkedChild {
public:
    explicit ForkedChild(const std::function<std::string()>& body) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::close(fds[0]);
            std::string text;
            try {
                text = body();
            } catch (const std::exception& e) {
                text = std::string("child failed: ") + e.what();
            } catch (...) {
                text = "child failed";
            }
            for (std::size_t done = 0; done < text.size();) {
                const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::_exit(0);
        }
        ::close(fds[1]);
        fd_ = fds[0];
    }
    ~ForkedChild() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    pid_t pid() const { return pid_; }

    // Everything the child wrote, once it has ended (killed after `limit`).
    std::string answer(std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buf[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                   std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ::kill(pid_, SIGKILL);
                text += "<child timed out>";
                break;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        wait();
        return text;
    }

    // Waits for the child to end; its wait status.
    int wait() {
        if (!reaped_) {
            while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    int status_ = 0;
    bool reaped_ = false;
};

}  // namespace tessaline::testing
