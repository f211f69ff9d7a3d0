// Folder trees that could crash, hang or fool a walk: thousands of levels
// (deeper than a path may be long), one folder with hundreds of thousands of
// entries, symbolic link loops, and folders and files the scanning user may
// not read.

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "discovery/file_discovery.h"
#include "core/fake_hash_cache.h"
#include "scanners/duplicate_scanner.h"
#include "scanners/integrity_scanner.h"
#include "support/fake_exiftool.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::FakeHashCache;
using testing::read_text;
using testing::TempDir;

std::string fixture(const std::string& name) { return std::string(TESSALINE_FIXTURES) + "/" + name; }

// Where to build trees of many thousands of entries: a memory file system
// when there is one, since on a disk their creation and removal can take
// longer than the walk under test by far.
std::string bulk_parent() {
    struct stat st {};
    if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK | X_OK) == 0) {
        return "/dev/shm";
    }
    return {};
}

std::set<std::string> paths_of(const std::vector<FileRecord>& records) {
    std::set<std::string> out;
    for (const auto& r : records) out.insert(r.path);
    return out;
}

void write_at(int dir_fd, const char* name, const std::string& content = "x") {
    const int fd = ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name << ": " << std::strerror(errno);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
}

// A chain of folders named "d", `levels` deep, below `top`, built and torn
// down through file descriptors (most of it lies beyond what a path can
// name), with "f.jpg" in the folders whose depth is in `with_file`. At most
// two descriptors are open at a time.
class DeepChain {
public:
    DeepChain(const std::string& top, int levels, const std::set<int>& with_file) : top_(top) {
        int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int depth = 1; depth <= levels; ++depth) {
            if (::mkdirat(fd, "d", 0755) != 0) throw std::runtime_error("mkdirat failed");
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            if (next < 0) throw std::runtime_error("openat failed");
            fd = next;
            if (with_file.count(depth)) write_at(fd, "f.jpg");
        }
        ::close(fd);
    }
    // Pulls the chain up one level at a time: the child of the top folder is
    // renamed beside it, the emptied folder removed, and so on.
    ~DeepChain() {
        const int top = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (top < 0) return;
        for (;;) {
            const int cur = ::openat(top, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (cur < 0) break;
            ::unlinkat(cur, "f.jpg", 0);
            const bool has_child = ::renameat(cur, "d", top, "next") == 0;
            ::close(cur);
            ::unlinkat(top, "d", AT_REMOVEDIR);
            if (!has_child || ::renameat(top, "next", top, "d") != 0) break;
        }
        ::close(top);
    }
    DeepChain(const DeepChain&) = delete;
    DeepChain& operator=(const DeepChain&) = delete;

    // The path of the folder at `depth` (possibly longer than PATH_MAX).
    std::string folder(int depth) const {
        std::string p = top_;
        for (int i = 0; i < depth; ++i) p += "/d";
        return p;
    }

private:
    std::string top_;
};

TEST(HostileTree, FiveThousandLevelsFindWhatAPathCanNameAndNoMore) {
    TempDir dir(bulk_parent());
    const std::set<int> with_file = {1, 100, 1000, 1500, 2040, 2060, 3000, 4999, 5000};
    DeepChain chain(dir.path(), 5000, with_file);
    dir.write("top.jpg");

    const auto records = FileDiscovery().discover({dir.path()});
    std::set<std::string> expected{dir.path() + "/top.jpg"};
    // A folder can be listed while its path, with the terminating zero,
    // fits in PATH_MAX; deeper ones are skipped silently.
    for (int depth : with_file) {
        const std::string folder = chain.folder(depth);
        if (folder.size() < PATH_MAX) expected.insert(folder + "/f.jpg");
    }
    ASSERT_GE(expected.size(), 5u);
    ASSERT_LT(expected.size(), with_file.size() + 1) << "some files must lie too deep";
    EXPECT_EQ(paths_of(records), expected);

    // A root beyond PATH_MAX is no root at all.
    EXPECT_TRUE(FileDiscovery().discover({chain.folder(4000)}).empty());
}

// The name of entry `i` of the big folder: one in a thousand is a supported
// image; the rest cost the walk no status call.
void _entry_name(int i, char (&name)[32]) {
    std::snprintf(name, sizeof name, i % 1000 == 0 ? "img%06d.JPG" : "n%06d", i);
}

TEST(HostileTree, FolderWithThreeHundredThousandEntries) {
    constexpr int ENTRIES = 300000;
    TempDir dir(bulk_parent());
    const std::string big = dir.mkdir("big");
    const int fd = ::open(big.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::set<std::string> expected;
    char name[32];
    for (int i = 0; i < ENTRIES; ++i) {
        _entry_name(i, name);
        ASSERT_EQ(::mknodat(fd, name, S_IFREG | 0644, 0), 0) << std::strerror(errno);
        if (i % 1000 == 0) expected.insert(big + "/" + name);
    }
    // Removed entry by entry here: cheaper than the general removal.
    struct Cleanup {
        int fd;
        ~Cleanup() {
            char name[32];
            for (int i = 0; i < ENTRIES; ++i) {
                _entry_name(i, name);
                ::unlinkat(fd, name, 0);
            }
            ::close(fd);
        }
    } cleanup{fd};

    const auto records = FileDiscovery().discover({dir.path()});
    EXPECT_EQ(records.size(), expected.size());
    EXPECT_EQ(paths_of(records), expected);
    for (const auto& r : records) {
        EXPECT_EQ(r.extension, "JPG");
        EXPECT_EQ(r.size, 0);
    }
}

TEST(HostileTree, LinkLoopsAndDanglingLinksAreNeverFollowed) {
    TempDir dir;
    const std::string real = dir.write("a/real.jpg");
    dir.write("a/b/inner.png");
    const auto link = [&](const std::string& target, const std::string& at) {
        ASSERT_EQ(::symlink(target.c_str(), dir.sub(at).c_str()), 0) << at;
    };
    link("..", "a/b/up");                    // to the parent
    link(dir.path(), "a/b/root");            // to the root, absolute
    link(".", "a/here");                     // to its own folder
    link("self.jpg", "a/self.jpg");          // to itself
    link("ping.jpg", "a/pong.jpg");          // two links pointing at each other
    link("pong.jpg", "a/ping.jpg");
    link("nowhere.jpg", "a/dangling.jpg");   // to nothing
    link("missing", "a/dangling-dir");
    link(real, "a/b/alias.jpg");             // to a real image
    link("loop", "loop");                    // a root that is a loop itself

    const auto records = FileDiscovery().discover({dir.path(), dir.sub("a/b/up"), dir.sub("loop")});
    const std::vector<std::string> expected = {
        real, dir.sub("a/b/inner.png"),  // the tree, once
        dir.sub("a/b/up/real.jpg"), dir.sub("a/b/up/b/inner.png"),  // a root given as a link is walked
    };
    EXPECT_EQ(paths_of(records), std::set<std::string>(expected.begin(), expected.end()));
    EXPECT_EQ(records.size(), expected.size());
}

// Runs `work` as an unprivileged user when we are root (whom permissions do
// not stop): in a forked child that drops to uid and gid 65534. Returns what
// `work` returned, or a text starting "child:" when the child failed.
std::string as_unprivileged(const std::function<std::string()>& work) {
    if (::geteuid() != 0) return work();
    int fds[2];
    if (::pipe(fds) != 0) return "child: no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            out = "child: cannot drop privileges";
        } else {
            try {
                out = work();
            } catch (const std::exception& e) {
                out = std::string("child: ") + e.what();
            }
        }
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child: ended abnormally";
    return out;
}

TEST(HostileTree, UnreadableFoldersAndFilesAreSkippedOrReported) {
    TempDir dir;
    const std::string image = read_text(fixture("metadata/Canon_40D.jpg"));
    dir.write("open/ok.jpg", image);
    const std::string secret = dir.write("open/secret.jpg", image);
    dir.write("locked/hidden.jpg", image);
    dir.write("listonly/unstatable.jpg", image);
    dir.write("sibling/b.jpg", image);
    ::chmod(dir.path().c_str(), 0755);
    for (const char* d : {"open", "sibling"}) ::chmod(dir.sub(d).c_str(), 0755);
    ::chmod(secret.c_str(), 0000);
    ::chmod(dir.sub("locked").c_str(), 0000);    // cannot be listed
    ::chmod(dir.sub("listonly").c_str(), 0444);  // listed, but no entry's status can be read

    const std::string report = as_unprivileged([&] {
        std::ostringstream out;
        const auto records = FileDiscovery().discover({dir.path()});
        for (const auto& r : paths_of(records)) out << "found " << r.substr(dir.path().size()) << "\n";
        for (const auto& issue : IntegrityScanner().scan(records)) {
            const bool denied = issue.description.find("Permission denied") != std::string::npos;
            out << issue.type << " " << issue.file_path.substr(dir.path().size()) << (denied ? " denied" : " ?")
                << "\n";
        }
        FakeHashCache cache;
        for (const auto& issue : DuplicateScanner(&cache).scan(records)) out << issue.type << "\n";
        for (const auto& [path, row] : cache.files) out << "cached " << path.substr(dir.path().size()) << "\n";
        return out.str();
    });
    EXPECT_EQ(report,
              "found /open/ok.jpg\n"
              "found /open/secret.jpg\n"
              "found /sibling/b.jpg\n"
              "corrupted_file /open/secret.jpg denied\n"
              "duplicate_file\n"
              "cached /open/ok.jpg\n"
              "cached /sibling/b.jpg\n");
}

}  // namespace
}  // namespace tessaline
