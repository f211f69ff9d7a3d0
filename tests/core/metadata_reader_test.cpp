/*
 * Tests MetadataReader against a fake ExifTool placed first on PATH. The fixture writes the fake
 * script, optionally with extra per-request code, points PATH at the temp directory and builds a
 * fresh ExifToolRunner that each test hands to one or more readers. Recorder captures the status
 * texts, progress pairs, per-batch paths and row counts that read_metadata reports. starts()
 * counts the lines logged in calls.log to tell how many times the fake was invoked. The cases
 * cover batch splitting and wording, rows missing from the reply, cancellation at several points,
 * a throwing batch callback and a missing executable.
 */
#include "metadata/metadata_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "support/fake_exiftool.h"
#include "metadata/exiftool_runner.h"
#include "models/errors.h"

namespace tessaline {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::read_text;
using testing::write_fake_exiftool;

// For example, make_paths(3) gives /photos/img0.jpg, /photos/img1.jpg and /photos/img2.jpg.
std::vector<std::string> make_paths(int n) {
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) paths.push_back("/photos/img" + std::to_string(i) + ".jpg");
    return paths;
}

// Everything a read reported, in order.
struct Recorder {
    std::vector<std::string> texts;
    std::vector<std::pair<long long, long long>> progress;
    // One entry per batch callback holding the paths sent in that batch; batch_row_counts holds,
    // at the same index, how many rows that batch returned.
    std::vector<std::vector<std::string>> batches;
    std::vector<std::size_t> batch_row_counts;

    // Passes every callback so all reporting is recorded: after the paths come progress, the
    // cancel check, status texts, and the callback run once per finished batch.
    MetadataMap read(MetadataReader& reader, const std::vector<std::string>& paths, const CancelCheck& cancel = {}) {
        return reader.read_metadata(
            paths, [this](long long c, long long t) { progress.emplace_back(c, t); }, cancel,
            [this](const std::string& t) { texts.push_back(t); },
            [this](const std::vector<std::string>& p, const MetadataMap& rows, long long, long long) {
                batches.push_back(p);
                batch_row_counts.push_back(rows.size());
            });
    }
    // Drops the start-up text and any waiting texts, leaving only each batch's start and complete
    // lines; BatchCountsAndTexts relies on there being exactly two per batch.
    std::vector<std::string> batch_texts() const {
        std::vector<std::string> out;
        for (const auto& t : texts) {
            if (t.find("starting ExifTool") == std::string::npos && t.find("waiting") == std::string::npos) {
                out.push_back(t);
            }
        }
        return out;
    }
    bool contains(const std::string& text) const { return std::find(texts.begin(), texts.end(), text) != texts.end(); }
};

class MetadataReaderTest : public ::testing::Test {
protected:
    // The runner is created only after PATH has been changed, so it is built while the fake is the
    // executable found on PATH.
    void use_fake(const std::string& on_request = "") {
        write_fake_exiftool(dir_.path(), on_request);
        path_ = std::make_unique<ScopedEnv>("PATH", dir_.path());
        runner_ = std::make_unique<ExifToolRunner>();
    }
    // One newline per logged invocation, so preflight runs count as well as real processes.
    int starts() const {
        const std::string log = read_text(dir_ / "calls.log");
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }
    TempDir dir_;
    std::unique_ptr<ScopedEnv> path_;
    std::unique_ptr<ExifToolRunner> runner_;
};

// An empty path list returns an empty map even when cancel is already true, reports no text or
// progress, and never invokes the fake.
TEST_F(MetadataReaderTest, NoPathsStartsNothingAndCallsNothing) {
    use_fake();
    MetadataReader reader(*runner_);
    Recorder rec;
    EXPECT_TRUE(rec.read(reader, {}, [] { return true; }).empty());
    EXPECT_TRUE(rec.texts.empty());
    EXPECT_TRUE(rec.progress.empty());
    EXPECT_EQ(starts(), 0);
}

TEST_F(MetadataReaderTest, BatchCountsAndTexts) {
    use_fake();
    // The cases imply batches of at most 50: 51 paths give 50 and 1, and 1234 paths give 24 full
    // batches plus 34, so 25 in all; counts of 1,000 or more are printed with thousands
    // separators.
    const struct {
        int n;
        std::size_t batches;
        std::size_t last_batch;
        const char* first;
        const char* last;
    } cases[] = {
        {1, 1, 1, "Metadata scan: batch 1/1 (0/1 files)", "Metadata scan: batch 1/1 complete (1/1 files)"},
        {50, 1, 50, "Metadata scan: batch 1/1 (0/50 files)", "Metadata scan: batch 1/1 complete (50/50 files)"},
        {51, 2, 1, "Metadata scan: batch 1/2 (0/51 files)", "Metadata scan: batch 2/2 complete (51/51 files)"},
        {1234, 25, 34, "Metadata scan: batch 1/25 (0/1,234 files)",
         "Metadata scan: batch 25/25 complete (1,234/1,234 files)"},
    };
    // Each case gets a fresh reader and recorder, but they all share one runner.
    for (const auto& c : cases) {
        MetadataReader reader(*runner_);
        Recorder rec;
        const auto paths = make_paths(c.n);
        const MetadataMap result = rec.read(reader, paths);
        EXPECT_EQ(result.size(), static_cast<std::size_t>(c.n)) << c.n;
        // The start-up text comes at once, before any wait.
        EXPECT_EQ(rec.texts.front(), "Metadata scan: starting ExifTool... (0s)") << c.n;
        ASSERT_EQ(rec.batches.size(), c.batches) << c.n;
        EXPECT_EQ(rec.batches.back().size(), c.last_batch) << c.n;
        const auto texts = rec.batch_texts();
        EXPECT_EQ(texts.front(), c.first) << c.n;
        EXPECT_EQ(texts.back(), c.last) << c.n;
        // Each batch adds one start text and one complete text.
        EXPECT_EQ(texts.size(), 2 * c.batches) << c.n;
        // Progress before and after each batch.
        ASSERT_EQ(rec.progress.size(), 2 * c.batches) << c.n;
        EXPECT_EQ(rec.progress.front(), std::make_pair(0LL, static_cast<long long>(c.n)));
        EXPECT_EQ(rec.progress.back(), std::make_pair(static_cast<long long>(c.n), static_cast<long long>(c.n)));
    }
}

TEST_F(MetadataReaderTest, RowsWithoutSourceFileAndMissingRowsHaveNoEntry) {
    // Drops the second path's row, sends a row without SourceFile and one with
    // an empty SourceFile.
    use_fake(R"(splice(@paths, 1, 1); print "[{\"EXIF:Model\": \"x\"}, {\"SourceFile\": \"\"}" . (@paths ? "," : "") ; print join(",", map { "{\"SourceFile\": \"$_\"}" } @paths) . "]\n"; @paths = ();)");
    MetadataReader reader(*runner_);
    Recorder rec;
    const auto paths = make_paths(3);
    const MetadataMap result = rec.read(reader, paths);
    // Only the first and third paths come back with a SourceFile, so only they become keys, and
    // the batch callback sees the same two rows.
    EXPECT_EQ(result.size(), 2u);
    EXPECT_TRUE(result.contains(paths[0]));
    EXPECT_FALSE(result.contains(paths[1]));
    EXPECT_TRUE(result.contains(paths[2]));
    EXPECT_FALSE(result.contains(""));
    ASSERT_EQ(rec.batch_row_counts.size(), 1u);
    EXPECT_EQ(rec.batch_row_counts[0], 2u);
}

TEST_F(MetadataReaderTest, CancelWhilePendingKeepsEarlierBatches) {
    // Batch 3 would take a long time; the cancel check notices the pending
    // text and the reader ends ExifTool instead of waiting.
    use_fake("sleep 30 if $batch == 3;");
    // With a batch size of 2, ten paths make five batches; batch 3 starts after 4 files, which
    // matches the text that triggers the cancel.
    MetadataReader reader(*runner_, 2);
    Recorder rec;
    bool cancel = false;
    const auto paths = make_paths(10);
    const MetadataMap result = reader.read_metadata(
        paths, {}, [&] { return cancel; },
        [&](const std::string& t) {
            rec.texts.push_back(t);
            if (t.find("batch 3/5 (4/10 files), waiting") != std::string::npos) cancel = true;
        },
        [&](const std::vector<std::string>& p, const MetadataMap&, long long, long long) { rec.batches.push_back(p); });
    // The four rows from batches 1 and 2 are kept, and batch 3 never completes.
    EXPECT_EQ(result.size(), 4u);
    EXPECT_EQ(rec.batches.size(), 2u);
    EXPECT_TRUE(rec.contains("Metadata scan: batch 3/5 (4/10 files), waiting 0s"));
    EXPECT_FALSE(rec.contains("Metadata scan: batch 3/5 complete (6/10 files)"));
}

TEST_F(MetadataReaderTest, CancelRightAfterABatchKeepsItAndRequestsNoMore) {
    use_fake();
    MetadataReader reader(*runner_, 2);
    Recorder rec;
    const auto paths = make_paths(6);
    // The check turns true once the first batch has been recorded, so it is seen before batch 2 is
    // sent and 2 of the 6 rows remain.
    const MetadataMap result = rec.read(reader, paths, [&] { return rec.batches.size() == 1; });
    EXPECT_EQ(result.size(), 2u);
    EXPECT_EQ(rec.batches.size(), 1u);
    EXPECT_EQ(rec.batch_texts().back(), "Metadata scan: batch 1/3 complete (2/6 files)");
}

TEST_F(MetadataReaderTest, CancelBeforeFirstBatchStopsExifTool) {
    use_fake();
    MetadataReader reader(*runner_);
    Recorder rec;
    // Cancel is true from the start, so the read ends before any batch text; batch_texts leaves
    // out the start-up text.
    const MetadataMap result = rec.read(reader, make_paths(3), [] { return true; });
    EXPECT_TRUE(result.empty());
    EXPECT_TRUE(rec.batches.empty());
    EXPECT_TRUE(rec.batch_texts().empty());
}

TEST_F(MetadataReaderTest, FailingBatchCallbackStopsExifToolAndPropagates) {
    use_fake();
    MetadataReader reader(*runner_);
    // The callback throws on the first batch, and the exception must reach the caller unchanged in
    // type.
    EXPECT_THROW(reader.read_metadata(make_paths(3), {}, {}, {},
                                      [](const std::vector<std::string>&, const MetadataMap&, long long, long long) {
                                          throw std::runtime_error("validation failed");
                                      }),
                 std::runtime_error);
    // The runner was stopped: the next read starts a fresh process.
    EXPECT_EQ(reader.read_metadata(make_paths(1)).size(), 1u);
    EXPECT_EQ(starts(), 4);  // two preflights, two processes
}

TEST_F(MetadataReaderTest, MissingExifToolFailsWithoutBatchTexts) {
    // PATH names an empty directory, so no ExifTool is found; the read must throw a ToolError with
    // the exact not-found message before any batch text is reported.
    TempDir empty;
    ScopedEnv path("PATH", empty.path());
    ExifToolRunner runner;
    MetadataReader reader(runner);
    Recorder rec;
    try {
        rec.read(reader, make_paths(2));
        FAIL() << "no failure";
    } catch (const ToolError& e) {
        EXPECT_EQ(std::string(e.what()), EXIFTOOL_NOT_FOUND_MESSAGE);
    }
    EXPECT_TRUE(rec.batch_texts().empty());
}

}  // namespace
}  // namespace tessaline
