/*
 * Turns a list of root folders into file records for regular files with a supported extension, and
 * provides the path helpers used to build those records. discover() skips every root that is not
 * an existing folder and hands the rest to walk_root(). walk_root() keeps an explicit stack of
 * folders: it pops one, lists it, pushes subfolders when recursive_ is set, and records each
 * regular file with its joined path, size, modification time in seconds and upper-case extension.
 * On Windows the walk uses std::filesystem; elsewhere it uses opendir/readdir and fstatat relative
 * to the open folder, without following links.
 */
#include "discovery/file_discovery.h"

#include <algorithm>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <filesystem>
#include <system_error>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace tessaline {
namespace {

#ifdef _WIN32
// SEP is the only separator ever written; _is_sep also accepts '/' on Windows so mixed input still
// splits correctly.
constexpr char SEP = '\\';
bool _is_sep(char c) { return c == '\\' || c == '/'; }
#else
constexpr char SEP = '/';
bool _is_sep(char c) { return c == '/'; }
#endif

// ASCII-only and locale-independent: bytes outside a-z, including UTF-8 lead and continuation
// bytes, pass through unchanged.
char _ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

#ifndef _WIN32
// Seconds plus nanoseconds as one double, e.g. 10 s and 500000000 ns give 10.5.
double _mtime_of(const struct stat& st) {
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}
#endif

}  // namespace

std::string supported_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    // Rejects "photo" (no dot), ".jpg" (dot first) and "photo." (dot last); for "a.b.jpg" the last
    // dot gives "jpg".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    const auto ext = name.substr(dot + 1);
    // The longest supported extension has four letters; anything longer can
    // be rejected without building a string.
    if (ext.size() > 4) return {};
    std::string upper(ext);
    std::transform(upper.begin(), upper.end(), upper.begin(), _ascii_upper);
    // Returns the upper-cased spelling itself, so "jpeg" yields "JPEG", not "JPG".
    for (auto supported : SUPPORTED_EXTENSIONS) {
        if (upper == supported) return upper;
    }
    return {};
}

std::string normalize_path(std::string_view path) {
    std::string prefix;  // "/" for an absolute path; a drive ("C:") plus "\" on Windows
    std::size_t i = 0;
#ifdef _WIN32
    if (path.size() >= 2 && path[1] == ':') {
        prefix.assign(path.substr(0, 2));
        i = 2;
    }
#endif
    // Any run of leading separators collapses to one: "//a/./b//" gives prefix "/" and continues
    // at "a", producing "/a/b".
    if (i < path.size() && _is_sep(path[i])) {
        prefix.push_back(SEP);
        while (i < path.size() && _is_sep(path[i])) ++i;
    }
    std::string out = prefix;
    while (i < path.size()) {
        std::size_t j = i;
        while (j < path.size() && !_is_sep(path[j])) ++j;
        const auto part = path.substr(i, j - i);
        if (!part.empty() && part != ".") {
            // A separator goes in only after something beyond the prefix, so "/" plus "a" is "/a",
            // and "C:" plus "foo" stays "C:foo".
            if (out.size() > prefix.size()) out.push_back(SEP);
            out.append(part);
        }
        i = j;
        while (i < path.size() && _is_sep(path[i])) ++i;
    }
    // Reached for "" or "./."; a bare "/" keeps its prefix and returns "/".
    if (out.empty()) return std::string(1, '.');
    return out;
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder);
    // An empty folder adds no separator: join_path("", "x") is "x".
    if (!out.empty() && !_is_sep(out.back())) out.push_back(SEP);
    out.append(name);
    return out;
}

std::string_view path_folder(std::string_view path) {
    std::size_t i = path.size();
    while (i > 0 && !_is_sep(path[i - 1])) --i;
    // i stops one past the last separator: "a/b/c.jpg" gives i = 4 and folder "a/b".
    return i == 0 ? std::string_view{} : path.substr(0, i - 1);
}

std::string_view path_name(std::string_view path) {
    std::size_t i = path.size();
    while (i > 0 && !_is_sep(path[i - 1])) --i;
    // A path ending in a separator yields an empty name.
    return path.substr(i);
}

std::vector<FileRecord> FileDiscovery::discover(const std::vector<std::string>& roots) const {
    std::vector<FileRecord> records;
    // Records are appended root by root; a folder reachable from two roots is listed twice.
    for (const auto& root : roots) {
#ifdef _WIN32
        std::error_code ec;
        if (!std::filesystem::is_directory(std::filesystem::u8path(root), ec) || ec) continue;
#else
        struct stat st {};
        if (root.empty() || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
#endif
        walk_root(root, records);
    }
    return records;
}

#ifdef _WIN32

void FileDiscovery::walk_root(const std::string& root, std::vector<FileRecord>& out) const {
    namespace fs = std::filesystem;
    // An explicit stack keeps deep trees off the call stack; being last-in first-out, the
    // subfolder pushed last is walked first.
    std::vector<std::string> stack{normalize_path(root)};
    while (!stack.empty()) {
        // Moved out before pop_back(), which destroys the element.
        const std::string folder = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(fs::u8path(folder), ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            // An error while iterating abandons the rest of this folder; subfolders already pushed
            // are still walked.
            if (ec) break;
            // symlink_status does not follow links, so a link to a folder is neither a folder nor
            // a regular file and is skipped, which also prevents cycles.
            const auto status = it->symlink_status(ec);
            if (ec) break;
            const std::string name = it->path().filename().u8string();
            if (fs::is_directory(status)) {
                if (recursive_) stack.push_back(join_path(folder, name));
                continue;
            }
            if (!fs::is_regular_file(status)) continue;
            std::string ext = supported_extension(name);
            if (ext.empty()) continue;
            const auto size = it->file_size(ec);
            // A file whose size or time cannot be read is skipped and the listing goes on.
            if (ec) { ec.clear(); continue; }
            const auto time = it->last_write_time(ec);
            if (ec) { ec.clear(); continue; }
            // The file clock is converted to the system clock so the time is seconds since the
            // same epoch as the POSIX branch.
            const auto since_epoch = std::chrono::duration<double>(
                std::chrono::clock_cast<std::chrono::system_clock>(time).time_since_epoch());
            out.push_back(FileRecord{join_path(folder, name), static_cast<std::int64_t>(size),
                                     since_epoch.count(), std::move(ext)});
        }
    }
}

#else

void FileDiscovery::walk_root(const std::string& root, std::vector<FileRecord>& out) const {
    std::vector<std::string> stack{normalize_path(root)};
    while (!stack.empty()) {
        const std::string folder = std::move(stack.back());
        stack.pop_back();
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) continue;  // no permission, vanished, path too long
        const int dfd = ::dirfd(dir);
        for (;;) {
            errno = 0;
            // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc's readdir() is safe per stream; this one is ours alone.
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) break;  // end of listing, or a read error: abandon the rest
            const char* name = entry->d_name;
            // "." and ".." are skipped; pushing them would walk the same folder again or climb
            // above the root.
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;

            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                // Some file systems do not fill in the type; ask, without following links.
                struct stat st {};
                // The lookup uses the bare name relative to the folder's descriptor; anything
                // neither folder nor regular file is mapped to DT_LNK and so skipped below.
                if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) break;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
            }
            if (type == DT_DIR) {
                if (recursive_) stack.push_back(join_path(folder, name));
                continue;
            }
            if (type != DT_REG) continue;

            std::string ext = supported_extension(name);
            if (ext.empty()) continue;
            struct stat st {};
            // Status is read again even when d_type was known, because size and time come only
            // from it.
            if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            // Replaced by a link or a folder since the listing: no longer a regular file.
            if (!S_ISREG(st.st_mode)) continue;
            out.push_back(FileRecord{join_path(folder, name), static_cast<std::int64_t>(st.st_size),
                                     _mtime_of(st), std::move(ext)});
        }
        ::closedir(dir);
    }
}

#endif

}  // namespace tessaline
