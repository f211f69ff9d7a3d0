// Files that vanish, shrink, grow or turn into folders between discovery and
// the checks: each becomes an issue or is passed over, the scan completes,
// and the cache keeps no digest that belongs to another size.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/scan_controller.h"
#include "hashing/file_hasher.h"
#include "metadata/exiftool_runner.h"
#include "storage/scan_database.h"
#include "support/fake_exiftool.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

const std::string SYSTEM_PATH = "/usr/bin:/usr/local/bin:/bin";

std::string fixture(const std::string& name) { return std::string(TESSALINE_FIXTURES) + "/" + name; }

// Issue types by file name (the part after the tree's root).
std::map<std::string, std::set<std::string>> types_by_name(const ScanResult& result, const std::string& root) {
    std::map<std::string, std::set<std::string>> out;
    for (const auto& issue : result.issues) out[issue.file_path.substr(root.size() + 1)].insert(issue.type);
    return out;
}

TEST(ChangingFiles, ChangesAfterDiscoveryGiveIssuesOrSkipsAndNoStaleDigest) {
    const bool with_exiftool = !find_exiftool("", SYSTEM_PATH).empty();
    TempDir tree;
    TempDir cache;
    const std::string db_path = cache.sub("tessaline.db");
    const std::string image = read_text(fixture("metadata/Canon_40D.jpg"));
    const auto size = static_cast<std::int64_t>(image.size());
    for (const char* name : {"twin_a.jpg", "twin_b.jpg", "gone.jpg", "shrunk.jpg", "emptied.jpg", "grown.jpg",
                             "became_dir.jpg"}) {
        tree.write(name, image);
    }

    ScanOptions options;
    options.run_metadata = with_exiftool;
    options.run_timestamp = false;
    ScanResult result;
    {
        ScopedEnv path("PATH", SYSTEM_PATH);
        ScanController controller(db_path);
        controller.set_stage_hook([&](std::string_view stage) {
            if (stage != STAGE_INTEGRITY) return;
            fs::remove(tree.sub("gone.jpg"));
            fs::resize_file(tree.sub("shrunk.jpg"), image.size() / 2);
            fs::resize_file(tree.sub("emptied.jpg"), 0);
            write_file(tree.sub("grown.jpg"), image + std::string(1000, 'g'));
            fs::remove(tree.sub("became_dir.jpg"));
            fs::create_directory(tree.sub("became_dir.jpg"));
        });
        result = controller.run_scan({tree.path()}, options);
    }
    ASSERT_FALSE(result.cancelled);

    const auto types = types_by_name(result, tree.path());
    const std::string metadata = with_exiftool ? "metadata_problem_summary" : "";
    const auto expect_types = [&](const std::string& name, std::set<std::string> expected) {
        expected.erase("");
        const auto it = types.find(name);
        EXPECT_EQ(it == types.end() ? std::set<std::string>{} : it->second, expected) << name;
    };
    // Unreadable or no longer an image: an issue from both decode checks.
    for (const char* name : {"gone.jpg", "shrunk.jpg", "emptied.jpg", "became_dir.jpg"}) {
        expect_types(name, {"corrupted_file", "preview_decode_failure", metadata});
    }
    // Trailing bytes after a sound image are no fault.
    expect_types("grown.jpg", {metadata});
    // One of the twins is the duplicate of the other; nothing else is.
    EXPECT_EQ(types.at("twin_a.jpg").count("duplicate_file") + types.at("twin_b.jpg").count("duplicate_file"), 1u);
    for (const auto& issue : result.issues) {
        if (issue.type == "corrupted_file" && issue.file_path.ends_with("/gone.jpg")) {
            EXPECT_NE(issue.description.find("No such file or directory"), std::string::npos) << issue.description;
        }
    }

    // The cache: digests for the files that kept their size; none for the
    // ones that changed size after discovery (their digest is of other
    // bytes) and none for the ones that could not be read.
    {
        ScanDatabase db(db_path);
        const std::string digest = sha256_file(fixture("metadata/Canon_40D.jpg"));
        EXPECT_EQ(db.get_file_hash(tree.sub("twin_a.jpg"), size), digest);
        EXPECT_EQ(db.get_file_hash(tree.sub("twin_b.jpg"), size), digest);
        for (const char* name : {"gone.jpg", "shrunk.jpg", "emptied.jpg", "grown.jpg", "became_dir.jpg"}) {
            EXPECT_FALSE(db.get_file_hash(tree.sub(name), size).has_value()) << name;
        }
        db.close();
    }

    // Put every file back as it was: the next scan sees one group of all of
    // them, which a stale digest stored under the old size would break.
    fs::remove(tree.sub("became_dir.jpg"));
    for (const char* name : {"gone.jpg", "shrunk.jpg", "emptied.jpg", "grown.jpg", "became_dir.jpg"}) {
        write_file(tree.sub(name), image);
    }
    ScanOptions duplicates_only;
    duplicates_only.run_integrity = duplicates_only.run_sidecar = duplicates_only.run_metadata =
        duplicates_only.run_timestamp = duplicates_only.run_preview = false;
    ScanController again(db_path);
    const ScanResult second = again.run_scan({tree.path()}, duplicates_only);
    EXPECT_EQ(second.issues.size(), 6u);
    for (const auto& issue : second.issues) EXPECT_EQ(issue.type, "duplicate_file");
}

// Files replaced after discovery by things that are not regular files: a
// named pipe (opening one for reading waits for a writer) and a link to
// itself. Both become issues; nothing waits.
TEST(ChangingFiles, FileReplacedByAPipeOrALinkLoopIsAnIssueNotAHang) {
    const bool with_exiftool = !find_exiftool("", SYSTEM_PATH).empty();
    TempDir tree;
    TempDir cache;
    const std::string image = read_text(fixture("metadata/Canon_40D.jpg"));
    for (const char* name : {"pipe.jpg", "loop.jpg", "keep.jpg"}) tree.write(name, image);
    const std::string pipe = tree.sub("pipe.jpg");
    ScanOptions options;
    options.run_similarity = true;
    options.run_metadata = with_exiftool;
    options.run_timestamp = false;

    ScopedEnv path("PATH", SYSTEM_PATH);
    ScanController controller(cache.sub("tessaline.db"));
    controller.set_stage_hook([&](std::string_view stage) {
        if (stage != STAGE_INTEGRITY) return;
        fs::remove(pipe);
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
        fs::remove(tree.sub("loop.jpg"));
        fs::create_symlink("loop.jpg", tree.sub("loop.jpg"));
    });
    auto scan = std::async(std::launch::async, [&] { return controller.run_scan({tree.path()}, options); });
    if (scan.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the scan waits on the pipe";
        // Let every reader that waits see a writer come and go.
        while (scan.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }
    const ScanResult result = scan.get();
    ASSERT_FALSE(result.cancelled);
    const auto types = types_by_name(result, tree.path());
    std::set<std::string> expected = {"corrupted_file", "preview_decode_failure"};
    if (with_exiftool) expected.insert("metadata_problem_summary");
    EXPECT_EQ(types.at("pipe.jpg"), expected);
    EXPECT_EQ(types.at("loop.jpg"), expected);
    for (const auto& issue : result.issues) {
        EXPECT_NE(issue.type, "duplicate_file");
        EXPECT_NE(issue.type, "similar_image");
    }
}

}  // namespace
}  // namespace tessaline
