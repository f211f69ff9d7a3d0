// The hash cache under faults, each seen through whole scans on the worker's
// thread: locked by another process, on a read-only mount, on a full disk,
// not a database, and its process killed mid-scan. Each gives its outcome
// (the scan fails with the cache's text, or goes on) and never loses a row
// that was written before: the file is reopened from outside and counted.
//
// Mounts happen only inside forked children, each in a mount namespace of
// its own, so nothing stays mounted whatever happens to a test.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/fault_harness.h"

namespace tessaline {
namespace {

using namespace std::chrono_literals;
using testing::CacheLook;
using testing::ForkedChild;
using testing::TempDir;
using testing::WorkerOutcome;
using testing::look_at_cache;
using testing::run_worker_scan;

ScanOptions duplicate_only() {
    ScanOptions o;
    o.run_integrity = o.run_sidecar = o.run_similarity = o.run_metadata = o.run_timestamp = o.run_preview = false;
    o.run_duplicate = true;
    return o;
}

// One line of a report: "what: outcome".
std::string describe(const WorkerOutcome& outcome) {
    if (outcome.failure) return "failed: " + *outcome.failure;
    if (!outcome.result) return "no end signal";
    return std::string(outcome.result->cancelled ? "cancelled" : "completed") + " with " +
           std::to_string(outcome.result->issues.size()) + " issues";
}

std::string describe(const CacheLook& look) {
    if (look.rows < 0) return "unreadable: " + look.error;
    return std::to_string(look.rows) + " rows, " + look.integrity;
}

// A one-byte signal between the test and a child: sent on `fd`, or awaited
// on `fd` for at most `limit` (false when none came).
void signal_fd(int fd) {
    const char b = 'x';
    if (::write(fd, &b, 1) != 1) throw std::runtime_error("signal write failed");
}
bool wait_fd(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char b = 0;
    return ::read(fd, &b, 1) == 1;
}

// A pipe made before a fork, so both processes hold its ends.
class Pipe {
public:
    Pipe() {
        if (::pipe(fds_) != 0) throw std::runtime_error("pipe failed");
    }
    ~Pipe() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }

private:
    int fds_[2];
};

// In the calling process only, which must be a forked child: a mount
// namespace of its own with a tmpfs on `dir`. Empty on success, else why not.
std::string private_tmpfs(const std::string& dir, const char* options) {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("making / private: ") + std::strerror(errno);
    }
    if (::mount("tessaline-test", dir.c_str(), "tmpfs", 0, options) != 0) {
        return std::string("mounting a tmpfs: ") + std::strerror(errno);
    }
    return {};
}

// Three files, two the same: three digests, one duplicate issue.
class CacheFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree_.write("a.jpg", "same bytes");
        tree_.write("b.jpg", "same bytes");
        tree_.write("c.png", "other bytes");
    }
    WorkerOutcome scan(const std::string& db, std::function<void(std::string_view)> hook = {}) {
        return run_worker_scan({tree_.path()}, duplicate_only(), db, {}, std::move(hook));
    }
    // A scan that must complete and leave `rows` digests behind.
    void fill(const std::string& db, long long rows) {
        const WorkerOutcome outcome = scan(db);
        ASSERT_TRUE(outcome.result) << describe(outcome);
        ASSERT_EQ(look_at_cache(db).rows, rows);
    }
    static void skip_unless_root() {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    TempDir tree_, cache_;
};

// --- Locked by another process ---------------------------------------------

// Another process holds the write lock of `db` (BEGIN EXCLUSIVE) from the
// moment it signals `ready` until `release` is signalled or `hold` has passed.
ForkedChild hold_lock(const std::string& db, const Pipe& ready, const Pipe& release, std::chrono::milliseconds hold,
                      const char* journal_mode = "WAL") {
    return ForkedChild([&db, &ready, &release, hold, journal_mode] {
        sqlite3* conn = nullptr;
        if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            return std::string("open failed");
        }
        const std::string setup = std::string("PRAGMA journal_mode=") + journal_mode +
                                  ";CREATE TABLE IF NOT EXISTS files (path TEXT PRIMARY KEY, size INTEGER, sha256 "
                                  "TEXT, last_scan_time INTEGER);BEGIN EXCLUSIVE;"
                                  "INSERT OR REPLACE INTO files VALUES ('/held.jpg', 1, 'x', 0)";
        if (sqlite3_exec(conn, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            return std::string("lock failed: ") + sqlite3_errmsg(conn);
        }
        signal_fd(ready.write_end());
        wait_fd(release.read_end(), hold);
        sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close_v2(conn);
        return std::string("released");
    });
}

TEST_F(CacheFaultTest, LockedByAnotherProcessBeyondTheWaitFailsTheScan) {
    const std::string db = cache_.sub("tessaline.db");
    fill(db, 3);
    const std::string added = tree_.write("d.jpg", "new bytes");
    Pipe ready, release;
    ForkedChild holder = hold_lock(db, ready, release, 30s);
    ASSERT_TRUE(wait_fd(ready.read_end(), 10s)) << holder.answer();

    const auto start = std::chrono::steady_clock::now();
    const WorkerOutcome outcome = scan(db);
    const auto waited = std::chrono::steady_clock::now() - start;
    signal_fd(release.write_end());
    EXPECT_EQ(holder.answer(), "released");

    ASSERT_TRUE(outcome.failure) << describe(outcome);
    EXPECT_EQ(outcome.failure_head(), "tessaline::DatabaseError: Hash cache " + db + ": storing the digest of " +
                                          added + " (begin) failed: database is locked");
    EXPECT_NE(outcome.failure->find("\nDuring: Stage 2/2: Duplicate Scanner"), std::string::npos) << *outcome.failure;
    EXPECT_GE(waited, 4500ms) << "the scan did not wait for the lock";
    // The three digests of the first scan and the other process's row; not
    // the one that could not be written.
    const CacheLook look = look_at_cache(db);
    EXPECT_EQ(look.rows, 4);
    EXPECT_EQ(look.integrity, "ok");
}

TEST_F(CacheFaultTest, LockShorterThanTheWaitIsWaitedOut) {
    const std::string db = cache_.sub("tessaline.db");
    fill(db, 3);
    tree_.write("d.jpg", "new bytes");
    Pipe ready, release;
    ForkedChild holder = hold_lock(db, ready, release, 1500ms);
    ASSERT_TRUE(wait_fd(ready.read_end(), 10s)) << holder.answer();
    const WorkerOutcome outcome = scan(db);
    EXPECT_EQ(holder.answer(), "released");
    ASSERT_TRUE(outcome.result) << describe(outcome);
    EXPECT_EQ(look_at_cache(db).rows, 5);
}

// A cache file that another program keeps in the rollback journal and holds
// locked: even reading it waits, and opening fails before the scan starts.
TEST_F(CacheFaultTest, LockedWhileOpeningFailsBeforeTheScanStarts) {
    const std::string db = cache_.sub("tessaline.db");
    Pipe ready, release;
    ForkedChild holder = hold_lock(db, ready, release, 30s, "DELETE");
    ASSERT_TRUE(wait_fd(ready.read_end(), 10s)) << holder.answer();
    const WorkerOutcome outcome = scan(db);
    signal_fd(release.write_end());
    EXPECT_EQ(holder.answer(), "released");
    ASSERT_TRUE(outcome.failure) << describe(outcome);
    EXPECT_EQ(*outcome.failure, "tessaline::DatabaseError: Cannot open the hash cache " + db +
                                    ": database is locked\nDuring: opening the hash cache");
    EXPECT_TRUE(outcome.texts.empty());
    EXPECT_EQ(look_at_cache(db).rows, 1);
}

// --- Read-only and full file systems ---------------------------------------

TEST_F(CacheFaultTest, ReadOnlyMount) {
    skip_unless_root();
    TempDir mnt;
    ForkedChild child([&] {
        if (std::string why = private_tmpfs(mnt.path(), "size=1m"); !why.empty()) return "SKIP " + why;
        const std::string db = mnt.sub("cache/tessaline.db");
        std::string report = "first: " + describe(scan(db)) + "\n";
        if (::mount(nullptr, mnt.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            return std::string("SKIP remount read-only: ") + std::strerror(errno);
        }
        report += "read-only, all cached: " + describe(scan(db)) + "\n";
        tree_.write("d.jpg", "new bytes");
        report += "read-only, one new file: " + describe(scan(db)) + "\n";
        report += "look while read-only: " + describe(look_at_cache(db)) + "\n";
        ::mount(nullptr, mnt.path().c_str(), nullptr, MS_REMOUNT, nullptr);
        report += "look after: " + describe(look_at_cache(db)) + "\n";
        return report;
    });
    const std::string report = child.answer();
    if (report.rfind("SKIP ", 0) == 0) GTEST_SKIP() << report;
    const std::string db = mnt.sub("cache/tessaline.db");
    // SQLite cannot make the shared-memory file that a WAL database needs
    // beside it, so even reading fails: the scan fails before it starts.
    const std::string cannot_open = "failed: tessaline::DatabaseError: Cannot open the hash cache " +
                                    mnt.sub("cache/tessaline.db") +
                                    ": unable to open database file\nDuring: opening the hash cache\n";
    EXPECT_EQ(report, "first: completed with 1 issues\n"
                      "read-only, all cached: " + cannot_open +
                      "read-only, one new file: " + cannot_open +
                      "look while read-only: unreadable: unable to open database file\n"
                      "look after: 3 rows, ok\n");
}

TEST_F(CacheFaultTest, FullDisk) {
    skip_unless_root();
    TempDir mnt;
    ForkedChild child([&] {
        if (std::string why = private_tmpfs(mnt.path(), "size=256k"); !why.empty()) return "SKIP " + why;
        const std::string db = mnt.sub("cache/tessaline.db");
        const std::string filler = mnt.sub("filler");
        std::string report = "first: " + describe(scan(db)) + "\n";
        tree_.write("d.jpg", "new bytes");
        // The disk fills up while the scan runs, just before the stage that
        // writes digests.
        const auto fill_disk = [&](std::string_view stage) {
            if (stage != STAGE_DUPLICATE) return;
            std::ofstream out(filler, std::ios::binary);
            const std::string block(4096, 'f');
            while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
            }
        };
        report += "disk fills up: " + describe(scan(db, fill_disk)) + "\n";
        report += "opened on the full disk: " + describe(scan(db)) + "\n";
        report += "look while full: " + describe(look_at_cache(db)) + "\n";
        std::filesystem::remove(filler);
        report += "look after: " + describe(look_at_cache(db)) + "\n";
        report += "space again: " + describe(scan(db)) + "\n";
        report += "look at the end: " + describe(look_at_cache(db)) + "\n";
        return report;
    });
    const std::string report = child.answer();
    if (report.rfind("SKIP ", 0) == 0) GTEST_SKIP() << report;
    const std::string full_text = "failed: tessaline::DatabaseError: Hash cache " + mnt.sub("cache/tessaline.db") +
                                  ": storing the digest of " + tree_.sub("d.jpg") +
                                  " (commit) failed: database or disk is full\nDuring: Stage 2/2: Duplicate Scanner "
                                  "(1/1 files)\n";
    EXPECT_EQ(report, "first: completed with 1 issues\n"
                      "disk fills up: " + full_text +
                      "opened on the full disk: " + full_text +
                      "look while full: 3 rows, ok\n"
                      "look after: 3 rows, ok\n"
                      "space again: completed with 1 issues\n"
                      "look at the end: 4 rows, ok\n");
}

// --- Not a database --------------------------------------------------------

TEST_F(CacheFaultTest, NotADatabase) {
    // A sound cache with three rows, to damage.
    TempDir good;
    const std::string good_db = good.sub("tessaline.db");
    fill(good_db, 3);
    const std::string sound = testing::read_text(good_db);
    ASSERT_GE(sound.size(), 3u * 4096u);

    struct Case {
        const char* name;
        std::function<void(const std::string& db)> make;
        std::string outcome;  // describe() of the scan; "{db}" stands for the cache path
        std::string after;    // the start of describe() of a look at the file afterwards
    };
    const std::vector<Case> cases = {
        {"an empty file", [](const std::string& db) { testing::write_file(db, ""); }, "completed with 1 issues",
         "3 rows, ok"},
        {"a folder", [](const std::string& db) { std::filesystem::create_directories(db); },
         "failed: tessaline::DatabaseError: Cannot open the hash cache {db}: unable to open database file\nDuring: "
         "opening the hash cache",
         "unreadable: unable to open database file"},
        {"text", [](const std::string& db) { testing::write_file(db, std::string(5000, 'x')); },
         "failed: tessaline::DatabaseError: Cannot open the hash cache {db}: file is not a database\nDuring: opening "
         "the hash cache",
         "unreadable: file is not a database"},
        {"a sound header over garbage pages",
         [&](const std::string& db) { testing::write_file(db, sound.substr(0, 100) + std::string(sound.size() - 100, 'Z')); },
         "failed: tessaline::DatabaseError: Cannot open the hash cache {db}: database disk image is malformed\nDuring: "
         "opening the hash cache",
         "unreadable: database disk image is malformed"},
        {"the first page only", [&](const std::string& db) { testing::write_file(db, sound.substr(0, 4096)); },
         "failed: tessaline::DatabaseError: Cannot open the hash cache {db}: database disk image is malformed\nDuring: "
         "opening the hash cache",
         "unreadable: database disk image is malformed"},
        {"its rows damaged, its schema sound",
         [&](const std::string& db) {
             testing::write_file(db, sound.substr(0, 4096) + std::string(4096, 'Z') + sound.substr(8192));
         },
         "failed: tessaline::DatabaseError: Hash cache {db}: reading the digest of {file} failed: database disk "
         "image is malformed\nDuring: Stage 2/2: Duplicate Scanner (1/3 files)",
         // Left as damaged as it was found.
         "3 rows, *** in database main ***\nPage 2: "},
        {"a sound file with a garbage write-ahead log",
         [&](const std::string& db) {
             testing::write_file(db, sound);
             testing::write_file(db + "-wal", std::string(10000, 'w'));
         },
         "completed with 1 issues", "3 rows, ok"},
        {"a sound file with a garbage shared-memory file",
         [&](const std::string& db) {
             testing::write_file(db, sound);
             testing::write_file(db + "-shm", std::string(32768, 's'));
         },
         "completed with 1 issues", "3 rows, ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string db = dir.sub("tessaline.db");
        c.make(db);
        std::string expected = c.outcome;
        if (const auto at = expected.find("{db}"); at != std::string::npos) expected.replace(at, 4, db);
        const std::string got = describe(scan(db));
        // "{file}": whichever file was looked up when the damage showed
        // (discovery keeps the folder's own order).
        if (const auto at = expected.find("{file}"); at != std::string::npos) {
            for (const char* name : {"a.jpg", "b.jpg", "c.png"}) {
                const std::string candidate = std::string(expected).replace(at, 6, tree_.sub(name));
                if (candidate == got) expected = candidate;
            }
        }
        EXPECT_EQ(got, expected);
        const std::string after = describe(look_at_cache(db));
        EXPECT_EQ(after.substr(0, c.after.size()), c.after) << after;
    }
}

// --- Killed in the middle of a scan ----------------------------------------

TEST_F(CacheFaultTest, ProcessKilledMidScanLeavesASoundCache) {
    for (int i = 0; i < 3000; ++i) tree_.write("many/" + std::to_string(i) + ".jpg", "file " + std::to_string(i));
    const std::string db = cache_.sub("tessaline.db");
    ForkedChild child([&] {
        ScanController controller(db);
        controller.run_scan({tree_.path()}, duplicate_only());
        return std::string("finished");
    });
    long long seen = 0;
    for (int i = 0; i < 2000 && seen < 300; ++i) {
        std::this_thread::sleep_for(2ms);
        seen = std::max(seen, look_at_cache(db).rows);
    }
    ::kill(child.pid(), SIGKILL);
    EXPECT_EQ(child.answer(), "") << "the scan finished before it could be killed";
    const CacheLook look = look_at_cache(db);
    EXPECT_GE(look.rows, seen);
    EXPECT_LT(look.rows, 3003);
    EXPECT_EQ(look.integrity, "ok");
    // The next scan takes the cache as it is and completes it.
    const WorkerOutcome outcome = scan(db);
    ASSERT_TRUE(outcome.result) << describe(outcome);
    EXPECT_EQ(look_at_cache(db).rows, 3003);
}

}  // namespace
}  // namespace tessaline
