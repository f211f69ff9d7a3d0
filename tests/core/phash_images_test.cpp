/*
 * Exercises the perceptual hash on real fixture images, then runs the Similarity stage end to end
 * against an on-disk ScanDatabase. The first tests check compute_phash alone. Its 64-character
 * text must be stable across calls and threads, close for resized or recompressed copies, far for
 * another scene, and equal for the same pixels in two encodings. Its failures must be thrown as
 * IoError or UnrecognizedImageError. The last test scans good, undecodable and absent files with
 * one worker and checks which texts were stored. It then scans again with a hash function that
 * throws for every fixture, so each text must come from the cache.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "hashing/perceptual_hash.h"
#include "scanners/similarity_scanner.h"
#include "storage/scan_database.h"
#include "models/errors.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

// Builds the path from the build-time TESSALINE_FIXTURES root and its fingerprints folder, so the
// tests don't depend on the working directory.
std::string _fixture(const std::string& name) { return std::string(TESSALINE_FIXTURES) + "/fingerprints/" + name; }

// What the Similarity stage would do with two texts at its default threshold.
bool _reported(const std::string& a, const std::string& b) {
    // Texts are compared only when their first four characters match. The distance check is
    // inclusive: equal prefixes at distance 6 are reported, while distance 7 is not.
    return a.substr(0, 4) == b.substr(0, 4) && phash_distance(parse_phash(a), parse_phash(b)) <= 6;
}

TEST(ComputePhash, SameImageGivesTheSameTextEveryTime) {
    const std::string first = compute_phash(_fixture("landscape_1.jpg"));
    EXPECT_EQ(first.size(), 64u);
    EXPECT_NO_THROW(parse_phash(first));
    // Also from several threads at once, as the hashing pool calls it.
    std::vector<std::string> again(4);
    {
        // A jthread joins in its destructor, so leaving this block waits for all four hashes
        // before the loop below reads them.
        std::vector<std::jthread> threads;
        for (auto& text : again) {
            // Each thread writes only its own slot of `again`. The vector is sized before any
            // thread starts, so the captured references stay valid.
            threads.emplace_back([&text] { text = compute_phash(_fixture("landscape_1.jpg")); });
        }
    }
    for (const auto& text : again) EXPECT_EQ(text, first);
}

TEST(ComputePhash, NearCopiesAreReportedAndOtherScenesAreNot) {
    const std::string original = compute_phash(_fixture("landscape_1.jpg"));
    for (const char* copy : {"landscape_1_half.jpg", "landscape_1_q60.jpg"}) {
        const std::string text = compute_phash(_fixture(copy));
        EXPECT_TRUE(_reported(original, text))
            << copy << ": " << text << " vs " << original << ", distance "
            << phash_distance(parse_phash(original), parse_phash(text));
    }
    const std::string other = compute_phash(_fixture("Canon_40D.jpg"));
    // A different scene must sit far beyond the threshold, not just above 6, so a hash that lumps
    // distinct images together fails here.
    EXPECT_GT(phash_distance(parse_phash(original), parse_phash(other)), 40);
}

TEST(ComputePhash, SamePixelsInAnotherEncodingGiveTheSameText) {
    // The two PNG fixtures differ only in encoding. Equal texts show the hash depends on the
    // decoded pixels, not on the file bytes.
    EXPECT_EQ(compute_phash(_fixture("basn2c16.png")), compute_phash(_fixture("basi2c16.png")));
}

TEST(ComputePhash, FailuresAreClassedForTheScanner) {
    testing::TempDir dir;
    // This file is never written, so opening it must fail as an I/O error.
    EXPECT_THROW(compute_phash(dir.sub("missing.jpg")), IoError);
    // A file that exists but holds plain text must be classed as unrecognized, not as an I/O
    // failure.
    EXPECT_THROW(compute_phash(dir.write("text.jpg", "not an image at all")), UnrecognizedImageError);
}

TEST(SimilarityScannerOnImages, FindsTheNearCopiesAndRemembersThem) {
    testing::TempDir dir;
    std::vector<FileRecord> files;
    for (const char* name : {"landscape_1.jpg", "Canon_40D.jpg", "landscape_1_half.jpg", "landscape_1_q60.jpg"}) {
        files.push_back(FileRecord{_fixture(name), 1, 0.0, "JPG"});
    }
    // Undecodable content under a .jpg name. Together with the absent file below, it checks that
    // failed hashes are passed over and leave no cache row.
    files.push_back(FileRecord{dir.write("broken.jpg", "\xff\xd8 not really"), 1, 0.0, "JPG"});
    files.push_back(FileRecord{dir.sub("deleted.jpg"), 1, 0.0, "JPG"});

    ScanDatabase db(dir.sub("cache/tessaline.db"));
    // One worker: completion order is input order, so the result is fixed.
    const std::vector<Issue> first = SimilarityScanner(&db, 6, 1).scan(files);
    // Requires at least one pair, otherwise the loop below would pass without checking anything.
    ASSERT_FALSE(first.empty());
    for (const Issue& issue : first) {
        // Every issue may involve only the landscape copies; Canon_40D and the two failing files
        // must never appear.
        EXPECT_NE(issue.file_path.find("landscape_1_"), std::string::npos) << issue.description;
        EXPECT_NE(issue.extra_text("similar_to").find("landscape_1"), std::string::npos) << issue.description;
    }
    // With one worker the input order is fixed, so the half-size copy is listed first with the
    // original as its similar_to.
    EXPECT_EQ(first[0].file_path, _fixture("landscape_1_half.jpg"));
    EXPECT_EQ(first[0].extra_text("similar_to"), _fixture("landscape_1.jpg"));

    // The first four records are the readable fixtures, so each must now have a stored text.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(db.get_phash(files[i].path).has_value()) << files[i].path;
    EXPECT_FALSE(db.get_phash(files[4].path).has_value()) << "undecodable: passed over, nothing stored";
    // The absent file leaves no row either.
    EXPECT_FALSE(db.get_phash(files[5].path).has_value());

    // The next scan takes every text from the cache and finds the same pairs.
    SimilarityScanner again(&db);
    // Hashing any fixture again throws, so the equality below proves their texts were read from
    // the cache. broken.jpg and deleted.jpg fall through to the real hash and fail as before.
    again.set_hash_function([](const std::string& path) -> std::string {
        if (path.find("landscape") != std::string::npos || path.find("Canon") != std::string::npos) {
            throw std::logic_error("hashed again: " + path);
        }
        return compute_phash(path);
    });
    // The rerun must give exactly the first result, in the same order.
    EXPECT_EQ(again.scan(files), first);
}

}  // namespace
}  // namespace tessaline
