/*
 * Tests SimilarityScanner with FakeHashCache in place of the database. SimilarityTest preloads
 * texts and installs a hash function that throws, so any hashing fails the test. The scanner
 * groups candidate images by the first four digits of their text and compares pairs only within a
 * group. Each pair within the threshold becomes one similar_image issue, naming the other image as
 * similar_to. Standalone tests cover the candidate limit, hashing of uncached images with per-file
 * failures skipped, failures that end the scan, and cancelling during hashing.
 */
#include "scanners/similarity_scanner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "core/fake_hash_cache.h"
#include "hashing/perceptual_hash.h"
#include "models/errors.h"

namespace tessaline {
namespace {

using testing::FakeHashCache;
using Progress = std::vector<std::pair<long long, long long>>;

// A fixed 64-digit text that the tests use as a starting point; _flip derives the other texts from
// it, so each distance is known exactly.
const std::string BASE = "3c1d9a7e52f0b8646a0e9d2c7b31f58e0c4a9b6d2e7f1a3c5b8d0e2f4a6c8e0a";

// `text` with the given bits flipped (bit 0 is the top bit of the first digit).
std::string _flip(std::string text, std::initializer_list<int> bits) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    for (const int t : bits) {
        // Each hex digit holds four bits, so bit t lives in digit t/4, and 8 >> (t % 4) picks it
        // counting from the top. For example, t = 15 is the lowest bit of digit 3, the last digit
        // of the bucket key, while t = 16 is the top bit of digit 4.
        const int d = t / 4;
        const int value = (text[d] <= '9' ? text[d] - '0' : text[d] - 'a' + 10) ^ (8 >> (t % 4));
        text[d] = DIGITS[value];
    }
    return text;
}

// The default extension JPG makes the record an image candidate; the other fields are fixed and
// play no part.
FileRecord _image(const std::string& path, const std::string& ext = "JPG") { return FileRecord{path, 1, 0.0, ext}; }

Issue _similar(const std::string& path, const std::string& other, int distance) {
    // The expected issue has info severity and a description naming the other path and the
    // distance. The same two values are repeated as extra fields, with the distance stored as a
    // 64-bit integer.
    return Issue{"similar_image", "info", path,
                 "Visually similar to " + other + " (distance " + std::to_string(distance) + ").",
                 {{"similar_to", other}, {"distance", static_cast<std::int64_t>(distance)}}};
}

// A scanner whose cache already holds `texts` (path -> text) and that fails
// the test if it has to hash anything.
class SimilarityTest : public ::testing::Test {
protected:
    std::vector<Issue> scan(const std::vector<FileRecord>& files, int threshold = 6, const CancelCheck& cancel = {}) {
        // A new scanner for each call, over the shared fake cache, with a threshold of 6 unless
        // the test gives another.
        SimilarityScanner scanner(&cache_, threshold);
        scanner.set_hash_function([](const std::string& p) -> std::string { throw std::logic_error("hashed " + p); });
        // Every progress call is recorded for the tests that check them.
        return scanner.scan(files, [this](long long c, long long t) { progress_.emplace_back(c, t); }, cancel);
    }

    FakeHashCache cache_;
    Progress progress_;
};

TEST_F(SimilarityTest, IdenticalImagesAreDistanceZero) {
    cache_.phashes = {{"/a.jpg", BASE}, {"/b.jpg", BASE}};
    // Only the second path is reported, with the first as similar_to, so each pair gives one
    // issue, not two.
    EXPECT_EQ(scan({_image("/a.jpg"), _image("/b.jpg")}), (std::vector<Issue>{_similar("/b.jpg", "/a.jpg", 0)}));
}

TEST_F(SimilarityTest, ThresholdIsInclusive) {
    struct Case {
        int threshold;
        std::string other;
        bool reported;
    };
    // Bits flipped in distinct digits outside the key add one each to the distance: 6 flips at
    // threshold 6 are reported, but 7 are not. At threshold 0 only identical texts match. The last
    // case flips all four bits of two digits plus two single bits, for a distance of 10 at
    // threshold 10.
    const std::vector<Case> cases = {
        {6, _flip(BASE, {20, 40, 60, 80, 100, 120}), true},
        {6, _flip(BASE, {20, 40, 60, 80, 100, 120, 140}), false},
        {0, BASE, true},
        {0, _flip(BASE, {255}), false},
        {10, _flip(BASE, {16, 17, 18, 19, 100, 101, 102, 103, 200, 255}), true},
    };
    for (const Case& c : cases) {
        cache_.phashes = {{"/a.jpg", BASE}, {"/b.jpg", c.other}};
        const auto issues = scan({_image("/a.jpg"), _image("/b.jpg")}, c.threshold);
        EXPECT_EQ(issues.size(), c.reported ? 1u : 0u) << "threshold " << c.threshold << ", " << c.other;
    }
}

TEST_F(SimilarityTest, OnlyTextsSharingTheirFirstFourDigitsAreCompared) {
    cache_.phashes = {{"/a.jpg", BASE},
                      {"/key-differs.jpg", _flip(BASE, {15})},    // one bit, in the 4th digit
                      {"/tail-differs.jpg", _flip(BASE, {16})}};  // one bit, in the 5th digit
    // Bit 15 changes the key, so that image is never compared despite being 1 bit away. Bit 16
    // leaves the key alone, so that image is reported at distance 1.
    EXPECT_EQ(scan({_image("/a.jpg"), _image("/key-differs.jpg"), _image("/tail-differs.jpg")}),
              (std::vector<Issue>{_similar("/tail-differs.jpg", "/a.jpg", 1)}));
}

TEST_F(SimilarityTest, PairsComeBucketByBucketThenByIThenByJ) {
    // Flipping bit 0 changes the first digit, so `other` falls in a second bucket.
    const std::string other = _flip(BASE, {0});  // another bucket
    cache_.phashes = {{"/Q1.jpg", other},
                      {"/P1.jpg", BASE},
                      {"/P2.jpg", _flip(BASE, {100})},
                      {"/Q2.jpg", other},
                      {"/P3.jpg", _flip(BASE, {200})}};
    // The Q bucket comes out first, and /Q1.jpg is the first input. Within a bucket, pairs go by
    // earlier member and then later member: P1-P2, P1-P3, then P2-P3 at distance 2, since those
    // two differ in bits 100 and 200.
    EXPECT_EQ(scan({_image("/Q1.jpg"), _image("/P1.jpg"), _image("/P2.jpg"), _image("/Q2.jpg"), _image("/P3.jpg")}),
              (std::vector<Issue>{_similar("/Q2.jpg", "/Q1.jpg", 0), _similar("/P2.jpg", "/P1.jpg", 1),
                                  _similar("/P3.jpg", "/P1.jpg", 1), _similar("/P3.jpg", "/P2.jpg", 2)}));
}

TEST_F(SimilarityTest, InvalidCachedTextTakesNoPartAndStays) {
    // Replacing the first two digits with non-hex letters makes the cached text unparseable.
    const std::string bad = "zz" + BASE.substr(2);
    cache_.phashes = {{"/a.jpg", BASE}, {"/bad.jpg", bad}, {"/b.jpg", BASE}};
    EXPECT_EQ(scan({_image("/a.jpg"), _image("/bad.jpg"), _image("/b.jpg")}),
              (std::vector<Issue>{_similar("/b.jpg", "/a.jpg", 0)}));
    // The bad row is neither rehashed nor overwritten, and nothing at all is written to the cache.
    EXPECT_EQ(cache_.phashes["/bad.jpg"], bad);
    EXPECT_EQ(cache_.writes, 0);
}

TEST_F(SimilarityTest, OtherExtensionsAreNoCandidates) {
    cache_.phashes = {{"/a.jpg", BASE}, {"/b.dng", BASE}, {"/c.png", BASE}};
    // Only the DNG is left out: JPG and PNG both count as candidates. Progress counts just those
    // two, and because both are cached no hashing run is reported.
    EXPECT_EQ(scan({_image("/a.jpg"), _image("/b.dng", "DNG"), _image("/c.png", "PNG")}),
              (std::vector<Issue>{_similar("/c.png", "/a.jpg", 0)}));
    EXPECT_EQ(progress_, (Progress{{1, 2}, {2, 2}}));
}

TEST_F(SimilarityTest, SamePathTwiceIsOneMember) {
    cache_.phashes = {{"/a.jpg", BASE}};
    // The repeated path is folded into one member, so there is no self-pair at distance 0.
    EXPECT_TRUE(scan({_image("/a.jpg"), _image("/a.jpg")}).empty());
}

TEST_F(SimilarityTest, EmptyListDoesNothing) {
    EXPECT_TRUE(scan({}).empty());
    EXPECT_TRUE(progress_.empty());
    // With no candidates, the cache is never read and no progress is reported.
    EXPECT_EQ(cache_.reads, 0);
}

TEST_F(SimilarityTest, CancelDuringComparisonKeepsThePairsDone) {
    cache_.phashes = {{"/P1", BASE}, {"/P2", BASE}, {"/P3", BASE}};
    int checks = 0;  // 3 in the lookup, 3 in the bucketing, 1 for the bucket, then one per pair
    // The first eight checks pass: three lookups, three bucketings, one for the bucket and one for
    // pair P1-P2. The ninth cancels before P1-P3, and the pair already found is kept.
    const auto issues = scan({_image("/P1"), _image("/P2"), _image("/P3")}, 6, [&checks] { return ++checks > 8; });
    EXPECT_EQ(issues, (std::vector<Issue>{_similar("/P2", "/P1", 0)}));
}

TEST(SimilarityScanner, CandidateLimitIsInclusive) {
    std::vector<FileRecord> files;
    // 25001 JPGs plus one DNG. Dropping the first JPG leaves exactly 25000 candidates, the limit.
    for (int i = 0; i < 25001; ++i) files.push_back(_image("/p/" + std::to_string(i) + ".jpg"));
    files.push_back(_image("/p/raw.dng", "DNG"));  // not a candidate, so not counted
    const std::vector<FileRecord> at_limit(files.begin() + 1, files.end());

    {
        FakeHashCache cache;
        SimilarityScanner scanner(&cache);
        // Every image gets its own bucket, so the comparison is trivial.
        scanner.set_hash_function([](const std::string& p) {
            // substr(3) skips "/p/" and stoi stops at ".jpg", giving the index. Written as four
            // hex digits, the index is distinct for every image below 65536, so each image lands
            // in a bucket of its own.
            const int i = p.ends_with(".jpg") ? std::stoi(p.substr(3)) : 0;
            char key[5];
            std::snprintf(key, sizeof key, "%04x", i);
            return std::string(key) + BASE.substr(4);
        });
        Progress progress;
        EXPECT_TRUE(scanner.scan(at_limit, [&](long long c, long long t) { progress.emplace_back(c, t); }).empty());
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front(), (std::pair<long long, long long>{1, 25000}));
        EXPECT_EQ(progress.back(), (std::pair<long long, long long>{25000, 25000}));
        // Each of the 25000 candidates was hashed and stored.
        EXPECT_EQ(cache.phashes.size(), 25000u);
    }
    {
        FakeHashCache cache;
        Progress progress;
        bool asked = false;
        // Over the limit, the scan returns a single similarity_skipped issue with an empty path
        // before doing any work. There is no progress, no cancel check and no cache access.
        const auto issues = SimilarityScanner(&cache).scan(
            files, [&](long long c, long long t) { progress.emplace_back(c, t); }, [&asked] { return asked = true; });
        EXPECT_EQ(issues, (std::vector<Issue>{Issue{"similarity_skipped", "info", "",
                                                    "Similarity scan skipped: 25001 files exceeds limit of 25000.",
                                                    {}}}));
        EXPECT_TRUE(progress.empty());
        EXPECT_FALSE(asked);
        EXPECT_EQ(cache.reads + cache.writes, 0);
    }
}

TEST(SimilarityScanner, HashesTheUncachedAndStoresEachText) {
    FakeHashCache cache;
    cache.phashes["/cached.jpg"] = BASE;
    // The third argument is 1, the single worker that keeps the completion order equal to the
    // input order.
    SimilarityScanner scanner(&cache, 6, 1);
    // IoError, UnrecognizedImageError and InvalidValueError each mark only that file as failed.
    // The scan skips it and goes on.
    scanner.set_hash_function([](const std::string& p) -> std::string {
        if (p == "/unreadable.jpg") throw IoError("Cannot open " + p);
        if (p == "/not-an-image.jpg") throw UnrecognizedImageError("not an image: " + p);
        if (p == "/broken.jpg") throw InvalidValueError("bad data: " + p);
        return _flip(BASE, {255});
    });
    Progress progress;
    const auto issues = scanner.scan(std::vector<FileRecord>{_image("/new.jpg"), _image("/unreadable.jpg"), _image("/cached.jpg"),
                                      _image("/not-an-image.jpg"), _image("/broken.jpg")},
                                     [&](long long c, long long t) { progress.emplace_back(c, t); });
    // The cached image comes first whatever the input order.
    EXPECT_EQ(issues, (std::vector<Issue>{_similar("/new.jpg", "/cached.jpg", 1)}));
    EXPECT_EQ(cache.phashes.size(), 2u) << "images that failed are not written";
    EXPECT_EQ(cache.phashes["/new.jpg"], _flip(BASE, {255}));
    // There are two progress runs. The first is the cache lookup over all 5 candidates; the second
    // is hashing the 4 texts not in the cache. Only the first and last report of each run appear
    // at these sizes.
    EXPECT_EQ(progress, (Progress{{1, 5}, {5, 5}, {1, 4}, {4, 4}}));
}

TEST(SimilarityScanner, OtherFailuresEndTheScan) {
    const std::vector<FileRecord> files = {_image("/a.jpg"), _image("/b.jpg")};
    {
        FakeHashCache cache;
        SimilarityScanner scanner(&cache);
        scanner.set_hash_function([](const std::string& p) -> std::string {
            // Any other exception from the hash function propagates out of scan.
            if (p == "/b.jpg") throw std::runtime_error("out of memory");
            return BASE;
        });
        EXPECT_THROW(scanner.scan(files), std::runtime_error);
    }
    {
        FakeHashCache cache;
        // A failing cache write raises DatabaseError, which also ends the scan.
        cache.fail_writes = true;
        SimilarityScanner scanner(&cache);
        scanner.set_hash_function([](const std::string&) { return BASE; });
        EXPECT_THROW(scanner.scan(files), DatabaseError);
    }
}

TEST(SimilarityScanner, CancelDuringHashingReturnsNothing) {
    FakeHashCache cache;
    std::vector<FileRecord> files;
    for (int i = 0; i < 6; ++i) files.push_back(_image("/" + std::to_string(i) + ".jpg"));
    SimilarityScanner scanner(&cache, 6, 1);
    scanner.set_hash_function([](const std::string&) { return BASE; });
    int checks = 0;  // 6 in the lookup, then one per completion taken
    // Checks 7 and 8 let two completions through, and both of their texts are stored. The ninth
    // check cancels, and no issues come back because comparison never runs.
    EXPECT_TRUE(scanner.scan(files, {}, [&checks] { return ++checks > 8; }).empty());
    EXPECT_EQ(cache.phashes.size(), 2u) << "the texts stored before the cancel stay";
}

}  // namespace
}  // namespace tessaline
