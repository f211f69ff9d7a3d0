// tessaline-scan: the scan pipeline without a window. Runs one scan over the
// roots given, writes a report and tells the outcome by its exit status.

#include <cxxabi.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include "app/scan_controller.h"
#include "models/report_writer.h"
#include "storage/scan_database.h"

namespace tessaline {
namespace {

// The system's words for `err` (strerror() without its shared buffer).
std::string _error_text(int err) { return std::generic_category().message(err); }

// 130 follows the shell convention of 128 plus the SIGINT number, 2.
constexpr int EXIT_CLEAN = 0;
constexpr int EXIT_ISSUES = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_FAILED = 3;
constexpr int EXIT_CANCELLED = 130;

// Printed on standard output for --help, and on standard error after the message of a usage error.
constexpr const char* USAGE =
    "usage: tessaline-scan [options] ROOT [ROOT...]\n"
    "\n"
    "Checks the photo archives under each ROOT and writes a report.\n"
    "\n"
    "options:\n"
    "  --no-recursive      only files directly inside each root\n"
    "  --skip LIST         comma-separated checks to leave out: integrity, sidecar,\n"
    "                      duplicate, metadata, timestamp, preview\n"
    "  --similarity        also look for visually similar images\n"
    "  --threshold N       similarity threshold, 1 to 16 (default 6)\n"
    "  --cache PATH        hash cache file (default ~/.tessaline/tessaline.db)\n"
    "  --format FORMAT     json (default), csv, or full\n"
    "  --output FILE       write the report to FILE instead of standard output\n"
    "  --trace             print every stage text and progress report on standard error\n"
    "  --help              show this help\n"
    "  --version           show the version\n"
    "\n"
    "exit status: 0 no issues, 1 issues found, 2 usage error, 3 scan failed, 130 cancelled\n";

std::atomic<bool> g_interrupted{false};

// A first interrupt only sets the flag, so the scan stops at its next cancellation point and its
// partial report is still written.
void _on_sigint(int) {
    g_interrupted.store(true);
    // A second Ctrl-C ends the program at once.
    ::signal(SIGINT, SIG_DFL);
}

// Options start from ScanOptions' defaults; only the report format is set here.
struct Arguments {
    std::vector<std::string> roots;
    ScanOptions options;
    std::optional<std::string> cache;
    std::string format = "json";
    std::optional<std::string> output;
    bool trace = false;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Walks argv once. Empty arguments, a lone "-", any argument not starting with '-', and everything
// after "--" become roots. value() advances i past what it consumes, so "--cache --trace" takes
// "--trace" as the path. A repeated option overwrites the earlier one. Options are handled in
// order, so "--bogus --help" fails at --bogus. done tells the caller that help or the version was
// printed and no scan should run.
Arguments _parse(int argc, char** argv, bool& done) {
    Arguments args;
    bool only_roots = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](const char* name) -> std::string {
            if (i + 1 >= argc) throw UsageError(std::string(name) + " needs a value");
            return argv[++i];
        };
        if (only_roots || arg.empty() || arg[0] != '-' || arg == "-") {
            args.roots.push_back(arg);
        } else if (arg == "--") {
            only_roots = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << USAGE;
            done = true;
            return args;
        } else if (arg == "--version") {
            std::cout << "tessaline-scan 0.1.0\n";
            done = true;
            return args;
        } else if (arg == "--no-recursive") {
            args.options.recursive = false;
        } else if (arg == "--similarity") {
            args.options.run_similarity = true;
        } else if (arg == "--trace") {
            args.trace = true;
        } else if (arg == "--skip") {
            // An empty value yields no items and is accepted; "integrity,,preview" yields an empty
            // item and fails. Similarity cannot be skipped here because it is off unless
            // --similarity turns it on.
            std::stringstream list(value("--skip"));
            std::string item;
            while (std::getline(list, item, ',')) {
                if (item == "integrity") args.options.run_integrity = false;
                else if (item == "sidecar") args.options.run_sidecar = false;
                else if (item == "duplicate") args.options.run_duplicate = false;
                else if (item == "metadata") args.options.run_metadata = false;
                else if (item == "timestamp") args.options.run_timestamp = false;
                else if (item == "preview") args.options.run_preview = false;
                else throw UsageError("unknown check in --skip: '" + item + "'");
            }
        } else if (arg == "--threshold") {
            const std::string text = value("--threshold");
            char* end = nullptr;
            errno = 0;
            // strtol accepts leading spaces and a sign, so " 6" and "+6" pass. "6x" fails because
            // end must reach the terminator, and errno catches values out of long's range; 0 and
            // 17 fail the bounds.
            const long n = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || errno != 0 || n < 1 || n > 16) {
                throw UsageError("--threshold must be a whole number from 1 to 16, not '" + text + "'");
            }
            args.options.similarity_threshold = static_cast<int>(n);
        } else if (arg == "--cache") {
            args.cache = value("--cache");
        } else if (arg == "--format") {
            args.format = value("--format");
            if (args.format != "json" && args.format != "csv" && args.format != "full") {
                throw UsageError("--format must be json, csv or full, not '" + args.format + "'");
            }
        } else if (arg == "--output") {
            args.output = value("--output");
        } else {
            throw UsageError("unknown option '" + arg + "'");
        }
    }
    // Not reached after --help or --version, which return above.
    if (args.roots.empty()) throw UsageError("at least one ROOT is needed");
    return args;
}

// The unique_ptr frees the buffer __cxa_demangle allocates; when demangling fails, the mangled
// name is used instead.
std::string _demangled_type(const std::exception& e) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(typeid(e).name());
}

void _append_extra(std::string& out, const ExtraValue& value) {
    if (const auto* s = std::get_if<std::string>(&value)) {
        append_json_string(out, *s);
    } else if (const auto* n = std::get_if<std::int64_t>(&value)) {
        out += std::to_string(*n);
    } else if (const auto* d = std::get_if<double>(&value)) {
        // JSON has no NaN or infinity, so those become null; finite values are formatted by
        // nlohmann.
        out += std::isfinite(*d) ? nlohmann::json(*d).dump() : "null";
    } else {
        // Reached for any value that is not a string, integer or double.
        const auto& list = std::get<std::vector<std::string>>(value);
        out.push_back('[');
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0) out += ", ";
            append_json_string(out, list[i]);
        }
        out.push_back(']');
    }
}

// The whole result: cancelled flag, per-stage counts in order, and every
// issue with its severity and extra data.
std::string _full_report(const ScanResult& result) {
    // Built by hand so the summary keeps stage order as a list of [name, count] pairs; empty lists
    // print as "[]".
    std::string out = "{\n  \"cancelled\": ";
    out += result.cancelled ? "true" : "false";
    out += ",\n  \"scanner_summary\": [";
    const auto& entries = result.scanner_summary.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out += i == 0 ? "\n    [" : ",\n    [";
        append_json_string(out, entries[i].first);
        out += ", " + std::to_string(entries[i].second) + "]";
    }
    out += entries.empty() ? "],\n" : "\n  ],\n";
    out += "  \"issues\": [";
    for (std::size_t i = 0; i < result.issues.size(); ++i) {
        const Issue& issue = result.issues[i];
        out += i == 0 ? "\n    {" : ",\n    {";
        out += "\n      \"type\": ";
        append_json_string(out, issue.type);
        out += ",\n      \"severity\": ";
        append_json_string(out, issue.severity);
        out += ",\n      \"file_path\": ";
        append_json_string(out, issue.file_path);
        out += ",\n      \"description\": ";
        append_json_string(out, issue.description);
        out += ",\n      \"extra_data\": {";
        bool first = true;
        for (const auto& [key, value] : issue.extra_data) {
            out += first ? "" : ", ";
            first = false;
            append_json_string(out, key);
            out += ": ";
            _append_extra(out, value);
        }
        out += "}\n    }";
    }
    out += result.issues.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

// Loops over partial writes and retries on EINTR; on failure it returns false with errno still set
// by the failing write.
bool _write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// One self-updating line on a terminal: the latest stage text and percentage.
class ProgressLine {
public:
    void text(const std::string& t) {
        text_ = t;
        draw();
    }
    void progress(long long current, long long total) {
        // Integer division truncates: 1250 of 4000 shows 31%.
        percent_ = total > 0 ? static_cast<int>(current * 100 / total) : 0;
        draw();
    }
    void clear() {
        // "\r" returns to column 0 and ESC[K erases the rest of the line; nothing is written if no
        // line was drawn.
        if (drawn_) std::cerr << "\r\033[K" << std::flush;
    }

private:
    void draw() {
        // Each update redraws the whole line, percentage first.
        std::cerr << "\r\033[K" << percent_ << "% " << text_ << std::flush;
        drawn_ = true;
    }
    std::string text_;
    int percent_ = 0;
    bool drawn_ = false;
};

int _run(int argc, char** argv) {
    Arguments args;
    try {
        bool done = false;
        args = _parse(argc, argv, done);
        if (done) return EXIT_CLEAN;
    } catch (const UsageError& e) {
        std::cerr << "tessaline-scan: " << e.what() << "\n" << USAGE;
        return EXIT_USAGE;
    }

    ::signal(SIGINT, _on_sigint);
    // The self-updating line appears only when standard error is a terminal and --trace is off;
    // --trace prints one line per event instead, and otherwise nothing is shown.
    const bool live = !args.trace && ::isatty(STDERR_FILENO) != 0;
    ProgressLine line;

    ScanResult result;
    try {
        // A constructor failure is caught below like a stage failure and exits with status 3; only
        // std::exception types are caught.
        ScanController controller(args.cache ? *args.cache : default_cache_path());
        // The lambda runs directly, because the signal is emitted on this thread; using the
        // controller as context ends the connection when the controller is destroyed.
        QObject::connect(&controller, &ScanController::stage_changed, &controller, [&](const QString& text) {
            if (args.trace) {
                std::cerr << "stage: " << text.toStdString() << "\n";
            } else if (live) {
                line.text(text.toStdString());
            }
        });
        const auto progress = [&](long long current, long long total) {
            if (args.trace) {
                std::cerr << "progress: " << current << "/" << total << "\n";
            } else if (live) {
                line.progress(current, total);
            }
        };
        result = controller.run_scan(args.roots, args.options, progress, [] { return g_interrupted.load(); });
    } catch (const std::exception& e) {
        // Clearing first keeps the error message from being appended to a half-drawn progress
        // line.
        if (live) line.clear();
        std::cerr << "tessaline-scan: scan failed: " << _demangled_type(e) << ": " << e.what() << "\n";
        return EXIT_FAILED;
    }
    if (live) line.clear();

    // A cancelled scan still gets a report; only the full format records that it was cancelled.
    std::string report;
    if (args.format == "csv") {
        report = csv_report(result.issues);
    } else if (args.format == "json") {
        report = json_report(result.issues);
    } else {
        report = _full_report(result);
    }

    int fd = STDOUT_FILENO;
    if (args.output) {
        // O_TRUNC replaces an existing file; the 0644 mode is reduced by the umask.
        fd = ::open(args.output->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::cerr << "tessaline-scan: cannot write " << *args.output << ": " << _error_text(errno) << "\n";
            return EXIT_FAILED;
        }
    }
    const bool written = _write_all(fd, report);
    // Saved before close(), which may overwrite errno.
    const int saved = errno;
    // A close failure is reported only when the write succeeded, so a failed write keeps its own
    // error text.
    if (args.output && ::close(fd) != 0 && written) {
        std::cerr << "tessaline-scan: cannot write " << *args.output << ": " << _error_text(errno) << "\n";
        return EXIT_FAILED;
    }
    if (!written) {
        std::cerr << "tessaline-scan: cannot write the report: " << _error_text(saved) << "\n";
        return EXIT_FAILED;
    }

    // The flag is checked as well, so an interrupt after the last cancellation point still exits
    // 130 even though the result is complete.
    if (result.cancelled || g_interrupted.load()) return EXIT_CANCELLED;
    // Any issue counts, INFO included: "--skip metadata" with timestamp still on adds the
    // skipped-dependency issue and exits 1.
    return result.issues.empty() ? EXIT_CLEAN : EXIT_ISSUES;
}

}  // namespace
}  // namespace tessaline

int main(int argc, char** argv) { return tessaline::_run(argc, argv); }
