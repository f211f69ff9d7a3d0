// A scan cancelled at every moment it asks whether to stop: with every check
// on, run N answers "cancel" from the Nth cancel check on, for N = 1, 2, ...
// until a run completes without ever being told to stop. Each run must end
// cancelled, announce no stage
// after the cancel, keep every cache row written before it and leave no
// ExifTool process behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/fault_harness.h"

namespace tessaline {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

const std::string_view STAGES[] = {STAGE_DISCOVERY,  STAGE_INTEGRITY, STAGE_SIDECAR,   STAGE_DUPLICATE,
                                   STAGE_SIMILARITY, STAGE_METADATA,  STAGE_TIMESTAMP, STAGE_PREVIEW};

// What one run saw.
struct CancelRun {
    ScanResult result;
    std::vector<std::string> texts;
    long long checks = 0;                // cancel checks asked in all
    std::string stage_at_cancel;         // the stage running when the cancel was first answered; empty: never
    std::size_t texts_at_cancel = 0;
    testing::CacheLook digests_at_cancel, hashes_at_cancel;
};

class CancellationTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string fixtures = std::string(TESSALINE_FIXTURES);
        const std::string jpg = testing::read_text(fixtures + "/metadata/Canon_40D.jpg");
        root_.write("2019/a.jpg", jpg);
        root_.write("2019/b.jpg", jpg);  // a duplicate, and a similar image
        root_.write("c.png", testing::read_text(fixtures + "/fingerprints/basn2c16.png"));
        root_.write("raw/d.CR2", testing::read_text(fixtures + "/metadata/CanonRaw.cr2"));
        root_.write("raw/e.xmp", testing::read_text(fixtures + "/metadata/XMP.xmp"));  // an orphan sidecar
        root_.write("broken.jpg", "not a jpeg at all");
        testing::write_faulty_exiftool(tool_.path(), "", "", "");
    }

    static ScanOptions all_on() {
        ScanOptions o;
        o.run_integrity = o.run_sidecar = o.run_duplicate = o.run_similarity = o.run_metadata = o.run_timestamp =
            o.run_preview = true;
        return o;
    }

    // One scan on a fresh cache, answering "cancel" from check `cancel_from`
    // on (0: never).
    CancelRun run(long long cancel_from) {
        TempDir cache;
        const std::string db = cache.sub("cache.db");
        CancelRun r;
        std::string stage;
        {
            ScanController controller(db);
            QObject::connect(&controller, &ScanController::stage_changed, &controller, [&](const QString& t) {
                r.texts.push_back(t.toStdString());
                for (std::string_view name : STAGES) {
                    // A stage's announcement is its prefix and name alone.
                    const std::string& text = r.texts.back();
                    if (text.size() > name.size() && text.ends_with(name) && text.rfind("Stage ", 0) == 0 &&
                        text.compare(text.size() - name.size() - 2, 2, ": ") == 0) {
                        stage = std::string(name);
                    }
                }
            });
            r.result = controller.run_scan({root_.path()}, all_on(), {}, [&] {
                ++r.checks;
                if (cancel_from == 0 || r.checks < cancel_from) return false;
                if (r.stage_at_cancel.empty()) {
                    r.stage_at_cancel = stage;
                    r.texts_at_cancel = r.texts.size();
                    r.digests_at_cancel = testing::look_at_cache(db, "files");
                    r.hashes_at_cancel = testing::look_at_cache(db, "perceptual_hash");
                }
                return true;
            });
        }
        // Every row there when the cancel came is still there.
        if (!r.stage_at_cancel.empty()) {
            const testing::CacheLook digests = testing::look_at_cache(db, "files");
            const testing::CacheLook hashes = testing::look_at_cache(db, "perceptual_hash");
            EXPECT_GE(digests.rows, r.digests_at_cancel.rows);
            EXPECT_GE(hashes.rows, r.hashes_at_cancel.rows);
            EXPECT_EQ(digests.integrity, "ok");
        }
        return r;
    }

    TempDir root_, tool_;
};

TEST_F(CancellationTest, EveryCancelCheckGivesACleanCancelledResult) {
    ScopedEnv path("PATH", tool_.path());
    const CancelRun full = run(0);
    ASSERT_FALSE(full.result.cancelled);
    ASSERT_GT(full.checks, 10);

    std::set<std::string> stages_cancelled_in;
    for (long long n = 1;; ++n) {
        SCOPED_TRACE("cancelled from check " + std::to_string(n));
        ASSERT_LT(n, full.checks * 3) << "the runs never stopped asking";
        const CancelRun r = run(n);
        if (r.stage_at_cancel.empty()) break;  // this run asked fewer than n times: every point is covered
        stages_cancelled_in.insert(r.stage_at_cancel);

        EXPECT_TRUE(r.result.cancelled);
        EXPECT_EQ(r.texts.back(), "Cancelling scan...");
        // The summary ends with the stage the cancel arrived in.
        ASSERT_FALSE(r.result.scanner_summary.entries().empty());
        EXPECT_EQ(r.result.scanner_summary.entries().back().first, r.stage_at_cancel);
        // Nothing announced after the cancel but the cancel itself and
        // the stage's own texts.
        for (std::size_t i = r.texts_at_cancel; i + 1 < r.texts.size(); ++i) {
            for (std::string_view name : STAGES) {
                if (name == r.stage_at_cancel) continue;
                EXPECT_EQ(r.texts[i].find(name), std::string::npos) << r.texts[i];
            }
        }
        // A cancelled result is raw: no consolidation ran.
        for (const Issue& i : r.result.issues) EXPECT_NE(i.type, issue_type::METADATA_PROBLEM_SUMMARY);
    }
    EXPECT_EQ(stages_cancelled_in.size(), std::size(STAGES));
    for (pid_t pid : testing::read_pids(tool_.sub("pids"))) EXPECT_EQ(testing::leftover_process(pid), "");
}

}  // namespace
}  // namespace tessaline
