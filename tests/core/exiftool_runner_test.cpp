/*
 * Tests finding the ExifTool executable and the runner that preflights it, keeps one long-lived
 * process for metadata batches, and stops it. Most cases make a shell script or
 * write_fake_exiftool's fake the only exiftool on PATH through ScopedEnv. They read the fake's
 * calls.log to count how often the preflight (ver) and the stay_open process were started.
 * Failures surface as ToolError, whose text failure_of captures for comparison. The RealExifTool
 * fixture runs only where ExifTool is installed; it checks recorded rows for sample files and that
 * odd file names are read and keyed back exactly as given.
 */
#include "metadata/exiftool_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/fake_exiftool.h"
#include "metadata/metadata_reader.h"
#include "models/errors.h"

namespace tessaline {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::read_text;
using testing::write_fake_exiftool;
using testing::write_file;

// Counts whole lines equal to line: a match must start the text or follow a newline, and must end
// with one. For text "ver\nxver\nver\n" and line ver, the match at 5 follows an x and is skipped,
// giving 2.
int count_lines(const std::string& text, const std::string& line) {
    int n = 0;
    std::size_t pos = 0;
    while ((pos = text.find(line + "\n", pos)) != std::string::npos) {
        if (pos == 0 || text[pos - 1] == '\n') ++n;
        pos += line.size();
    }
    return n;
}

// Returns the message of a ToolError thrown by fn, or "<no failure>" if fn returns; any other
// exception passes through.
std::string failure_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const ToolError& e) {
        return e.what();
    }
    return "<no failure>";
}

TEST(FindExifTool, PrefersTheCopyBesideTheExecutable) {
    TempDir exe_dir, path_dir;
    // The copy beside the executable is written with false, unlike the PATH copies, and is still
    // chosen over the PATH copy.
    write_file(exe_dir / "exiftool.exe", "", false);
    write_file(path_dir / "exiftool", "#!/bin/sh\n", true);
    EXPECT_EQ(find_exiftool(exe_dir.path(), path_dir.path()), exe_dir / "exiftool.exe");
}

TEST(FindExifTool, SearchesPathForExeNameFirstThenPlainName) {
    TempDir a, b, empty;
    write_file(a / "exiftool", "#!/bin/sh\n", true);
    write_file(b / "exiftool.exe", "#!/bin/sh\n", true);
    write_file(empty / "exiftool", "not executable", false);
    // a comes before b on PATH, yet b's exiftool.exe wins, so the whole PATH is searched for the
    // .exe name before the plain name; the non-executable exiftool in empty is passed over.
    EXPECT_EQ(find_exiftool(empty.path(), empty.path() + ":" + a.path() + ":" + b.path()), b / "exiftool.exe");
    // Empty PATH entries are skipped, and an empty exe folder adds no candidate.
    EXPECT_EQ(find_exiftool("", ":" + empty.path() + "::" + a.path()), a / "exiftool");
    // If nothing executable is found, the result is an empty path.
    EXPECT_EQ(find_exiftool("", empty.path()), "");
}

TEST(ExifToolRunner, WithoutExecutableOnlyStartAndNonEmptyBatchFail) {
    TempDir empty;
    // PATH holds only an empty folder, so no exiftool can be found.
    ScopedEnv path("PATH", empty.path());
    ExifToolRunner runner;
    EXPECT_FALSE(runner.is_available());
    // Stopping a runner that never started is harmless, even twice.
    runner.stop();
    runner.stop();
    // An empty batch returns no rows without needing the executable.
    EXPECT_TRUE(runner.get_metadata_batch({}).empty());
    const std::string not_found(EXIFTOOL_NOT_FOUND_MESSAGE);
    EXPECT_EQ(failure_of([&] { runner.start(); }), not_found);
    EXPECT_EQ(failure_of([&] { runner.get_metadata_batch({"/x.jpg"}); }), not_found);
}

TEST(ExifToolRunner, PreflightFailureMessages) {
    // The detail is the trimmed stderr when there is any, else the trimmed stdout, else the exit
    // code.
    const struct {
        const char* script;
        const char* message;
    } cases[] = {
        {"#!/bin/sh\necho '  only on stdout  '\nexit 1\n",
         "ExifTool preflight failed. Ensure exiftool.exe and exiftool_files are bundled together. Detail: only on "
         "stdout"},
        {"#!/bin/sh\necho out\necho ' err text ' >&2\nexit 3\n",
         "ExifTool preflight failed. Ensure exiftool.exe and exiftool_files are bundled together. Detail: err text"},
        {"#!/bin/sh\nexit 1\n",
         "ExifTool preflight failed. Ensure exiftool.exe and exiftool_files are bundled together. Detail: exit code 1"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ScopedEnv path("PATH", dir.path());
        write_file(dir / "exiftool", c.script, true);
        ExifToolRunner runner;
        EXPECT_EQ(failure_of([&] { runner.start(); }), c.message) << c.script;
    }
}

TEST(ExifToolRunner, PreflightThatCannotRunFails) {
    TempDir dir;
    ScopedEnv path("PATH", dir.path());
    // The interpreter line points nowhere, so the process cannot even start; this differs from a
    // preflight that runs and exits non-zero.
    write_file(dir / "exiftool.exe", "#!/nonexistent/interpreter\n", true);
    ExifToolRunner runner;
    // rfind at position 0 checks that the message starts with this prefix.
    EXPECT_EQ(failure_of([&] { runner.start(); }).rfind("Failed to start exiftool preflight: ", 0), 0u);
}

TEST(ExifToolRunner, HungPreflightIsKilledAfterTheLimit) {
    TempDir dir;
    ScopedEnv path("PATH", dir.path());
    // The script records its pid and then execs, so the sleep keeps that pid and the file names
    // the process that hangs.
    write_file(dir / "exiftool", "#!/bin/sh\necho $$ > " + (dir / "pid") + "\nexec /bin/sleep 30\n", true);
    // A 300 ms limit, which the message reports as 0.3 seconds.
    ExifToolRunner runner(300ms);
    const std::string message = failure_of([&] { runner.start(); });
    EXPECT_EQ(message.rfind("Failed to start exiftool preflight: ", 0), 0u) << message;
    EXPECT_NE(message.find("timed out after 0.3 seconds"), std::string::npos) << message;
    const int pid = std::stoi(read_text(dir / "pid"));
    // Signal 0 only tests whether the pid exists; a failure means the hung child was killed and is
    // gone.
    EXPECT_NE(::kill(pid, 0), 0) << "the hung child survived";
}

TEST(ExifToolRunner, TwoStartsRunOnePreflightAndOneProcess) {
    TempDir dir;
    ScopedEnv path("PATH", dir.path());
    write_fake_exiftool(dir.path());
    ExifToolRunner runner;
    runner.start();
    runner.start();
    EXPECT_EQ(runner.get_metadata_batch({"/a.jpg", "/b.jpg"}).size(), 2u);
    runner.stop();
    runner.stop();
    const std::string log = read_text(dir / "calls.log");
    // The second start neither preflights nor spawns again, leaving one ver line and one stay_open
    // line.
    EXPECT_EQ(count_lines(log, "ver"), 1) << log;
    EXPECT_EQ(count_lines(log, "stay_open"), 1) << log;
    // After a stop the runner starts afresh, preflight included.
    EXPECT_EQ(runner.get_metadata_batch({"/a.jpg"}).size(), 1u);
    EXPECT_EQ(count_lines(read_text(dir / "calls.log"), "ver"), 2);
}

TEST(ExifToolRunner, EmptyBatchStartsNothing) {
    TempDir dir;
    ScopedEnv path("PATH", dir.path());
    write_fake_exiftool(dir.path());
    ExifToolRunner runner;
    EXPECT_TRUE(runner.get_metadata_batch({}, METADATA_PARAMS).empty());
    // No calls.log means the fake never ran, not even for the preflight.
    EXPECT_FALSE(std::filesystem::exists(dir / "calls.log"));
}

TEST(ExifToolRunner, ChildDyingMidBatchFailsTheRequest) {
    TempDir dir;
    ScopedEnv path("PATH", dir.path());
    // On its second batch the fake writes boom to stderr and half a JSON row, then exits with 7.
    write_fake_exiftool(dir.path(), "if ($batch == 2) { print STDERR \"boom\\n\"; print \"[{\\\"Sour\"; exit 7; }");
    ExifToolRunner runner;
    // The first request is answered in full; the next one meets the early exit.
    EXPECT_EQ(runner.get_metadata_batch({"/a.jpg", "/b.jpg"}).size(), 2u);
    const std::string message = failure_of([&] { runner.get_metadata_batch({"/c.jpg"}); });
    // The message carries the child's stderr but not its exit code.
    EXPECT_EQ(message, "ExifTool request failed: the child process ended before answering: boom");
}

TEST(ExifToolRunner, StopFromAnotherThreadEndsAPendingRequest) {
    TempDir dir;
    ScopedEnv path("PATH", dir.path());
    // Each request to the fake sleeps 30 seconds, so the request below stays pending.
    write_fake_exiftool(dir.path(), "sleep 30;");
    ExifToolRunner runner;
    runner.start();
    std::string message;
    std::thread request([&] { message = failure_of([&] { runner.get_metadata_batch({"/a.jpg"}); }); });
    // Gives the request thread time to send its batch before stop is called.
    std::this_thread::sleep_for(100ms);
    const auto before = std::chrono::steady_clock::now();
    runner.stop();
    request.join();
    // Far under the fake's 30-second sleep, so stop cut the pending request short.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(message.rfind("ExifTool request failed: ", 0), 0u) << message;
}

// The real ExifTool on real files: rows as recorded for these files.
class RealExifTool : public ::testing::Test {
protected:
    void SetUp() override {
        // The test is skipped, not failed, when ExifTool is not found in these two folders.
        if (find_exiftool("", "/usr/bin:/usr/local/bin").empty()) GTEST_SKIP() << "ExifTool is not installed";
    }
    // TESSALINE_FIXTURES names the folder of sample files; the metadata fixtures sit under its
    // metadata folder.
    static std::string fixture(const std::string& name) { return std::string(TESSALINE_FIXTURES) + "/metadata/" + name; }
};

TEST_F(RealExifTool, RowsMatchTheRecordedFacts) {
    const struct {
        const char* file;
        const char* row;
    } cases[] = {
        {"Canon_40D.jpg",
         R"({"EXIF:DateTimeOriginal": "2008:05:30 15:56:01", "EXIF:CreateDate": "2008:05:30 15:56:01",
             "EXIF:Model": "Canon EOS 40D"})"},
        {"Nikon_D70.jpg",
         R"({"EXIF:DateTimeOriginal": "2008:03:15 09:52:01", "EXIF:Model": "NIKON D70", "XMP:Model": "NIKON D70",
             "Composite:LensID": "100.0mm f/2.8", "XMP:Lens": "100.0 mm f/2.8"})"},
        {"MWG.jpg", R"({"EXIF:DateTimeOriginal": "2001:01:01 01:11:11", "XMP:Rights": "RIGHT-XMP-Copyright"})"},
        {"Fujifilm_FinePix6900ZOOM.jpg",
         R"({"EXIF:DateTimeOriginal": "2001:02:19 06:40:05", "EXIF:CreateDate": "2001:02:19 06:40:05",
             "EXIF:Model": "FinePix6900ZOOM", "EXIF:Copyright": ""})"},
        {"CanonRaw.cr2",
         R"({"EXIF:DateTimeOriginal": "2005:08:03 18:59:18", "EXIF:CreateDate": "2005:08:03 18:59:18",
             "EXIF:Model": "Canon EOS 350D DIGITAL"})"},
        {"CanonRaw.cr3",
         R"({"EXIF:DateTimeOriginal": "2018:02:21 12:08:56", "QuickTime:CreateDate": "2018:02:21 12:08:56+00:00",
             "EXIF:CreateDate": "2018:02:21 12:08:56", "EXIF:Model": "Canon EOS M50",
             "EXIF:LensModel": "EF-M15-45mm f/3.5-6.3 IS STM",
             "Composite:LensID": "Canon EF-M 15-45mm f/3.5-6.3 IS STM", "EXIF:Copyright": ""})"},
        {"Nikon.nef",
         R"({"EXIF:DateTimeOriginal": "2004:06:09 16:02:35", "EXIF:CreateDate": "2004:06:09 16:02:35",
             "EXIF:Model": "NIKON D70"})"},
        {"XMP.xmp", R"({"XMP:Model": "Canon DIGITAL IXUS 40", "XMP:Rights": "\u00a9 Copyright Phil Harvey"})"},
        // The per-file error reaches the row only because the runner asks
        // for it; with the ten tags alone ExifTool prints it to stderr.
        {"xs1n0g01.png", R"({"ExifTool:Error": "File format error"})"},
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) paths.push_back(fixture(c.file));
    // PATH is limited to the same folders SetUp searched.
    ScopedEnv path("PATH", "/usr/bin:/usr/local/bin");
    ExifToolRunner runner;
    // Rows are matched by SourceFile below, so their order is not relied on.
    const std::vector<MetadataRow> rows = runner.get_metadata_batch(paths, METADATA_PARAMS);
    runner.stop();
    ASSERT_EQ(rows.size(), paths.size());
    for (const auto& c : cases) {
        const auto it = std::find_if(rows.begin(), rows.end(),
                                     [&](const MetadataRow& r) { return r.value("SourceFile", "") == fixture(c.file); });
        ASSERT_NE(it, rows.end()) << c.file;
        // Rows are compared whole, so any tag beyond the recorded ones fails the check; SourceFile
        // is added because every returned row carries it.
        MetadataRow expected = MetadataRow::parse(c.row);
        expected["SourceFile"] = fixture(c.file);
        EXPECT_EQ(*it, expected) << c.file;
    }
}

TEST_F(RealExifTool, HostilePathsAreReadAndKeyedBackWithoutTouchingTheRoot) {
    TempDir root;
    const std::string good = read_text(fixture("Canon_40D.jpg"));
    const std::vector<std::string> names = {
        "line\nbreak.jpg", "carriage\rreturn.jpg", "-o evil.jpg", "not-utf8-\xff\xfe.jpg", "#hash.jpg", " lead.jpg",
    };
    std::vector<std::string> paths;
    for (const auto& n : names) paths.push_back(write_file(root / n, good));
    // Relative spellings, as a root given relative to the current folder
    // would give them.
    const std::string cwd = std::filesystem::current_path().string();
    // Moves the working folder into root so the two bare names below resolve there.
    std::filesystem::current_path(root.path());
    // The same two files again, given as relative paths.
    paths.push_back("-o evil.jpg");
    paths.push_back(" lead.jpg");

    ScopedEnv path("PATH", "/usr/bin:/usr/local/bin");
    ExifToolRunner runner;
    std::vector<MetadataRow> rows;
    try {
        rows = runner.get_metadata_batch(paths, METADATA_PARAMS);
    } catch (...) {
        // Restores the working folder before rethrowing, so a failure here does not leave later
        // tests running inside root.
        std::filesystem::current_path(cwd);
        throw;
    }
    std::filesystem::current_path(cwd);
    runner.stop();

    ASSERT_EQ(rows.size(), paths.size());
    for (const auto& p : paths) {
        const auto it = std::find_if(rows.begin(), rows.end(),
                                     [&](const MetadataRow& r) { return r.value("SourceFile", "") == p; });
        ASSERT_NE(it, rows.end()) << p;
        // Every spelling, relative ones included, is read from the file's actual content.
        EXPECT_EQ(it->value("EXIF:Model", ""), "Canon EOS 40D") << p;
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root.path())) ++entries;
    // Only the six written files remain, so nothing was created, such as an output file for the -o
    // name.
    EXPECT_EQ(entries, names.size()) << "something was created under the root";
    EXPECT_FALSE(std::filesystem::exists(root / "evil.jpg"));
}

}  // namespace
}  // namespace tessaline
