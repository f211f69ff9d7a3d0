// The integrity and preview scanners share one per-file loop; every case runs
// against both, with the differences (issue type, severity, wording) in a table.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging_test_util.h"
#include "models/errors.h"
#include "scanners/integrity_scanner.h"
#include "scanners/preview_scanner.h"

namespace tessaline {
namespace {

using testing::imaging_fixture;
using testing::read_fixture;
using testing::TempDir;
using testing::write_bytes;

// One row per scanner: the issue type, severity and description prefix that scanner uses.
struct ScannerKind {
    const char* name;
    const char* type;
    const char* severity;
    const char* prefix;
};

const ScannerKind INTEGRITY{"integrity", "corrupted_file", "critical", "Image could not be opened or verified: "};
const ScannerKind PREVIEW{"preview", "preview_decode_failure", "warning", "Preview decode failed: "};

// Picks the scanner by the row's address, so only the INTEGRITY and PREVIEW constants can be
// passed here.
std::vector<Issue> run(const ScannerKind& kind, const std::vector<FileRecord>& records,
                       const ProgressCallback& progress = {}, const CancelCheck& cancel = {}) {
    if (&kind == &INTEGRITY) return IntegrityScanner().scan(records, progress, cancel);
    return PreviewScanner().scan(records, progress, cancel);
}

// Only the path and extension are set; the scanners pick files by extension through accepts.
FileRecord record(const std::string& path, const std::string& extension) {
    FileRecord r;
    r.path = path;
    r.extension = extension;
    return r;
}

class DecodeScanners : public ::testing::TestWithParam<const ScannerKind*> {};

TEST_P(DecodeScanners, EmptyListReportsNothing) {
    int reports = 0;
    EXPECT_TRUE(run(*GetParam(), {}, [&](long long, long long) { ++reports; }).empty());
    EXPECT_EQ(reports, 0);
}

// Reports come on the first record, on every 200th and on the last, with no extra report when the
// last is itself a multiple of 200. A single record is both first and last, so it gives one
// report.
TEST_P(DecodeScanners, ReportsFirstEveryTwoHundredthAndLast) {
    static const struct {
        int total;
        std::vector<std::pair<long long, long long>> reports;
    } cases[] = {
        {450, {{1, 450}, {200, 450}, {400, 450}, {450, 450}}},
        {1, {{1, 1}}},
        {200, {{1, 200}, {200, 200}}},
    };
    for (const auto& c : cases) {
        // XMP records are counted but never opened: the paths need not exist.
        std::vector<FileRecord> records(c.total, record("/nonexistent/a.xmp", "XMP"));
        std::vector<std::pair<long long, long long>> seen;
        const auto issues = run(*GetParam(), records, [&](long long i, long long t) { seen.emplace_back(i, t); });
        EXPECT_TRUE(issues.empty());
        EXPECT_EQ(seen, c.reports) << c.total;
    }
}

// Only four of the eight records become issues. PNG and WebP data under a .jpg name decode without
// an issue, the PSD is valid, and the text file listed as XMP is never opened. The broken PNG's
// wording differs between the two scanners. Issues follow input order.
TEST_P(DecodeScanners, ProblemFilesBecomeIssuesInInputOrder) {
    const ScannerKind& kind = *GetParam();
    TempDir dir;
    const std::string empty = dir.write("empty.jpg", "");
    const std::string text = dir.write("notes.jpg", "just some notes\n");
    const std::string png_as_jpg = dir.sub("png.jpg");
    write_bytes(png_as_jpg, read_fixture("png/valid/basn2c08.png"));
    const std::string webp_as_jpg = dir.sub("webp.jpg");
    write_bytes(webp_as_jpg, read_fixture("generated/lossy.webp"));
    const std::string missing = dir.sub("deleted-after-discovery.jpg");
    const std::string psd = imaging_fixture("psd/4x4_16bit_rgb.psd").string();
    const std::string broken = imaging_fixture("png/broken/xc9n2c08.png").string();

    const std::vector<FileRecord> records = {
        record(empty, "JPG"),    record(png_as_jpg, "JPG"), record(text, "JPG"),   record(webp_as_jpg, "JPG"),
        record(missing, "JPG"),  record(psd, "PSD"),        record(broken, "PNG"), record(text, "XMP"),
    };
    const auto issues = run(kind, records);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {empty, "not a recognised image (the file is empty)"},
        {text, "not a recognised image (text file)"},
        {missing, "cannot open '" + missing + "': No such file or directory"},
        {broken, &kind == &INTEGRITY ? "PNG chunk IHDR at offset 8: invalid colour type 9" : "PNG: Invalid IHDR data"},
    };
    ASSERT_EQ(issues.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(issues[i].type, kind.type);
        EXPECT_EQ(issues[i].severity, kind.severity);
        EXPECT_EQ(issues[i].file_path, expected[i].first);
        EXPECT_EQ(issues[i].description, kind.prefix + expected[i].second);
        EXPECT_TRUE(issues[i].extra_data.empty());
    }
}

// Cancel is checked before each record, so a check that is true from the start gives no issues and
// no progress reports.
TEST_P(DecodeScanners, CancelBeforeTheFirstRecordReturnsNothing) {
    int reports = 0;
    const std::vector<FileRecord> records(3, record("/nonexistent/x.jpg", "JPG"));
    const auto issues = run(*GetParam(), records, [&](long long, long long) { ++reports; }, [] { return true; });
    EXPECT_TRUE(issues.empty());
    EXPECT_EQ(reports, 0);
}

// The third poll returns true, so two missing files are tried, each giving one issue, and both
// issues are kept.
TEST_P(DecodeScanners, CancelStopsBeforeTheNextRecordAndKeepsWhatWasFound) {
    const std::vector<FileRecord> records(5, record("/nonexistent/x.jpg", "JPG"));
    int polls = 0;
    const auto issues = run(*GetParam(), records, {}, [&] { return ++polls > 2; });
    EXPECT_EQ(issues.size(), 2u);
}

// The name generator gives each parameterised test the suffix "Integrity" or "Preview".
INSTANTIATE_TEST_SUITE_P(Both, DecodeScanners, ::testing::Values(&INTEGRITY, &PREVIEW),
                         [](const ::testing::TestParamInfo<const ScannerKind*>& info) {
                             return std::string(info.param == &INTEGRITY ? "Integrity" : "Preview");
                         });

// The integrity scanner accepts a 12-bit JPEG, but the preview decoder rejects precision 12.
TEST(DecodeScanners, TwelveBitJpegFailsOnlyThePreview) {
    const std::vector<FileRecord> records = {record(imaging_fixture("oddities/monkey12.jpg").string(), "JPG")};
    EXPECT_TRUE(IntegrityScanner().scan(records).empty());
    const auto issues = PreviewScanner().scan(records);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].description, "Preview decode failed: JPEG: Unsupported JPEG data precision 12");
}

// Matching is exact and uppercase only: "jpg", "TIF", "CR2", "XMP" and the empty string are all
// rejected by both scanners.
TEST(DecodeScanners, BothSetsHoldTheSameSixExtensions) {
    for (const char* e : {"DNG", "JPG", "PNG", "PSD", "JPEG", "TIFF"}) {
        EXPECT_TRUE(IntegrityScanner::accepts(e)) << e;
        EXPECT_TRUE(PreviewScanner::accepts(e)) << e;
    }
    for (const char* e : {"XMP", "CR2", "TIF", "jpg", ""}) {
        EXPECT_FALSE(IntegrityScanner::accepts(e)) << e;
        EXPECT_FALSE(PreviewScanner::accepts(e)) << e;
    }
}

}  // namespace
}  // namespace tessaline
