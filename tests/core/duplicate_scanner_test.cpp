/*
 * Tests the duplicate scanner. It looks each record up in a hash cache by path and size, hashes
 * the misses with its hash function on a number of workers, and stores their digests. It then
 * reports every member of an equal-digest group after the first as a duplicate_file warning. The
 * cases pin which member counts as the original: cached members first, then hashed ones in
 * completion order. They also fix how progress restarts for the hashing phase, and how cancelling,
 * missing files and other failures end a scan. Storage is a FakeHashCache, except in one cancel
 * case, which reopens a real ScanDatabase to see what was kept.
 */
#include "scanners/duplicate_scanner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/fake_hash_cache.h"
#include "hashing/file_hasher.h"
#include "models/errors.h"
#include "storage/scan_database.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::FakeHashCache;
using testing::TempDir;
using Progress = std::vector<std::pair<long long, long long>>;

// Builds a record for a path that need not exist, with mtime 0 and extension JPG; tests whose hash
// function must never run use these.
FileRecord _record(const std::string& path, std::int64_t size) { return FileRecord{path, size, 0.0, "JPG"}; }

// A record for a real file, its size taken from the disk.
FileRecord _file(const TempDir& dir, const std::string& name, const std::string& content) {
    // TempDir::write returns the created file's path, so the record points at a real file the
    // scanner can hash.
    const std::string path = dir.write(name, content);
    return _record(path, static_cast<std::int64_t>(content.size()));
}

// Builds the expected warning for path: the message names the first member, and the details carry
// the digest and that first member's path.
Issue _duplicate(const std::string& path, const std::string& first, const std::string& digest) {
    return Issue{"duplicate_file", "warning", path, "Exact duplicate of " + first,
                 {{"sha256", digest}, {"duplicate_of", first}}};
}

// A fixed 64-character digest for seeding cache rows; paired with a throwing hash function, it
// shows that a grouping came from the cache alone.
const std::string DIGEST_X(64, 'x');

TEST(DuplicateScanner, CachedGroupReportsAllButTheFirstInInputOrder) {
    FakeHashCache cache;
    const std::vector<FileRecord> files = {_record("/p/F1.jpg", 5), _record("/p/F2.jpg", 5),
                                           _record("/p/other.jpg", 7), _record("/p/F3.jpg", 5)};
    // Every record gets a row with its own size, so no lookup misses: F1, F2 and F3 share DIGEST_X
    // and other.jpg has a digest of its own.
    for (const auto& f : files) cache.files[f.path] = {f.size, f.path == "/p/other.jpg" ? "other" : DIGEST_X};
    DuplicateScanner scanner(&cache);
    // Any call to the hash function throws, so a passing scan proves nothing was hashed.
    scanner.set_hash_function([](const std::string& p) -> std::string { throw std::logic_error("hashed " + p); });

    // F1 is first in input order, so F2 and F3 both name it; other.jpg shares its digest with no
    // one and forms no group.
    EXPECT_EQ(scanner.scan(files), (std::vector<Issue>{_duplicate("/p/F2.jpg", "/p/F1.jpg", DIGEST_X),
                                                       _duplicate("/p/F3.jpg", "/p/F1.jpg", DIGEST_X)}));
    // Cache hits are not written back.
    EXPECT_EQ(cache.writes, 0);
}

TEST(DuplicateScanner, UncachedPairNamesTheFileHashedFirstAsTheOriginal) {
    TempDir dir;
    FakeHashCache cache;
    const std::vector<FileRecord> files = {_file(dir, "a.jpg", "same"), _file(dir, "b.jpg", "same")};
    // a.jpg is held back until b.jpg's completion has been taken, so b.jpg
    // completes first although it comes second.
    std::atomic<bool> first_taken = false;
    // Two workers hash both files at once, so completion order can differ from input order.
    DuplicateScanner scanner(&cache, 2);
    scanner.set_hash_function([&](const std::string& p) {
        if (p == files[0].path) {
            while (!first_taken) std::this_thread::yield();
        }
        return sha256_file(p);
    });
    // Reports: lookup (1, 2), (2, 2), then hashing (1, 2) once b.jpg is taken.
    int reports = 0;
    const auto issues = scanner.scan(files, [&](long long, long long) {
        // The third report is the first of the hashing phase, sent once b.jpg's completion is
        // taken; only then may a.jpg finish hashing.
        if (++reports == 3) first_taken = true;
    });
    const std::string digest = sha256_file(files[0].path);
    // b.jpg completed first, so it is the original, and a.jpg is the one reported even though it
    // comes first in the input.
    EXPECT_EQ(issues, (std::vector<Issue>{_duplicate(files[0].path, files[1].path, digest)}));
    EXPECT_EQ(cache.files.size(), 2u) << "both digests stored";
}

TEST(DuplicateScanner, CachedMemberComesBeforeNewlyHashedOnes) {
    TempDir dir;
    FakeHashCache cache;
    // Only old.jpg gets a cache row below; new.jpg comes first in the input yet is reported,
    // because a cached member ranks before any newly hashed one.
    const std::vector<FileRecord> files = {_file(dir, "new.jpg", "same"), _file(dir, "old.jpg", "same")};
    cache.files[files[1].path] = {files[1].size, sha256_file(files[1].path)};
    const auto issues = DuplicateScanner(&cache).scan(files);
    EXPECT_EQ(issues, (std::vector<Issue>{_duplicate(files[0].path, files[1].path, sha256_file(files[1].path))}));
}

TEST(DuplicateScanner, CachedDigestHoldsWhileTheSizeMatches) {
    TempDir dir;
    FakeHashCache cache;
    // Rewritten with the same size: the stale digest still groups it with b.
    const FileRecord rewritten = _file(dir, "rewritten.jpg", "new!");
    const FileRecord b = _file(dir, "b.jpg", "abcd");
    // Cache rows are (size, digest); both rows match their 4-byte files, so neither file is hashed
    // again.
    cache.files[rewritten.path] = {4, DIGEST_X};
    cache.files[b.path] = {4, DIGEST_X};
    // Grown since it was cached: hashed again and its row replaced.
    const FileRecord grown = _file(dir, "grown.jpg", "abcd");
    // The row says 3 bytes but the file now has 4, so the lookup misses.
    cache.files[grown.path] = {3, "stale"};

    const auto issues = DuplicateScanner(&cache).scan(std::vector<FileRecord>{rewritten, b, grown});
    // grown.jpg hashes to the real digest of abcd, but b.jpg's cached DIGEST_X stands for b.jpg,
    // so grown.jpg stays alone.
    EXPECT_EQ(issues, (std::vector<Issue>{_duplicate(b.path, rewritten.path, DIGEST_X)}));
    // The stale row is overwritten with the current size and the fresh digest.
    EXPECT_EQ(cache.files[grown.path], (std::pair<std::int64_t, std::string>{4, sha256_file(b.path)}));
}

TEST(DuplicateScanner, EmptyFilesShareOneDigest) {
    TempDir dir;
    FakeHashCache cache;
    const std::vector<FileRecord> files = {_file(dir, "e1.jpg", ""), _file(dir, "e2.jpg", ""),
                                           _file(dir, "e3.jpg", "")};
    const auto issues = DuplicateScanner(&cache, 1).scan(files);  // one worker: completion = input order
    const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    EXPECT_EQ(issues, (std::vector<Issue>{_duplicate(files[1].path, files[0].path, empty),
                                          _duplicate(files[2].path, files[0].path, empty)}));
}

TEST(DuplicateScanner, FileDeletedBeforeHashingIsPassedOver) {
    TempDir dir;
    FakeHashCache cache;
    const std::vector<FileRecord> files = {_file(dir, "a.jpg", "same"), _file(dir, "gone.jpg", "same"),
                                           _file(dir, "b.jpg", "same")};
    // The file is removed after its record was built, so the hash attempt meets a missing file.
    std::filesystem::remove(files[1].path);
    const auto issues = DuplicateScanner(&cache, 1).scan(files);
    // gone.jpg is dropped from the group instead of failing the scan, and a.jpg stays the
    // original.
    EXPECT_EQ(issues, (std::vector<Issue>{_duplicate(files[2].path, files[0].path, sha256_file(files[0].path))}));
    EXPECT_EQ(cache.files.count(files[1].path), 0u) << "no row for the deleted file";
    EXPECT_EQ(cache.files.size(), 2u);
}

TEST(DuplicateScanner, SamePathTwiceIsOneMember) {
    TempDir dir;
    // Runs once without and once with a cache row for a.jpg, with a fresh cache each time.
    for (const bool cached : {false, true}) {
        FakeHashCache cache;
        const FileRecord a = _file(dir, "a.jpg", "content");
        if (cached) cache.files[a.path] = {a.size, sha256_file(a.path)};
        // Atomic, because several workers may call the hash function at once.
        std::atomic<int> hashed = 0;
        DuplicateScanner scanner(&cache);
        scanner.set_hash_function([&hashed](const std::string& p) { ++hashed; return sha256_file(p); });
        // Two records with one path form no group, so no issue is reported.
        EXPECT_TRUE(scanner.scan(std::vector<FileRecord>{a, a}).empty()) << "cached " << cached;
        EXPECT_EQ(hashed, cached ? 0 : 2) << "looked up, and hashed, once per record";
    }
}

TEST(DuplicateScanner, ProgressRestartsForTheHashingPhase) {
    FakeHashCache cache;
    std::vector<FileRecord> files;
    // i % 9 < 4 caches 4 of every 9 indices; 450 / 9 = 50 rounds gives 200 cached records and 250
    // to hash.
    for (int i = 0; i < 450; ++i) {
        files.push_back(_record("/p/" + std::to_string(i) + ".jpg", 1));
        if (i % 9 < 4) cache.files[files.back().path] = {1, "cached" + std::to_string(i)};  // 200 cached
    }
    ASSERT_EQ(cache.files.size(), 200u);
    DuplicateScanner scanner(&cache);
    // Each digest is built from its path, so all differ and no group forms.
    scanner.set_hash_function([](const std::string& p) { return "new:" + p; });
    Progress progress;
    EXPECT_TRUE(scanner.scan(files, [&](long long c, long long t) { progress.emplace_back(c, t); }).empty());
    // The lookup reports its first item, every 200th and its last, out of 450; hashing starts
    // again at 1 out of the 250 misses and reports every 100th and the last.
    EXPECT_EQ(progress, (Progress{{1, 450}, {200, 450}, {400, 450}, {450, 450},
                                  {1, 250}, {100, 250}, {200, 250}, {250, 250}}));
}

TEST(DuplicateScanner, AllCachedReportsOnlyTheLookup) {
    FakeHashCache cache;
    const std::vector<FileRecord> files = {_record("/a.jpg", 1), _record("/b.jpg", 1)};
    for (const auto& f : files) cache.files[f.path] = {1, f.path};
    Progress progress;
    DuplicateScanner(&cache).scan(files, [&](long long c, long long t) { progress.emplace_back(c, t); });
    // With no misses, the hashing phase sends no report at all.
    EXPECT_EQ(progress, (Progress{{1, 2}, {2, 2}}));
}

TEST(DuplicateScanner, EmptyListDoesNothing) {
    FakeHashCache cache;
    Progress progress;
    DuplicateScanner scanner(&cache);
    scanner.set_hash_function([](const std::string& p) -> std::string { throw std::logic_error("hashed " + p); });
    EXPECT_TRUE(scanner.scan(FileList{}, [&](long long c, long long t) { progress.emplace_back(c, t); }).empty());
    EXPECT_TRUE(progress.empty());
    // An empty list makes no lookup and no write.
    EXPECT_EQ(cache.reads + cache.writes, 0);
}

TEST(DuplicateScanner, CancelDuringHashingKeepsTheStoredDigests) {
    TempDir dir;
    std::vector<FileRecord> files;
    for (int i = 0; i < 10; ++i) files.push_back(_file(dir, std::to_string(i) + ".jpg", "same"));
    // A real on-disk database, so its rows can be checked after it is closed and reopened.
    const std::string db_path = dir.sub("cache/tessaline.db");
    {
        ScanDatabase db(db_path);
        // Ten checks in the lookup, then one per completion taken: the fourth
        // completion taken meets the cancel, after three were stored.
        int checks = 0;
        const auto issues = DuplicateScanner(&db, 1).scan(files, {}, [&checks] { return ++checks > 13; });
        EXPECT_TRUE(issues.empty());
        // Exactly 14: once cancelled, the scan makes no further check.
        EXPECT_EQ(checks, 14);
    }
    // Opened only after the scope above has closed the first handle.
    ScanDatabase reopened(db_path);
    int stored = 0;
    for (const auto& f : files) stored += reopened.get_file_hash(f.path, f.size).has_value();
    // The three digests stored before the cancel survive it.
    EXPECT_EQ(stored, 3);
}

TEST(DuplicateScanner, CancelDuringGroupingKeepsTheGroupsDone) {
    FakeHashCache cache;
    const std::vector<FileRecord> files = {_record("/a1", 1), _record("/a2", 1), _record("/b1", 1),
                                           _record("/b2", 1)};
    // substr(0, 2) gives /a for a1 and a2 and /b for b1 and b2, making two groups.
    for (const auto& f : files) cache.files[f.path] = {1, f.path.substr(0, 2)};
    int checks = 0;  // 4 in the lookup, then one per group
    // Check 5 lets the /a group through, and check 6 cancels before the /b group.
    const auto issues = DuplicateScanner(&cache).scan(files, {}, [&checks] { return ++checks > 5; });
    EXPECT_EQ(issues, (std::vector<Issue>{_duplicate("/a2", "/a1", "/a")}));
}

TEST(DuplicateScanner, OtherFailuresEndTheScan) {
    TempDir dir;
    const std::vector<FileRecord> files = {_file(dir, "a.jpg", "1"), _file(dir, "b.jpg", "2"),
                                           _file(dir, "c.jpg", "3")};
    {
        FakeHashCache cache;
        DuplicateScanner scanner(&cache, 2);
        scanner.set_hash_function([&](const std::string& p) -> std::string {
            // A failure other than a missing file propagates out of scan.
            if (p == files[1].path) throw std::runtime_error("out of memory");
            return sha256_file(p);
        });
        EXPECT_THROW(scanner.scan(files), std::runtime_error);
    }
    {
        FakeHashCache cache;
        cache.fail_writes = true;
        // A failing cache write ends the scan with its DatabaseError.
        EXPECT_THROW(DuplicateScanner(&cache).scan(files), DatabaseError);
    }
}

}  // namespace
}  // namespace tessaline
