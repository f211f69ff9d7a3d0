/*
 * Tests file discovery, which walks root folders and returns FileRecords (path, size, mtime,
 * upper-case extension) for files with a supported extension. It also covers the helpers
 * supported_extension, normalize_path and join_path. The cases fix the walk order and the
 * recursion switch, and show that links, unreadable or over-long folders, bad roots and odd names
 * yield no error. They also show how root spellings are normalised. When run as root, the
 * unprivileged case forks a child that drops its rights. The over-long tree is built and removed
 * through directory descriptors, because its paths are too long to use by name.
 */
#include "discovery/file_discovery.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::TempDir;

std::vector<std::string> paths_of(const std::vector<FileRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.path);
    return out;
}

// Takes a copy and sorts it, for checks that must not depend on walk order.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The extension is the text after the last dot, upper-cased, and counts only if it is supported
// and that dot is not the name's first character: .jpg gives nothing while ..jpg and f..jpg give
// JPG, and a trailing dot leaves it empty.
TEST(FileDiscovery, ExtensionRule) {
    static const struct { const char* name; const char* ext; } cases[] = {
        {"a.jpg", "JPG"},   {"b.JPEG", "JPEG"}, {"c.cr2", "CR2"},   {"d.txt", ""},    {"e.tif", ""},
        {".jpg", ""},       {"f..jpg", "JPG"},  {"g.jpg.", ""},     {"noext", ""},    {"h.Xmp", "XMP"},
        {"i.tiff", "TIFF"}, {"j.psd", "PSD"},   {"k.rw2", "RW2"},   {"l.jpegx", ""},  {"..jpg", "JPG"},
    };
    for (const auto& c : cases) EXPECT_EQ(supported_extension(c.name), c.ext) << c.name;
}

TEST(FileDiscovery, RecordsSupportedFilesWithSizeTimeAndExtension) {
    TempDir dir;
    dir.write("a.jpg", "12345");
    dir.write("b.JPEG");
    dir.write("c.cr2");
    dir.write("d.txt");
    dir.write("e.tif");
    // d.txt and e.tif are skipped, leaving three records.
    const auto records = FileDiscovery().discover({dir.path()});
    ASSERT_EQ(records.size(), 3u);
    std::vector<std::string> exts;
    for (const auto& r : records) exts.push_back(r.extension);
    EXPECT_EQ(sorted(exts), (std::vector<std::string>{"CR2", "JPEG", "JPG"}));
    const auto a = std::find_if(records.begin(), records.end(), [](auto& r) { return r.extension == "JPG"; });
    EXPECT_EQ(a->path, dir.path() + "/a.jpg");
    EXPECT_EQ(a->size, 5);
    struct stat st {};
    ASSERT_EQ(::stat(a->path.c_str(), &st), 0);
    // mtime is seconds as a double, with the nanosecond part added as a fraction.
    EXPECT_DOUBLE_EQ(a->mtime, static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9);
}

TEST(FileDiscovery, FolderFilesBeforeSubfoldersAndRecursionSwitch) {
    TempDir dir;
    dir.write("top.jpg");
    dir.write("sub/inner.jpg");
    dir.write("sub/deeper/deep.png");

    // true turns recursion on; the walk lists a folder's files, then descends into each subfolder
    // in turn.
    const auto all = paths_of(FileDiscovery(true).discover({dir.path()}));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], dir.path() + "/top.jpg");  // a folder's files come before its subfolders
    EXPECT_EQ(all[1], dir.path() + "/sub/inner.jpg");
    EXPECT_EQ(all[2], dir.path() + "/sub/deeper/deep.png");

    // Without recursion, only the root's own files are listed.
    EXPECT_EQ(paths_of(FileDiscovery(false).discover({dir.path()})), (std::vector<std::string>{dir.path() + "/top.jpg"}));
}

TEST(FileDiscovery, RootTwiceYieldsEverythingTwice) {
    TempDir dir;
    dir.write("a.jpg");
    // The same root given twice is walked twice, and its records are not merged.
    const auto records = FileDiscovery().discover({dir.path(), dir.path()});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].path, records[1].path);
}

TEST(FileDiscovery, LinksBelowRootAreNeverFollowedButLinkedRootIs) {
    TempDir dir;
    const std::string real = dir.write("real/a.jpg");
    dir.write("real/sub/b.jpg");
    const std::string root = dir.mkdir("root");
    ASSERT_EQ(::symlink(real.c_str(), (root + "/link.jpg").c_str()), 0);
    ASSERT_EQ(::symlink(dir.sub("real").c_str(), (root + "/linkdir").c_str()), 0);
    // Adds a link to a file, one to a folder and one back to root itself; none is followed, so the
    // loop cannot repeat the walk and nothing is found.
    ASSERT_EQ(::symlink(root.c_str(), (root + "/loop").c_str()), 0);
    EXPECT_TRUE(FileDiscovery().discover({root}).empty());

    const std::string linked_root = dir.sub("linked_root");
    ASSERT_EQ(::symlink(dir.sub("real").c_str(), linked_root.c_str()), 0);
    // A root that is itself a link is followed, and the paths keep the link's spelling.
    EXPECT_EQ(sorted(paths_of(FileDiscovery().discover({linked_root}))),
              (std::vector<std::string>{linked_root + "/a.jpg", linked_root + "/sub/b.jpg"}));
}

TEST(FileDiscovery, MissingOrFileRootYieldsNothing) {
    TempDir dir;
    const std::string file = dir.write("a.jpg");
    // A missing folder, a file and an empty string as roots give no records and no error.
    EXPECT_TRUE(FileDiscovery().discover({dir.sub("missing"), file, ""}).empty());
}

TEST(FileDiscovery, RootIsNormalised) {
    TempDir dir;
    dir.write("sub/a.jpg");
    // Doubled slashes, . components and trailing slashes are all folded away.
    static const char* spellings[] = {"/sub/", "/sub//", "//sub", "/./sub/.", "/sub/./"};
    for (const char* s : spellings) {
        EXPECT_EQ(paths_of(FileDiscovery().discover({dir.path() + s})),
                  (std::vector<std::string>{dir.path() + "/sub/a.jpg"}))
            << s;
    }
    // ".." components stay as they are.
    EXPECT_EQ(paths_of(FileDiscovery().discover({dir.path() + "/sub/../sub"})),
              (std::vector<std::string>{dir.path() + "/sub/../sub/a.jpg"}));
}

TEST(FileDiscovery, NormalizePathTable) {
    static const struct { const char* in; const char* out; } cases[] = {
        {"/", "/"},           {"//", "/"},         {"/a/", "/a"},       {"a/./b", "a/b"},   {"./a", "a"},
        {".", "."},           {"./", "."},         {"a/../b", "a/../b"}, {"/a//b///c/", "/a/b/c"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_path(c.in), c.out) << c.in;
    // Joining onto / does not double the slash.
    EXPECT_EQ(join_path("/", "a.jpg"), "/a.jpg");
    EXPECT_EQ(join_path("/x", "a.jpg"), "/x/a.jpg");
}

// Discovery as an unprivileged user would see it. Root reads every folder,
// so as root the walk runs in a child process that gave up its rights.
std::vector<std::string> discover_unprivileged(const std::string& root) {
    // When not root, this process already lacks the rights, so it walks directly.
    if (::geteuid() != 0) return paths_of(FileDiscovery().discover({root}));
    int fds[2];
    if (::pipe(fds) != 0) return {"pipe failed"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The group is dropped before the user, because once the user is dropped the group could
        // no longer be changed; on failure the child exits with no output, so the check fails.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        std::string out;
        for (const auto& r : FileDiscovery().discover({root})) out += r.path + "\n";
        // Paths go back newline-separated in a single write.
        const ssize_t ignored = ::write(fds[1], out.data(), out.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    // Reads until end of file, which comes once the child exits, because the parent closed its own
    // write end.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::vector<std::string> paths;
    // Splits on newlines, so a path containing a newline would come back split; only plain names
    // are used with this helper.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        paths.push_back(text.substr(start, end - start));
    }
    return paths;
}

TEST(FileDiscovery, UnreadableSubfolderIsSkippedSiblingsStillWalked) {
    TempDir dir;
    dir.write("locked/hidden.jpg");
    dir.write("open/seen.jpg");
    // The root and open get 0755 so the unprivileged walker can enter them.
    for (const char* folder : {"", "/open"}) ASSERT_EQ(::chmod((dir.path() + folder).c_str(), 0755), 0);
    // Mode 0 on locked: the unprivileged walker cannot list it.
    ASSERT_EQ(::chmod(dir.sub("locked").c_str(), 0), 0);
    // Only open's file is found; the locked folder is skipped without ending the walk.
    EXPECT_EQ(discover_unprivileged(dir.path()), (std::vector<std::string>{dir.path() + "/open/seen.jpg"}));
}

// A folder whose path is longer than the system accepts cannot be listed by
// name; it is skipped like an unreadable one, also when running as root.
TEST(FileDiscovery, FolderTooDeepToListIsSkipped) {
    TempDir dir;
    dir.write("shallow.jpg");
    // 25 levels of 200-character names make the deepest folder's path over 5000 bytes long.
    const std::string long_name(200, 'd');
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Each level is made and opened relative to the descriptor of the one above, because its full
    // path could not be used.
    for (int level = 0; level < 25; ++level) {
        ASSERT_EQ(::mkdirat(fd, long_name.c_str(), 0700), 0);
        const int next = ::openat(fd, long_name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    // The file is created through the deepest folder's descriptor.
    const int file = ::openat(fd, "deep.jpg", O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(file, 0);
    ::close(file);
    ::close(fd);
    // The deep file is not listed, and the walk still returns the shallow one.
    EXPECT_EQ(paths_of(FileDiscovery().discover({dir.path()})), (std::vector<std::string>{dir.path() + "/shallow.jpg"}));
    // TempDir's cleanup cannot remove a tree this deep by path either: take it down by hand.
    fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    std::vector<int> fds{fd};
    // Reopens all 26 descriptors: fds[0] for the root down to fds[25] for the deepest folder.
    for (int level = 0; level < 25; ++level) fds.push_back(::openat(fds.back(), long_name.c_str(), O_RDONLY | O_DIRECTORY));
    ::unlinkat(fds.back(), "deep.jpg", 0);
    // Deepest first: close a folder's descriptor, then remove that folder through its parent's
    // descriptor.
    for (int level = 24; level >= 0; --level) {
        ::close(fds[level + 1]);
        ::unlinkat(fds[level], long_name.c_str(), AT_REMOVEDIR);
    }
    ::close(fds[0]);
}

TEST(FileDiscovery, NamesAreKeptAsBytes) {
    TempDir dir;
    // A byte that is not UTF-8, a newline, a comma and quotes; the path must come back byte for
    // byte, with no re-encoding or escaping.
    const std::string odd = "bad\xff" "name\nwith,\"quote\".jpg";
    dir.write(odd);
    const auto records = FileDiscovery().discover({dir.path()});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].path, dir.path() + "/" + odd);
}

}  // namespace
}  // namespace tessaline
