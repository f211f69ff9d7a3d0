// ExifTool misbehaving in every way we could think of, each seen through a
// whole scan on the worker's thread: the scan fails with the runner's text,
// or completes with the files it could not pair with a row reported as
// metadata issues, or ends cancelled. Whatever happens, the cache rows the
// Duplicate stage wrote before are still there and no ExifTool process (nor
// anything it started) is left running or unreaped.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/fake_exiftool.h"
#include "support/fault_harness.h"

namespace tessaline {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WorkerOutcome;
using testing::write_faulty_exiftool;

long long count_type(const ScanResult& result, std::string_view type) {
    return std::count_if(result.issues.begin(), result.issues.end(), [&](const Issue& i) { return i.type == type; });
}

// Three files under one root: two with the same bytes (one duplicate issue,
// three cache rows), all three in the Metadata subset.
class ExifToolFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string jpg = testing::read_text(std::string(TESSALINE_FIXTURES) + "/metadata/Canon_40D.jpg");
        root_.write("a.jpg", jpg);
        root_.write("b.jpg", jpg);
        root_.write("c.png", testing::read_text(std::string(TESSALINE_FIXTURES) + "/fingerprints/basn2c16.png"));
    }

    static ScanOptions options() {
        ScanOptions o;
        o.run_integrity = o.run_sidecar = o.run_similarity = o.run_timestamp = o.run_preview = false;
        o.run_duplicate = o.run_metadata = true;
        return o;
    }

    WorkerOutcome scan(const TempDir& tool, const TempDir& cache,
                       std::function<void(ScanWorker&, const std::string&)> on_text = {}) {
        ScopedEnv path("PATH", tool.path());
        return testing::run_worker_scan({root_.path()}, options(), cache.sub("cache.db"), std::move(on_text));
    }

    // Every process the stand-in started is gone, and the cache kept the
    // three digests the Duplicate stage stored before the Metadata stage.
    static void expect_clean_end(const TempDir& tool, const TempDir& cache) {
        const auto pids = testing::read_pids(tool.sub("pids"));
        EXPECT_FALSE(pids.empty());
        for (pid_t pid : pids) EXPECT_EQ(testing::leftover_process(pid), "");
        const testing::CacheLook look = testing::look_at_cache(cache.sub("cache.db"));
        EXPECT_EQ(look.rows, 3) << look.error;
        EXPECT_EQ(look.integrity, "ok");
    }

    TempDir root_;
};

TEST_F(ExifToolFaultTest, EachFaultHasItsDocumentedOutcome) {
    const std::string request_failed = "tessaline::ToolError: ExifTool request failed: ";
    const std::string not_a_list = request_failed + "its answer is not a JSON list: ";
    struct Case {
        const char* name;
        std::string on_ver, on_start, on_request;
        std::string failure;      // start of the failure text; empty: the scan completes
        long long unmatched = 0;  // when it completes: files left without a row of their own
    };
    const Case cases[] = {
        {"answers as it should", "", "", "", "", 0},
        // The process ends in the middle of an answer.
        {"killed half way through an answer", "", "",
         "print substr($answer, 0, 40); kill 'KILL', $$;", request_failed + "the child process ended before answering"},
        {"exits non-zero with a message", "", "", "print STDERR \"Out of memory!\\n\"; exit 3;",
         request_failed + "the child process ended before answering: Out of memory!"},
        {"closes its output and lingers", "", "", "close STDOUT; sleep 30;",
         request_failed + "the child process ended before answering"},
        {"exits as soon as it starts", "", "exit 0", "", request_failed},
        // The preflight.
        {"preflight exits non-zero", "print STDERR \"Can't locate Image/ExifTool.pm\\n\"; exit 2", "", "",
         "tessaline::ToolError: ExifTool preflight failed. Ensure exiftool.exe and exiftool_files are bundled "
         "together. Detail: Can't locate Image/ExifTool.pm"},
        {"preflight floods both streams, then passes",
         "print STDERR ('w' x 4_000_000); print ('v' x 4_000_000); print \"\\n\"", "", "", "", 0},
        // Answers that are not a list of rows.
        {"greets on start-up", "", "print \"Welcome to ExifTool!\\n\"", "", not_a_list + "Welcome to ExifTool!"},
        {"prints garbage", "", "", "$answer = \"Hello, world\\n\";", not_a_list + "Hello, world"},
        {"prints binary noise", "", "", "$answer = \"\\x00\\xff\\xfe\\x01[[\\n\";", not_a_list},
        {"truncated JSON", "", "", "$answer = substr($answer, 0, 60);", not_a_list + "[{\"SourceFile\": "},
        {"invalid JSON", "", "", "$answer = \"[{SourceFile: 1}]\";", not_a_list + "[{SourceFile: 1}]"},
        {"an object instead of a list", "", "", "$answer = substr($answer, 1, index($answer, '}'));",
         not_a_list + "{\"SourceFile\": "},
        {"a value nested a hundred thousand deep", "", "",
         "$answer = '[{\"SourceFile\": \"x\", \"EXIF:Model\": ' . ('[' x 100_000) . (']' x 100_000) . '}]';",
         request_failed + "its answer is nested more than 64 levels deep"},
        // Lists that pair some files with no row: those files get the
        // missing-field issues, folded into one summary each.
        {"a wrong SourceFile in every row", "", "", "$answer = rows(map { \"/elsewhere$_\" } @paths);", "", 3},
        {"fewer rows than files", "", "", "$answer = rows($paths[0]);", "", 2},
        {"no rows at all", "", "", "$answer = '';", "", 3},
        {"rows that are not objects", "", "", "$answer = '[1, null, \"x\", [], true]';", "", 3},
        {"SourceFile of the wrong kind", "", "",
         "$answer = '[{\"SourceFile\": 5}, {\"SourceFile\": {\"a\": 1}}, {\"SourceFile\": [\"x\", 2]}, {}]';", "", 3},
        {"rows for files never asked for", "", "", "$answer = rows(@paths, '/other/x.jpg', '');", "", 0},
        // An answer without end, with or without line breaks.
        {"talks without end", "", "", "print STDOUT ('x' x 65535) . \"\\n\" while 1;",
         request_failed + "its answer is longer than 64 MiB"},
        {"talks without end on one line", "", "", "print STDOUT ('x' x 65536) while 1;",
         request_failed + "its answer is longer than 64 MiB"},
        // A full pipe must not stall either side.
        {"floods standard error before answering", "", "", "print STDERR ('warning: ' . ('x' x 990) . \"\\n\") for 1 .. 4000;",
         "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tool, cache;
        write_faulty_exiftool(tool.path(), c.on_ver, c.on_start, c.on_request);
        const WorkerOutcome outcome = scan(tool, cache);
        if (c.failure.empty()) {
            ASSERT_TRUE(outcome.result) << outcome.failure.value_or("");
            EXPECT_FALSE(outcome.result->cancelled);
            EXPECT_EQ(count_type(*outcome.result, issue_type::DUPLICATE_FILE), 1);
            EXPECT_EQ(count_type(*outcome.result, issue_type::METADATA_PROBLEM_SUMMARY), c.unmatched);
        } else {
            ASSERT_TRUE(outcome.failure) << "the scan did not fail";
            EXPECT_FALSE(outcome.result);
            EXPECT_EQ(outcome.failure_head().rfind(c.failure, 0), 0u) << *outcome.failure;
            EXPECT_NE(outcome.failure->find("\nDuring: Stage 3/3: Metadata scan"), std::string::npos)
                << *outcome.failure;
        }
        expect_clean_end(tool, cache);
    }
}

TEST_F(ExifToolFaultTest, KilledFromOutsideWhileAnsweringFailsTheScan) {
    TempDir tool, cache;
    write_faulty_exiftool(tool.path(), "", "", "print substr($answer, 0, 40); sleep 30;");
    std::atomic<bool> killed{false};
    const WorkerOutcome outcome = scan(tool, cache, [&](ScanWorker&, const std::string& text) {
        if (killed || text.find("waiting 0s") == std::string::npos) return;
        killed = true;
        // The preflight's pid comes first, the persistent process's second
        // (written once Perl has started).
        std::vector<pid_t> pids;
        for (int i = 0; i < 200 && pids.size() < 2; ++i) {
            if (i > 0) std::this_thread::sleep_for(10ms);
            pids = testing::read_pids(tool.sub("pids"));
        }
        ASSERT_EQ(pids.size(), 2u);
        ::kill(pids[1], SIGKILL);
    });
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure_head(),
              "tessaline::ToolError: ExifTool request failed: the child process ended before answering");
    expect_clean_end(tool, cache);
}

// There is no time limit on a request (a batch of large RAW files may take
// long); the stage says how long it has waited and the user can cancel. The
// cancel must end the process whatever it does.
TEST_F(ExifToolFaultTest, HungRequestsEndWithTheCancel) {
    const struct {
        const char* name;
        const char* on_request;
    } cases[] = {
        {"never answers", "sleep 30;"},
        {"ignores SIGTERM and never answers", "$SIG{TERM} = 'IGNORE'; sleep 30;"},
        {"prints half an answer, then stalls", "print substr($answer, 0, 40); sleep 30;"},
        {"leaves a child holding its output and exits", "my $kid = fork(); if (!$kid) { note_pid($$); sleep 30; exit 0; } exit 0;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tool, cache;
        write_faulty_exiftool(tool.path(), "", "", c.on_request);
        std::chrono::steady_clock::time_point cancelled_at;
        const WorkerOutcome outcome = scan(tool, cache, [&](ScanWorker& worker, const std::string& text) {
            if (text.find("(0/3 files), waiting 1s") == std::string::npos || worker.cancel_requested()) return;
            cancelled_at = std::chrono::steady_clock::now();
            worker.cancel();
        });
        const auto took = std::chrono::steady_clock::now() - cancelled_at;
        ASSERT_TRUE(outcome.result) << outcome.failure.value_or("");
        EXPECT_TRUE(outcome.result->cancelled);
        EXPECT_EQ(outcome.texts.back(), "Cancelling scan...");
        // Raw issues: the duplicate, nothing from the batch that was cut short.
        ASSERT_EQ(outcome.result->issues.size(), 1u);
        EXPECT_EQ(outcome.result->scanner_summary.get("Metadata Scanner"), 0);
        // Half a second of polling plus the half-second grace before a kill.
        EXPECT_LT(took, 5s);
        expect_clean_end(tool, cache);
    }
}

}  // namespace
}  // namespace tessaline
