// Runs the tessaline-scan executable as a user would.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::TempDir;

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, so a run
// that wrote nothing compares as empty output.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

class CliTest : public ::testing::Test {
protected:
    // Runs the binary through the shell. Paths are single-quoted, but `args` is pasted in
    // unquoted, so callers quote any path with spaces themselves. Standard input comes from
    // /dev/null so the tool never waits on a terminal. A normal exit gives its code; a signal
    // gives -1.
    CliRun run(const std::string& args) {
        const std::string out = work_.sub("out.txt");
        const std::string err = work_.sub("err.txt");
        // The cache lives in `work_`, so every run within one test shares it, while each test
        // starts with fresh directories.
        const std::string command = std::string(TESSALINE_SCAN_BIN) + " --cache '" + work_.sub("cache.db") + "' " +
                                    args + " >'" + out + "' 2>'" + err + "' </dev/null";
        const int raw = std::system(command.c_str());
        return CliRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    }
    TempDir work_;
    TempDir tree_;
};

// The trailing space lets callers append further options directly. Only the sidecar check stays
// on, so only missing_sidecar issues can appear.
constexpr const char* SIDECAR_ONLY = "--skip integrity,duplicate,metadata,timestamp,preview ";

// Exit codes these tests rely on: 0 for a clean scan, 1 when issues are found, 2 for a usage
// error, 3 when the report cannot be written.
TEST_F(CliTest, UsageErrors) {
    // The empty string gives no root. "3x" has trailing text after the number. The bare "--output"
    // lacks its value.
    static const char* bad[] = {"", "--skip bogus x", "--threshold 0 x", "--threshold 17 x", "--threshold 3x x",
                                "--format xml x", "--frobnicate x", "--output"};
    for (const char* args : bad) {
        const CliRun r = run(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("tessaline-scan: "), std::string::npos) << args;
        EXPECT_NE(r.err.find("usage:"), std::string::npos) << args;
    }
    EXPECT_EQ(run("--help").status, 0);
}

TEST_F(CliTest, SidecarScanFullFormatAndTrace) {
    tree_.write("a.CR2");
    tree_.write("a.xmp");
    tree_.write("b.NEF");
    const CliRun r = run(std::string(SIDECAR_ONLY) + "--format full --trace '" + tree_.path() + "'");
    EXPECT_EQ(r.status, 1) << r.err;
    const auto full = nlohmann::json::parse(r.out);
    EXPECT_EQ(full["cancelled"], false);
    EXPECT_EQ(full["scanner_summary"], nlohmann::json::parse(R"([["File Discovery", 0], ["Sidecar Scanner", 1]])"));
    ASSERT_EQ(full["issues"].size(), 1u);
    EXPECT_EQ(full["issues"][0]["type"], "missing_sidecar");
    EXPECT_EQ(full["issues"][0]["severity"], "warning");
    EXPECT_EQ(full["issues"][0]["file_path"], tree_.path() + "/b.NEF");
    // Progress is out of 1000 per stage, so two stages give 2000. After 1 of 3 files in stage two
    // it is 1000 + 1000/3 = 1333.
    EXPECT_EQ(r.err,
              "stage: Stage 1/2: File Discovery\n"
              "progress: 0/2000\n"
              "stage: Stage 1/2: File Discovery complete (3 files found)\n"
              "progress: 1000/2000\n"
              "stage: Stage 2/2: Sidecar Scanner\n"
              "progress: 1000/2000\n"
              "stage: Stage 2/2: Sidecar Scanner (1/3 files)\n"
              "progress: 1333/2000\n"
              "stage: Stage 2/2: Sidecar Scanner (3/3 files)\n"
              "progress: 2000/2000\n"
              "progress: 2000/2000\n");
}

TEST_F(CliTest, CsvAndJsonAreTheExportFiles) {
    tree_.write("x.ARW");
    const std::string root = tree_.path();
    const CliRun csv = run(std::string(SIDECAR_ONLY) + "--format csv --output '" + work_.sub("r.csv") + "' '" + root + "'");
    EXPECT_EQ(csv.status, 1);
    // CSV rows end in CRLF.
    EXPECT_EQ(slurp(work_.sub("r.csv")), "file,issue_type,description\r\n" + root +
                                             "/x.ARW,missing_sidecar,RAW file exists but XMP sidecar is missing.\r\n");
    // With neither --format nor --output, the JSON report goes to standard output, indented two
    // spaces, with no final newline.
    const CliRun json = run(std::string(SIDECAR_ONLY) + "'" + root + "'");
    EXPECT_EQ(json.out, "[\n  {\n    \"file\": \"" + root +
                            "/x.ARW\",\n    \"issue_type\": \"missing_sidecar\",\n    \"description\": \"RAW file "
                            "exists but XMP sidecar is missing.\"\n  }\n]");
}

TEST_F(CliTest, CleanScanExitsZeroAndEmptyReport) {
    const CliRun r = run(std::string(SIDECAR_ONLY) + "'" + tree_.path() + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[]");
}

TEST_F(CliTest, UnwritableOutputFails) {
    const CliRun r = run(std::string(SIDECAR_ONLY) + "--output '" + work_.sub("missing/dir/r.json") + "' '" +
                      tree_.path() + "'");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos);
}

}  // namespace
}  // namespace tessaline
