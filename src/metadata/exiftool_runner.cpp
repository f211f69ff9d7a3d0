#include "metadata/exiftool_runner.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "metadata/child_process.h"
#include "models/errors.h"
#include "models/text_util.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PREFLIGHT_START_FAILED = "Failed to start exiftool preflight: ";
constexpr std::string_view PREFLIGHT_FAILED =
    "ExifTool preflight failed. Ensure exiftool.exe and exiftool_files are bundled together. Detail: ";

// How deep an answer may nest. ExifTool's rows nest three or four levels (the
// list, a row, a list or structure value); the limit leaves room for deep
// structures while keeping a row safe to copy and walk, which recurses once
// per level (the parse itself does not).
constexpr int ANSWER_NESTING_LIMIT = 64;

// The most an answer may hold. One batch's ten tags come to tens of
// kilobytes; a tool that never stops writing must not fill memory.
constexpr std::size_t ANSWER_LIMIT = std::size_t{64} * 1024 * 1024;

#ifdef _WIN32
constexpr char PATH_LIST_SEPARATOR = ';';
#else
constexpr char PATH_LIST_SEPARATOR = ':';
#endif

bool _is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string _trim(std::string_view s) {
    while (!s.empty() && _is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && _is_space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

bool _is_executable_file(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return false;
#ifdef _WIN32
    return true;
#else
    return ::access(p.c_str(), X_OK) == 0;
#endif
}

// Whether the JSON text `text` opens more than `limit` lists or objects
// inside one another (brackets inside strings do not count).
bool _nests_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// ExifTool's JSON writer passes bytes of tag values through that are not
// UTF-8; a JSON parser refuses them, so they become U+FFFD first.
std::string _valid_utf8(std::string text) {
    if (valid_utf8_prefix(text) == text.size()) return text;
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t ok = valid_utf8_prefix(std::string_view(text).substr(pos));
        out.append(text, pos, ok);
        pos += ok;
        if (pos < text.size()) {
            out += "\xEF\xBF\xBD";
            ++pos;
        }
    }
    return out;
}

// The key under which a "SourceFile" text is matched with the text we sent.
// ExifTool on Windows reports paths with forward slashes.
std::string _match_key(std::string text) {
#ifdef _WIN32
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
#endif
    return text;
}

// Removes the links made for one request, however the request ends.
class LinkCleanup {
public:
    explicit LinkCleanup(std::vector<std::string>& links) : links_(links) {}
    ~LinkCleanup() {
        for (const auto& link : links_) {
            std::error_code ec;
            fs::remove(link, ec);
        }
    }
    LinkCleanup(const LinkCleanup&) = delete;
    LinkCleanup& operator=(const LinkCleanup&) = delete;

private:
    std::vector<std::string>& links_;
};

}  // namespace

std::string own_executable_dir() {
#ifdef _WIN32
    std::wstring buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0 || n >= buf.size()) return {};
    buf.resize(n);
    std::error_code ec;
    fs::path p = fs::canonical(fs::path(buf), ec);
    if (ec) p = fs::path(buf);
    const std::u8string dir = p.parent_path().u8string();
    return std::string(reinterpret_cast<const char*>(dir.data()), dir.size());
#else
    std::error_code ec;
    // The kernel's link already names the file with every symbolic link
    // resolved.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path().string();
#endif
}

std::string find_exiftool(const std::string& exe_dir, const std::string& path_env) {
    if (!exe_dir.empty()) {
        const fs::path beside = fs::path(exe_dir) / "exiftool.exe";
        std::error_code ec;
        if (fs::exists(beside, ec)) return beside.string();
    }
    std::vector<std::string> dirs;
    std::size_t start = 0;
    while (start <= path_env.size()) {
        std::size_t end = path_env.find(PATH_LIST_SEPARATOR, start);
        if (end == std::string::npos) end = path_env.size();
        // An empty entry would mean the current folder, which is whatever
        // folder the program was started from; it is not searched.
        if (end > start) dirs.push_back(path_env.substr(start, end - start));
        start = end + 1;
    }
    for (const char* name : {"exiftool.exe", "exiftool"}) {
        for (const auto& dir : dirs) {
            const fs::path candidate = fs::path(dir) / name;
            if (_is_executable_file(candidate)) return candidate.string();
        }
    }
    return {};
}

ExifToolRunner::ExifToolRunner(std::chrono::milliseconds preflight_limit)
    : preflight_limit_(preflight_limit) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): only setenv() races with getenv(), and the program never calls it.
    const char* path_env = std::getenv("PATH");
    executable_ = find_exiftool(own_executable_dir(), path_env ? path_env : "");
}

ExifToolRunner::ExifToolRunner(std::string executable, std::chrono::milliseconds preflight_limit)
    : executable_(std::move(executable)), preflight_limit_(preflight_limit) {}

ExifToolRunner::~ExifToolRunner() {
    try {
        stop();
    } catch (...) {
        // Ending the child is best effort here; the destructor must not throw.
    }
}

std::shared_ptr<ChildProcess> ExifToolRunner::helper() const {
    std::lock_guard lock(mutex_);
    return helper_;
}

void ExifToolRunner::_preflight() const {
    if (executable_.empty()) throw ToolError(std::string(EXIFTOOL_NOT_FOUND_MESSAGE));
    ChildOutput out;
    try {
        out = run_with_time_limit(executable_, {"-ver"}, preflight_limit_);
    } catch (const ToolError& e) {
        throw ToolError(std::string(PREFLIGHT_START_FAILED) + e.what());
    }
    if (out.exit_code == 0) return;
    std::string detail = _trim(out.err);
    if (detail.empty()) detail = _trim(out.out);
    if (detail.empty()) detail = "exit code " + std::to_string(out.exit_code);
    throw ToolError(std::string(PREFLIGHT_FAILED) + detail);
}

void ExifToolRunner::start() {
    if (helper()) return;
    _preflight();
    auto child = std::make_shared<ChildProcess>(executable_, std::vector<std::string>{"-stay_open", "True", "-@", "-"});
    std::lock_guard lock(mutex_);
    if (!helper_) helper_ = std::move(child);
    // else: another start won the race; `child` is ended as it goes out of scope.
}

void ExifToolRunner::stop() {
    std::shared_ptr<ChildProcess> child;
    std::string link_dir;
    {
        std::lock_guard lock(mutex_);
        child = std::move(helper_);
        helper_.reset();
        link_dir = std::exchange(link_dir_, std::string());
    }
    if (!link_dir.empty()) {
        std::error_code ec;
        fs::remove_all(link_dir, ec);
    }
    // A request blocked on this child sees it end and fails; the object itself
    // lives on until that request lets go of it.
    if (child) child->terminate();
}

// ExifTool reads its arguments one per line and takes a line beginning with
// "-" as an option, drops a line beginning with "#" and strips white space at
// the start of a line. It also writes a path that is not UTF-8 with "?" in
// place of the bad bytes. So:
// - a relative path that begins with "-", "#" or white space is sent as
//   "./" followed by the path;
// - a path containing a line break or not valid UTF-8 is sent as a symbolic
//   link with a plain name, in a private folder of our own, pointing to the
//   file (never anything under the archive roots).
std::string ExifToolRunner::_argument_for(const std::string& path, std::vector<std::string>& links) {
#ifndef _WIN32
    const bool needs_link =
        path.find_first_of("\r\n") != std::string::npos || valid_utf8_prefix(path) != path.size();
    if (needs_link) {
        std::string dir;
        {
            std::lock_guard lock(mutex_);
            if (link_dir_.empty()) {
                std::error_code ec;
                std::string tmpl = (fs::temp_directory_path(ec) / "tessaline-exiftool-XXXXXX").string();
                if (ec) tmpl = "/tmp/tessaline-exiftool-XXXXXX";
                if (::mkdtemp(tmpl.data()) == nullptr) {
                    throw ToolError("Could not create a temporary folder for ExifTool: " +
                                    std::error_code(errno, std::generic_category()).message());
                }
                link_dir_ = tmpl;
            }
            dir = link_dir_;
        }
        // Keep a plain extension: ExifTool uses it to tell some formats apart.
        std::string ext;
        const std::size_t dot = path.find_last_of("./");
        if (dot != std::string::npos && path[dot] == '.') {
            ext = path.substr(dot);
            const bool plain = ext.size() <= 9 && ext.find_first_not_of(
                                                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
                                                      1) == std::string::npos;
            if (!plain) ext.clear();
        }
        std::string link = dir + "/" + std::to_string(++link_number_) + ext;
        std::error_code ec;
        fs::path target = fs::absolute(fs::path(path), ec);
        if (ec) target = fs::path(path);
        fs::create_symlink(target, link, ec);
        if (ec) throw ToolError("Could not create a link for ExifTool at " + link + ": " + ec.message());
        links.push_back(link);
        return link;
    }
#else
    (void)links;
#endif
    if (!path.empty() && (path[0] == '-' || path[0] == '#' || _is_space(path[0]))) return "./" + path;
    return path;
}

std::vector<MetadataRow> ExifToolRunner::get_metadata_batch(const std::vector<std::string>& paths,
                                                            const std::vector<std::string>& params) {
    if (paths.empty()) return {};
    std::shared_ptr<ChildProcess> child = helper();
    if (!child) {
        start();
        child = helper();
    }
    if (!child) return {};

    std::lock_guard request_lock(request_mutex_);
    const std::string marker = "{ready" + std::to_string(++request_number_) + "}";
    std::vector<std::string> links;
    LinkCleanup cleanup(links);

    // "-ExifTool:Error" makes ExifTool put its per-file error into the row;
    // without it the error only reaches standard error.
    std::string request = "-json\n-G\n-ExifTool:Error\n";
#ifdef _WIN32
    request += "-charset\nfilename=utf8\n";
#endif
    for (const auto& p : params) request += p + "\n";
    std::unordered_map<std::string, const std::string*> original_of;
    original_of.reserve(paths.size());
    for (const auto& path : paths) {
        const std::string sent = _argument_for(path, links);
        original_of.emplace(_match_key(sent), &path);
        request += sent + "\n";
    }
    request += "-execute" + std::to_string(request_number_) + "\n";

    std::string answer;
    try {
        child->write_all(request);
        answer = child->read_until_line(marker, ANSWER_LIMIT);
    } catch (const ToolError& e) {
        throw ToolError(std::string("ExifTool request failed: ") + e.what());
    }

    return parse_batch_answer(std::move(answer), original_of);
}

std::vector<MetadataRow> parse_batch_answer(std::string answer,
                                            const std::unordered_map<std::string, const std::string*>& original_of) {
    answer = _valid_utf8(_trim(answer));
    if (answer.empty()) return {};
    if (_nests_deeper_than(answer, ANSWER_NESTING_LIMIT)) {
        throw ToolError("ExifTool request failed: its answer is nested more than " +
                        std::to_string(ANSWER_NESTING_LIMIT) + " levels deep");
    }
    MetadataRow parsed = MetadataRow::parse(answer, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) {
        throw ToolError("ExifTool request failed: its answer is not a JSON list: " + answer.substr(0, 200));
    }
    std::vector<MetadataRow> rows;
    rows.reserve(parsed.size());
    for (auto& row : parsed) {
        if (!row.is_object()) continue;
        const auto it = row.find("SourceFile");
        if (it != row.end() && it->is_string()) {
            const auto found = original_of.find(_match_key(it->get<std::string>()));
            if (found != original_of.end()) *it = *found->second;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace tessaline
