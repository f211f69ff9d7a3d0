/*
 * Tests SidecarScanner, which reports a RAW file with no XMP sidecar as missing_sidecar and an XMP
 * with no RAW file as orphan_sidecar. A table of cases fixes the pairing key: the folder plus the
 * name before the last dot, both compared without letter case. Other tests fix the exact issue
 * fields, the progress calls made while indexing, and how cancelling cuts each pass short.
 */
#include "scanners/sidecar_scanner.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

FileRecord rec(const std::string& path) {
    // Takes the upper-cased text after the last dot as the extension. Every path here has a dot;
    // without one, npos plus one would wrap to 0 and take the whole path.
    const auto dot = path.rfind('.');
    std::string ext = path.substr(dot + 1);
    // The cast to unsigned char keeps bytes above 0x7F, as in the UTF-8 paths below, from reaching
    // toupper as negative values.
    for (auto& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return FileRecord{path, 1, 0.0, ext};
}

std::vector<std::pair<std::string, std::string>> found(const std::vector<Issue>& issues) {
    std::vector<std::pair<std::string, std::string>> out;
    // Keeps only type and path, in scan order, which is all the table compares.
    for (const auto& i : issues) out.emplace_back(i.type, i.file_path);
    return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(SidecarScanner, PairingTable) {
    // In each case, a name ending in .CR2.xmp has the stem IMG_0001.CR2 and so matches nothing.
    // Two RAWs under one key each get their own issue. Invalid bytes are never folded together.
    // Issues come in order of each key's first appearance: B.CR2 and b.NEF share key b, seen
    // before A, so both come before A.CR2, and orphans follow all missing ones.
    static const struct {
        const char* name;
        std::vector<std::string> files;
        Pairs expected;
    } cases[] = {
        {"same stem", {"/a/IMG_0001.CR2", "/a/IMG_0001.xmp"}, {}},
        {"letter case ignored", {"/a/img_0001.cr2", "/a/IMG_0001.XMP"}, {}},
        {"double extension is another stem",
         {"/a/IMG_0001.CR2", "/a/IMG_0001.CR2.xmp"},
         {{"missing_sidecar", "/a/IMG_0001.CR2"}, {"orphan_sidecar", "/a/IMG_0001.CR2.xmp"}}},
        {"other folder", {"/a/IMG_1.CR2", "/a/sub/IMG_1.xmp"},
         {{"missing_sidecar", "/a/IMG_1.CR2"}, {"orphan_sidecar", "/a/sub/IMG_1.xmp"}}},
        {"folders differing in case are one", {"/A/Photos/IMG_1.NEF", "/a/photos/img_1.xmp"}, {}},
        {"two raws share a missing sidecar", {"/a/IMG_1.CR2", "/a/IMG_1.NEF"},
         {{"missing_sidecar", "/a/IMG_1.CR2"}, {"missing_sidecar", "/a/IMG_1.NEF"}}},
        {"lone dng", {"/a/x.DNG"}, {{"missing_sidecar", "/a/x.DNG"}}},
        {"jpg takes no part", {"/a/x.JPG"}, {}},
        {"unicode folder and stem lower-cased",
         {"/\xC3\x89T\xC3\x89/\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3.CR2", "/\xC3\xA9t\xC3\xA9/\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82.xmp"},
         {}},
        {"invalid bytes never merge", {"/a/x\xff.CR2", "/a/x\xfe.xmp"},
         {{"missing_sidecar", "/a/x\xff.CR2"}, {"orphan_sidecar", "/a/x\xfe.xmp"}}},
        {"order of first appearance of keys",
         {"/a/B.CR2", "/a/A.CR2", "/a/b.NEF", "/a/z.xmp", "/a/y.xmp"},
         {{"missing_sidecar", "/a/B.CR2"}, {"missing_sidecar", "/a/b.NEF"}, {"missing_sidecar", "/a/A.CR2"},
          {"orphan_sidecar", "/a/z.xmp"}, {"orphan_sidecar", "/a/y.xmp"}}},
    };
    for (const auto& c : cases) {
        std::vector<FileRecord> records;
        for (const auto& f : c.files) records.push_back(rec(f));
        // A new scanner for each case, so no state carries over between cases.
        EXPECT_EQ(found(SidecarScanner().scan(records)), c.expected) << c.name;
    }
}

TEST(SidecarScanner, IssueFields) {
    const auto issues = SidecarScanner().scan(std::vector<FileRecord>{rec("/a/x.ARW"), rec("/a/y.xmp")});
    ASSERT_EQ(issues.size(), 2u);
    // Both issues are warnings with fixed descriptions and no extra fields.
    EXPECT_EQ(issues[0], (Issue{"missing_sidecar", "warning", "/a/x.ARW", "RAW file exists but XMP sidecar is missing.", {}}));
    EXPECT_EQ(issues[1], (Issue{"orphan_sidecar", "warning", "/a/y.xmp", "XMP sidecar exists without a matching RAW file.", {}}));
}

TEST(SidecarScanner, ProgressEvery200IndexingOnly) {
    std::vector<FileRecord> records;
    for (int i = 0; i < 450; ++i) records.push_back(rec("/a/f" + std::to_string(i) + ".CR2"));
    std::vector<std::pair<long long, long long>> reports;
    SidecarScanner().scan(records, [&](long long c, long long t) { reports.emplace_back(c, t); });
    // Progress comes from indexing only: at the first file, at every 200th and at the last, each
    // with the total of 450. The pairing passes add no calls.
    EXPECT_EQ(reports, (std::vector<std::pair<long long, long long>>{{1, 450}, {200, 450}, {400, 450}, {450, 450}}));

    reports.clear();
    EXPECT_TRUE(SidecarScanner().scan(std::vector<FileRecord>{}, [&](long long c, long long t) { reports.emplace_back(c, t); }).empty());
    // An empty input makes no progress call at all, not even 0 of 0.
    EXPECT_TRUE(reports.empty());
}

TEST(SidecarScanner, CancelStopsEachPass) {
    std::vector<FileRecord> records{rec("/a/1.CR2"), rec("/a/2.CR2"), rec("/a/3.xmp")};
    // Cancelled from the start: nothing.
    EXPECT_TRUE(SidecarScanner().scan(records, {}, [] { return true; }).empty());
    // Cancelled after indexing (3 polls) and one missing-sidecar key: only that key's issue.
    int polls = 0;
    // Polls 1 to 3 pass indexing, poll 4 lets key 1 through, and poll 5 returns true before key 2.
    // So only /a/1.CR2 is reported, and no orphan issue is produced.
    const auto issues = SidecarScanner().scan(records, {}, [&] { return ++polls > 4; });
    EXPECT_EQ(found(issues), (Pairs{{"missing_sidecar", "/a/1.CR2"}}));
}

}  // namespace
}  // namespace tessaline
