/*
 * Tests the metadata stage: its ETA and rate formatters, and the texts, issues and metadata map it
 * produces against a fake ExifTool placed first on PATH. It also covers cancelling while a batch
 * is still pending. A second group runs the whole ScanController with only metadata, and
 * optionally timestamp, enabled. That group checks that a missing ExifTool fails the scan only
 * when some file needs it, and, if a real ExifTool is installed, which issues reach the timestamp
 * stage. PATH changes are scoped to each test through ScopedEnv.
 */
#include "app/metadata_stage.h"

#include <gtest/gtest.h>

#include <QObject>

#include <algorithm>
#include <filesystem>

#include "support/fake_exiftool.h"
#include "app/scan_controller.h"
#include "metadata/exiftool_runner.h"
#include "models/errors.h"

namespace tessaline {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::read_text;
using testing::write_fake_exiftool;
using testing::write_file;

// Below an hour the text is zero-padded mm:ss. From 3600 on it is "Nh Mm" with seconds dropped, so
// 3725 s (1 h 2 min 5 s) gives "1h 2m" and 100000 s gives "27h 46m". A negative value means
// unknown and prints "--:--".
TEST(MetadataStage, FormatEta) {
    const struct {
        long long seconds;
        const char* text;
    } cases[] = {{-1, "--:--"},  {0, "00:00"},     {59, "00:59"},     {125, "02:05"},
                 {3599, "59:59"}, {3600, "1h 0m"}, {3725, "1h 2m"}, {100000, "27h 46m"}};
    for (const auto& c : cases) EXPECT_EQ(_format_eta(c.seconds), c.text) << c.seconds;
}

// The rate is rounded to one decimal before digits are grouped with commas, so 999.96 becomes
// "1,000.0" rather than "999.9x". 0.05 rounds up to "0.1".
TEST(MetadataStage, FormatRate) {
    const struct {
        double rate;
        const char* text;
    } cases[] = {{0.0, "0.0"},         {16.66, "16.7"},          {999.96, "1,000.0"},
                 {1234.56, "1,234.6"}, {1234567.0, "1,234,567.0"}, {0.05, "0.1"}};
    for (const auto& c : cases) EXPECT_EQ(_format_rate(c.rate), c.text) << c.rate;
}

// Runs the stage over `records` as stage 6 of 8, collecting texts and issues.
struct StageRun {
    std::vector<std::string> texts;
    std::vector<Issue> issues;
    MetadataMap map;

    // The context takes the file list, the text prefix, a sink that stores each stage text, no
    // progress callback, the cancel check, and the issue list and map the stage fills.
    void run(const std::vector<FileRecord>& records, const CancelCheck& cancel = {}) {
        const FileList files(records);
        MetadataStageContext ctx{files,  "Stage 6/8: ", [this](const std::string& t) { texts.push_back(t); },
                                 {},     cancel,        issues,
                                 map};
        run_metadata_stage(ctx);
    }
    // Keeps only the periodic "Metadata scan (" progress lines, dropping the startup line and the
    // per-batch "Metadata scan: batch" texts.
    std::vector<std::string> progress_texts() const {
        std::vector<std::string> out;
        for (const auto& t : texts) {
            if (t.rfind("Stage 6/8: Metadata scan (", 0) == 0) out.push_back(t);
        }
        return out;
    }
};

// The paths never exist on disk; the fake's rows echo back only SourceFile, so nothing is read
// from these files.
std::vector<FileRecord> records_of(int n) {
    std::vector<FileRecord> records;
    for (int i = 0; i < n; ++i) records.push_back(FileRecord{"/p/img" + std::to_string(i) + ".jpg", 1, 0.0, "JPG"});
    return records;
}

// PATH points at an empty folder, so any ExifTool lookup would find nothing. The single "(0/0
// files)" text shows the stage returns before starting it.
TEST(MetadataStage, NoFilesSaysSoWithoutLookingForExifTool) {
    TempDir empty;
    ScopedEnv path("PATH", empty.path());
    StageRun run;
    run.run({});
    EXPECT_EQ(run.texts, std::vector<std::string>{"Stage 6/8: Metadata scan (0/0 files)"});
    EXPECT_TRUE(run.issues.empty());
}

// The 121 records, with img3 listed twice, run in three batches. Each record validated gets four
// missing-field issues, 484 in all. img3 has 8 because it is validated twice. The map holds 119
// entries: 120 distinct paths less img7, whose row the fake drops.
TEST(MetadataStage, TextsIssuesAndMap) {
    TempDir dir;
    ScopedEnv path("PATH", dir.path());
    // The fake drops the row of img7 and reports img8 under another spelling.
    write_fake_exiftool(dir.path(), R"(@paths = map { s{/p/img8\.jpg}{/p/./img8.jpg}r } grep { !m{/img7\.jpg$} } @paths;)");
    auto records = records_of(120);
    records.push_back(records[3]);  // overlapping roots: one path twice
    StageRun run;
    run.run(records);

    EXPECT_EQ(run.texts[0], "Stage 6/8: Metadata scan: starting ExifTool... (0s)");
    const auto progress = run.progress_texts();
    ASSERT_EQ(progress.size(), 6u);
    // The first report has nothing done yet, so the rate is 0.0 and the ETA is unknown.
    EXPECT_EQ(progress.front(), "Stage 6/8: Metadata scan (0/121 files, 0.0/s, ETA --:--)");
    EXPECT_NE(std::find(run.texts.begin(), run.texts.end(), "Stage 6/8: Metadata scan: batch 1/3 (0/121 files)"),
              run.texts.end());
    EXPECT_NE(std::find(run.texts.begin(), run.texts.end(),
                        "Stage 6/8: Metadata scan: batch 3/3 complete (121/121 files)"),
              run.texts.end());
    // The final line is checked only by prefix and by its 14-character "/s, ETA 00:00)" tail,
    // because the rate between them depends on timing.
    EXPECT_EQ(progress.back().rfind("Stage 6/8: Metadata scan (121/121 files, ", 0), 0u) << progress.back();
    EXPECT_EQ(progress.back().substr(progress.back().size() - 14), "/s, ETA 00:00)") << progress.back();

    // The fake's rows carry nothing but SourceFile: four missing fields for
    // every record validated, the duplicate twice, and also for the two
    // records whose rows did not come back under their own path.
    EXPECT_EQ(run.issues.size(), 121u * 4u);
    EXPECT_EQ(std::count_if(run.issues.begin(), run.issues.end(),
                            [](const Issue& i) { return i.file_path == "/p/img3.jpg"; }),
              8);
    EXPECT_EQ(run.map.size(), 119u);  // 120 paths, img7 missing, img8 under its other spelling
    EXPECT_FALSE(run.map.contains("/p/img7.jpg"));
}

// The fake sleeps 30 s on batch 3, and the sink sets the cancel flag on the "waiting" text for
// that batch, at 100/120. The stage must therefore poll the cancel check while waiting. Batches 1
// and 2 keep their 100 map entries and 400 issues, and batch 3 adds none.
TEST(MetadataStage, CancelWhileBatchThreeIsPending) {
    TempDir dir;
    ScopedEnv path("PATH", dir.path());
    write_fake_exiftool(dir.path(), "sleep 30 if $batch == 3;");
    bool cancel = false;
    StageRun run;
    const auto records = records_of(120);
    const FileList files(records);
    MetadataStageContext ctx{files,
                             "Stage 6/8: ",
                             [&](const std::string& t) {
                                 run.texts.push_back(t);
                                 if (t.find("batch 3/3 (100/120 files), waiting") != std::string::npos) cancel = true;
                             },
                             {},
                             [&] { return cancel; },
                             run.issues,
                             run.map};
    run_metadata_stage(ctx);
    EXPECT_EQ(run.issues.size(), 100u * 4u);  // batches 1 and 2 validated, batch 3 not
    EXPECT_EQ(run.map.size(), 100u);
}

// --- Through the whole pipeline ---------------------------------------------

class MetadataScanTest : public ::testing::Test {
protected:
    // Every other check is off, so the scan has two stages, discovery and metadata, and its texts
    // read "Stage 2/2". Each scan gets a fresh controller over a cache in its own temporary
    // folder.
    ScanResult scan(const std::vector<std::string>& roots, bool timestamp = false) {
        ScanController controller(cache_dir_ / "cache.db");
        QObject::connect(&controller, &ScanController::stage_changed, &controller,
                         [this](const QString& t) { texts_.push_back(t.toStdString()); });
        ScanOptions options;
        options.run_integrity = options.run_sidecar = options.run_duplicate = options.run_preview = false;
        options.run_similarity = false;
        options.run_metadata = true;
        options.run_timestamp = timestamp;
        return controller.run_scan(roots, options);
    }
    TempDir cache_dir_, root_;
    std::vector<std::string> texts_;
};

// A .jpg needs ExifTool, and with an empty PATH run_scan throws ToolError carrying this exact
// message.
TEST_F(MetadataScanTest, NoExifToolFailsTheScanWhenThereIsAMetadataFile) {
    TempDir empty;
    ScopedEnv path("PATH", empty.path());
    write_file(root_ / "a.jpg", "not really a jpeg");
    try {
        scan({root_.path()});
        FAIL() << "the scan did not fail";
    } catch (const ToolError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "exiftool.exe was not found. Bundle exiftool.exe next to Tessaline.exe (or next to the project root "
                  "during development).");
    }
}

// notes.txt needs no metadata, so the stage still announces itself and reports 0/0 but never looks
// for ExifTool.
TEST_F(MetadataScanTest, NoMetadataFilesSucceedsWithoutExifTool) {
    TempDir empty;
    ScopedEnv path("PATH", empty.path());
    write_file(root_ / "notes.txt", "not a photo");
    const ScanResult result = scan({root_.path()});
    EXPECT_FALSE(result.cancelled);
    EXPECT_TRUE(result.issues.empty());
    const std::vector<std::string> tail(texts_.end() - 3, texts_.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Stage 2/2: Metadata Scanner", "Stage 2/2: Metadata scan starting...",
                                              "Stage 2/2: Metadata scan (0/0 files)"}));
}

// The test is skipped when find_exiftool finds nothing in the standard folders. The fixture sits
// under a "2019" folder so the timestamp stage can compare its capture year with the folder year.
// Three issues are expected, two on the Canon file and one on the broken PNG, counted as 2 for
// Metadata Scanner and 1 for Timestamp Scanner.
TEST_F(MetadataScanTest, RealExifToolFeedsTheTimestampStage) {
    if (find_exiftool("", "/usr/bin:/usr/local/bin").empty()) GTEST_SKIP() << "ExifTool is not installed";
    ScopedEnv path("PATH", "/usr/bin:/usr/local/bin");
    const std::string fixtures = std::string(TESSALINE_FIXTURES) + "/metadata/";
    std::filesystem::create_directories(root_ / "2019");
    std::filesystem::copy_file(fixtures + "Canon_40D.jpg", root_ / "2019/Canon_40D.jpg");
    std::filesystem::copy_file(fixtures + "xs1n0g01.png", root_ / "broken.png");
    const ScanResult result = scan({root_.path()}, /*timestamp=*/true);
    ASSERT_FALSE(result.cancelled);

    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& i : result.issues) got.emplace_back(i.file_path, i.type + ": " + i.description);
    std::sort(got.begin(), got.end());
    const std::string canon = root_ / "2019/Canon_40D.jpg";
    const std::string broken = root_ / "broken.png";
    ASSERT_EQ(got.size(), 3u) << ::testing::PrintToString(got);
    EXPECT_EQ(got[0].first, canon);
    EXPECT_EQ(got[1].first, canon);
    EXPECT_EQ(got[2].first, broken);
    const auto has = [&](const std::string& file, const std::string& text) {
        return std::find(got.begin(), got.end(), std::make_pair(file, text)) != got.end();
    };
    EXPECT_TRUE(has(canon, "timestamp_anomaly: Capture year 2008 does not match year folders ['2019']."))
        << ::testing::PrintToString(got);
    EXPECT_EQ(result.scanner_summary.get("Metadata Scanner"), 2);
    EXPECT_EQ(result.scanner_summary.get("Timestamp Scanner"), 1);
}

}  // namespace
}  // namespace tessaline
