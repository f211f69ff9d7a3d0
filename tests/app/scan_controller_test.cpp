/*
 * Tests ScanController::run_scan over a temporary tree. It checks the stage texts and their "Stage
 * k/n" numbering, the overall progress scale of 1000 per stage, cancellation at several points,
 * exception propagation, and the final issue list. The scan helper records every stage_changed
 * text and progress pair, and it checks after each scan that the cache has been closed. A stage
 * hook, called with a stage's name, lets a test cancel or throw at a chosen stage.
 */
#include "app/scan_controller.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::TempDir;
using Progress = std::vector<std::pair<long long, long long>>;

// Runs one scan and records what it said.
struct Recorded {
    ScanResult result;
    std::vector<std::string> texts;
    Progress progress;
};

class ScanControllerTest : public ::testing::Test {
protected:
    // Each call builds a new controller over the same cache path. The hook, when set, receives the
    // name of each stage as it runs.
    Recorded scan(const std::vector<std::string>& roots, const ScanOptions& options, const CancelCheck& cancel = {},
                  std::function<void(std::string_view)> hook = {}) {
        Recorded rec;
        ScanController controller(cache_.sub("cache.db"));
        controller.set_stage_hook(std::move(hook));
        QObject::connect(&controller, &ScanController::stage_changed, &controller,
                         [&rec](const QString& text) { rec.texts.push_back(text.toStdString()); });
        rec.result = controller.run_scan(
            roots, options, [&rec](long long c, long long t) { rec.progress.emplace_back(c, t); }, cancel);
        EXPECT_EQ(controller.database(), nullptr) << "the cache is closed when the scan ends";
        return rec;
    }

    static ScanOptions all_off() {
        ScanOptions o;
        o.run_integrity = o.run_sidecar = o.run_duplicate = o.run_metadata = o.run_timestamp = o.run_preview = false;
        return o;
    }

    TempDir cache_;
    TempDir tree_;
};

// With only discovery the progress goes from 0 to 1000 of 1000. The summary holds just File
// Discovery, at 0.
TEST_F(ScanControllerTest, AllChecksOffIsOneStage) {
    const auto rec = scan({tree_.path()}, all_off());
    EXPECT_EQ(rec.texts, (std::vector<std::string>{"Stage 1/1: File Discovery",
                                                   "Stage 1/1: File Discovery complete (0 files found)"}));
    EXPECT_EQ(rec.progress, (Progress{{0, 1000}, {1000, 1000}}));
    EXPECT_FALSE(rec.result.cancelled);
    EXPECT_TRUE(rec.result.issues.empty());
    EXPECT_EQ(rec.result.scanner_summary.entries(), (std::vector<ScannerSummary::Entry>{{"File Discovery", 0}}));
}

// The filter keeps announcement texts only, dropping any with "complete" or "(". With metadata off
// and timestamp on there are six stages, so the total is 6000.
TEST_F(ScanControllerTest, DefaultOptionsRunSevenStagesInOrder) {
    ScanOptions options;
    options.run_metadata = false;  // keeps ExifTool out of this test; Timestamp then skips
    options.run_timestamp = true;
    const auto rec = scan({tree_.path()}, options);
    std::vector<std::string> announced;
    for (const auto& t : rec.texts) {
        if (t.find("complete") == std::string::npos && t.find('(') == std::string::npos) announced.push_back(t);
    }
    EXPECT_EQ(announced, (std::vector<std::string>{"Stage 1/6: File Discovery", "Stage 2/6: Integrity Scanner",
                                                   "Stage 3/6: Sidecar Scanner", "Stage 4/6: Duplicate Scanner",
                                                   "Stage 5/6: Timestamp Scanner", "Stage 6/6: Preview Scanner"}));
    EXPECT_EQ(rec.progress.back(), (std::pair<long long, long long>{6000, 6000}));
    // Timestamp without Metadata: one skipped-dependency issue, counted as 0.
    ASSERT_EQ(rec.result.issues.size(), 1u);
    EXPECT_EQ(rec.result.issues[0],
              (Issue{"timestamp_skipped_dependency", "info", "",
                     "Timestamp scanner requires Metadata validation. Enable Metadata to run timestamp checks.", {}}));
    EXPECT_EQ(rec.result.scanner_summary.get("Timestamp Scanner"), 0);
    EXPECT_EQ(rec.result.scanner_summary.entries().size(), 6u);
}

// Each of the 1234 .xmp files yields one sidecar issue. Both the file counts in the texts and the
// summary show the raw 1234.
TEST_F(ScanControllerTest, StageTextsUseThousandsSeparatorsAndProgressTruncates) {
    for (int i = 0; i < 1234; ++i) tree_.write("f" + std::to_string(i) + ".xmp");
    ScanOptions options = all_off();
    options.run_sidecar = true;
    const auto rec = scan({tree_.path()}, options);
    EXPECT_EQ(rec.texts[1], "Stage 1/2: File Discovery complete (1,234 files found)");
    EXPECT_EQ(rec.texts[3], "Stage 2/2: Sidecar Scanner (1/1,234 files)");
    // (1, 1234) in stage 2: 1000 + trunc(1000/1234) = 1000.
    EXPECT_EQ(rec.progress[3], (std::pair<long long, long long>{1000, 2000}));
    EXPECT_EQ(rec.texts.back(), "Stage 2/2: Sidecar Scanner (1,234/1,234 files)");
    EXPECT_EQ(rec.result.issues.size(), 1234u);
    EXPECT_EQ(rec.result.scanner_summary.get("Sidecar Scanner"), 1234);
}

TEST_F(ScanControllerTest, ThreeStageTruncationCase) {
    // Sidecar is the third stage; its report (400, 600), two thirds, is 2000 + 666 = 2666, not 2667.
    for (int i = 0; i < 600; ++i) tree_.write("f" + std::to_string(i) + ".CR2");
    ScanOptions options = all_off();
    options.run_integrity = true;
    options.run_sidecar = true;
    const auto rec = scan({tree_.path()}, options);
    EXPECT_NE(std::find(rec.progress.begin(), rec.progress.end(), std::pair<long long, long long>{2666, 3000}),
              rec.progress.end());
}

// Discovery still runs and completes before the first cancel check is honoured. The three texts
// are its announcement, its completion and "Cancelling scan...", and no check stage is started.
TEST_F(ScanControllerTest, CancelBeforeStartStopsAfterDiscovery) {
    tree_.write("a.CR2");
    const auto rec = scan({tree_.path()}, ScanOptions{}, [] { return true; });
    EXPECT_TRUE(rec.result.cancelled);
    EXPECT_TRUE(rec.result.issues.empty());
    EXPECT_EQ(rec.result.scanner_summary.entries(), (std::vector<ScannerSummary::Entry>{{"File Discovery", 0}}));
    EXPECT_EQ(rec.texts.back(), "Cancelling scan...");
    EXPECT_EQ(rec.texts.size(), 3u);
}

// With default options there are seven stages, so the total is 7000. Sidecar is the third stage,
// and its end still reaches 3000 before the scan stops. No text mentions Duplicate, so the next
// stage never starts.
TEST_F(ScanControllerTest, CancelDuringSidecarKeepsRawCountAndStopsThere) {
    tree_.write("a.CR2");
    tree_.write("b.CR2");
    bool cancel = false;
    const auto rec = scan({tree_.path()}, ScanOptions{}, [&] { return cancel; },
                          [&](std::string_view stage) {
                              if (stage == "Sidecar Scanner") cancel = true;
                          });
    EXPECT_TRUE(rec.result.cancelled);
    EXPECT_EQ(rec.texts.back(), "Cancelling scan...");
    EXPECT_EQ(rec.result.scanner_summary.entries(),
              (std::vector<ScannerSummary::Entry>{{"File Discovery", 0}, {"Integrity Scanner", 0}, {"Sidecar Scanner", 0}}));
    // The stage's end is still reported before the cancellation point.
    EXPECT_EQ(rec.progress.back(), (std::pair<long long, long long>{3000, 7000}));
    for (const auto& t : rec.texts) EXPECT_EQ(t.find("Duplicate"), std::string::npos) << t;
}

TEST_F(ScanControllerTest, CancelDuringPreviewEndsCancelled) {
    tree_.write("a.CR2");
    bool cancel = false;
    ScanOptions options = all_off();
    options.run_sidecar = true;
    options.run_preview = true;
    const auto rec = scan({tree_.path()}, options, [&] { return cancel; },
                          [&](std::string_view stage) {
                              if (stage == "Preview Scanner") cancel = true;
                          });
    // The preview check stopped before its first file: the result must not
    // pass for a completed scan.
    EXPECT_TRUE(rec.result.cancelled);
    // The one sidecar issue found before cancelling is kept in the cancelled result.
    EXPECT_EQ(rec.result.issues.size(), 1u);
    EXPECT_EQ(rec.texts.back(), "Cancelling scan...");
    EXPECT_EQ(rec.result.scanner_summary.entries().back().first, "Preview Scanner");
}

// The exception thrown from the hook leaves run_scan unchanged, and the cache is closed on that
// path too.
TEST_F(ScanControllerTest, FailureInAStagePropagatesAndClosesTheCache) {
    ScanController controller(cache_.sub("cache.db"));
    controller.set_stage_hook([](std::string_view stage) {
        if (stage == "Sidecar Scanner") throw std::runtime_error("boom");
    });
    EXPECT_THROW(controller.run_scan({tree_.path()}, ScanOptions{}), std::runtime_error);
    EXPECT_EQ(controller.database(), nullptr);
}

// With no checks, a root listed twice still gives no issues. With sidecar on, x.CR2 is found under
// both roots and both of its issues remain, since only pair issues are deduplicated.
TEST_F(ScanControllerTest, CompletedScanIsConsolidated) {
    // Two roots overlapping: the sidecar issues repeat (they are not pairs), summary counts raw.
    tree_.write("x.CR2");
    const auto rec = scan({tree_.path(), tree_.path()}, all_off());
    EXPECT_TRUE(rec.result.issues.empty());
    ScanOptions options = all_off();
    options.run_sidecar = true;
    const auto twice = scan({tree_.path(), tree_.path()}, options);
    EXPECT_EQ(twice.result.issues.size(), 2u);
}

}  // namespace
}  // namespace tessaline
