/*
 * Tests the ScanController's cache database. A file at the cache path that is not a database makes
 * the constructor throw DatabaseError, whose message names the path. Two duplicate-only scans over
 * the same cache path each find the same single duplicate, and they leave file hashes that a
 * separate ScanDatabase can read back.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/scan_controller.h"
#include "models/errors.h"
#include "storage/scan_database.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::TempDir;

TEST(ScanControllerCache, CacheThatIsNotADatabaseFailsTheConstructor) {
    TempDir dir;
    // 2048 'x' bytes at the cache path: a file that exists but is not a database.
    const std::string path = dir.write("cache/tessaline.db", std::string(2048, 'x'));
    try {
        ScanController controller(path);
        ADD_FAILURE() << "the controller was made";
    } catch (const DatabaseError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_NE(message.find("not a database"), std::string::npos) << message;
    }
}

// a/one.jpg and b/two.jpg hold the same 15 bytes, which gives one duplicate_file issue per run.
// The second run opens the database the first one filled, and each run closes it when the scan
// ends.
TEST(ScanControllerCache, DuplicateStageFillsTheCacheForTheNextScan) {
    TempDir cache;
    TempDir tree;
    tree.write("a/one.jpg", "identical bytes");
    tree.write("b/two.jpg", "identical bytes");
    tree.write("c/three.png", "other bytes");
    ScanOptions options;
    options.run_integrity = options.run_sidecar = options.run_metadata = options.run_timestamp =
        options.run_preview = false;
    options.run_duplicate = true;

    const std::string db_path = cache.sub("tessaline.db");
    for (int run = 0; run < 2; ++run) {
        ScanController controller(db_path);
        const ScanResult result = controller.run_scan({tree.path()}, options);
        ASSERT_EQ(result.issues.size(), 1u) << "run " << run;
        EXPECT_EQ(result.issues[0].type, "duplicate_file");
        EXPECT_EQ(result.scanner_summary.get("Duplicate Scanner"), 1);
        EXPECT_EQ(controller.database(), nullptr) << "closed when the scan ended";
    }
    ScanDatabase db(db_path);
    // Lookups take the path and the file size in bytes: 15 for "identical bytes" and 11 for "other
    // bytes". c/three.png, which has no duplicate, also has a stored hash.
    EXPECT_TRUE(db.get_file_hash(tree.sub("a/one.jpg"), 15).has_value());
    EXPECT_TRUE(db.get_file_hash(tree.sub("c/three.png"), 11).has_value());
}

}  // namespace
}  // namespace tessaline
