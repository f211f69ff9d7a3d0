/*
 * Checks the plain model types and text helpers: the default values of ScanResult and ScanOptions,
 * ScannerSummary's ordering when a name is set again, the mapping from issue type to category,
 * thousands separators, and Unicode lowercasing.
 */
#include <gtest/gtest.h>

#include "models/issue.h"
#include "models/scan_result.h"
#include "models/text_util.h"

namespace tessaline {
namespace {

TEST(ScanResult, DefaultsAreEmpty) {
    ScanResult r;
    EXPECT_TRUE(r.issues.empty());
    EXPECT_FALSE(r.cancelled);
    EXPECT_TRUE(r.scanner_summary.empty());
}

TEST(ScannerSummary, KeepsFirstInsertionOrderAfterUpdate) {
    ScannerSummary s;
    s.set("File Discovery", 0);
    s.set("Sidecar Scanner", 3);
    s.set("Duplicate Scanner", 2);
    // Setting a name that already exists replaces its count in place, so Sidecar Scanner stays
    // second with 7 rather than moving to the end or appearing twice.
    s.set("Sidecar Scanner", 7);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s.entries()[0], (ScannerSummary::Entry{"File Discovery", 0}));
    EXPECT_EQ(s.entries()[1], (ScannerSummary::Entry{"Sidecar Scanner", 7}));
    EXPECT_EQ(s.entries()[2], (ScannerSummary::Entry{"Duplicate Scanner", 2}));
}

TEST(ScanOptions, Defaults) {
    ScanOptions o;
    EXPECT_TRUE(o.recursive && o.run_integrity && o.run_sidecar && o.run_duplicate && o.run_metadata &&
                o.run_timestamp && o.run_preview);
    EXPECT_FALSE(o.run_similarity);
    EXPECT_EQ(o.similarity_threshold, 6);
}

TEST(Catalogue, CategoriesOfEveryTypeAndUnknown) {
    static const struct { const char* type; const char* label; } cases[] = {
        {"corrupted_file", "Corrupted Files"},        {"missing_sidecar", "Missing Sidecars"},
        {"orphan_sidecar", "Missing Sidecars"},       {"duplicate_file", "Duplicate Files"},
        {"similar_image", "Similar Images"},          {"similarity_skipped", "Similar Images"},
        {"metadata_missing", "Metadata Problems"},    {"metadata_invalid", "Metadata Problems"},
        {"metadata_problem_summary", "Metadata Problems"}, {"timestamp_anomaly", "Timestamp Issues"},
        {"timestamp_skipped_dependency", "Timestamp Issues"}, {"preview_decode_failure", "Preview Failures"},
        {"something_new", "Other Issues"},            {"", "Other Issues"},
    };
    // Several types share a category, such as both sidecar types and all three metadata types; any
    // type not listed, including the empty string, falls into Other Issues, which is the last of
    // the eight ordered categories.
    for (const auto& c : cases) EXPECT_EQ(category_of(c.type), c.label) << c.type;
    EXPECT_EQ(std::size(ORDERED_CATEGORIES), 8u);
    EXPECT_EQ(ORDERED_CATEGORIES[7], "Other Issues");
}

TEST(TextUtil, FormatCount) {
    static const struct { long long value; const char* text; } cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234, "1,234"}, {1234567, "1,234,567"}, {-1234, "-1,234"},
        {100000, "100,000"},
    };
    // Digits are grouped in threes from the right and the sign stays outside the groups, so -1234
    // gives -1,234 and 100000 gives 100,000.
    for (const auto& c : cases) EXPECT_EQ(format_count(c.value), c.text) << c.value;
}

TEST(TextUtil, UnicodeLowerIsFullMappingNotFolding) {
    static const struct { const char* in; const char* out; } cases[] = {
        {"IMG_0001", "img_0001"},
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},                      // ÉTÉ -> été
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ -> οδος (final sigma)
        {"\xC4\xB0", "i\xCC\x87"},                                         // İ -> i + combining dot
        {"STRA\xC3\x9F" "E", "stra\xC3\x9F" "e"},                          // ß is kept (no folding)
        {"AB\xFF" "CD", "ab\xFF" "cd"},                                    // invalid byte kept
    };
    // Each character is mapped to its full lowercase form, which can change the byte length, and
    // no case folding is done; bytes that are not valid UTF-8 are copied through unchanged rather
    // than rejected.
    for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tessaline
