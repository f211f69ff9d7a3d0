/*
 * Tests three passes that tidy the issue list after a scan: dropping repeated pair issues, folding
 * each file's metadata issues into one summary, and recounting scanner summary entries from the
 * final list. Small builders make issues of each type, with the extra data that the passes read.
 * Each expected output fixes both which issues survive and the order they come out in.
 */
#include "app/issue_consolidation.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

// Names the partner under "duplicate_of" and adds a 64-character sha256 value, so the issue
// carries the same kind of extra data as a real duplicate.
Issue dup(const std::string& path, const std::string& of) {
    return Issue{"duplicate_file", "warning", path, "dup", {{"duplicate_of", of}, {"sha256", std::string(64, 'a')}}};
}
// An empty `to` leaves "similar_to" out entirely, which is how the dedup test builds a
// similar_image issue that has no partner.
Issue sim(const std::string& path, const std::string& to) {
    Issue i{"similar_image", "info", path, "sim", {{"distance", std::int64_t{2}}}};
    if (!to.empty()) i.extra_data["similar_to"] = to;
    return i;
}
// The field name goes both into "field" and after the "Missing metadata field: " prefix, the two
// places the collapse pass can read it from.
Issue missing(const std::string& path, const std::string& field) {
    Issue i{"metadata_missing", "info", path, "Missing metadata field: " + field, {}};
    i.extra_data["field"] = field;
    return i;
}
Issue invalid(const std::string& path, const std::string& description) {
    return Issue{"metadata_invalid", "warning", path, description, {}};
}

// Of 11 inputs, 7 remain. Entries 1 to 3 restate the pair (x, y) by letter case, swapped roles and
// "//./" path form, so they are dropped. Entry 5 repeats entry 4's similar pair. Entries 6 to 10
// have no partner or an empty path, so each one is kept even when repeated. The first occurrence
// wins and input order is kept.
TEST(DeduplicatePairIssues, DropsRepeatsInAnyOrderCaseOrSeparatorForm) {
    const std::vector<Issue> in = {
        dup("/a/x.jpg", "/a/y.jpg"),
        dup("/A/X.JPG", "/a/y.jpg"),       // letter case only
        dup("/a/y.jpg", "/a/x.jpg"),       // roles swapped
        dup("/a//./x.jpg", "/a/y.jpg"),    // separator form
        sim("/a/x.jpg", "/a/y.jpg"),       // other type: kept
        sim("/a/y.jpg", "/a/x.jpg"),       // its repeat: dropped
        sim("/a/z.jpg", ""),               // no partner: always kept
        sim("/a/z.jpg", ""),
        Issue{"similarity_skipped", "info", "", "skipped", {}},
        dup("", "/a/y.jpg"),               // empty path: always kept
        dup("", "/a/y.jpg"),
    };
    const auto out = _deduplicate_pair_issues(in);
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[1], in[4]);
    EXPECT_EQ(out[2], in[6]);
    EXPECT_EQ(out[3], in[7]);
    EXPECT_EQ(out[4], in[8]);
    EXPECT_EQ(out[5], in[9]);
    EXPECT_EQ(out[6], in[10]);
}

TEST(CollapseMetadataIssues, OneSummaryPerFileAfterOtherIssues) {
    const Issue other{"corrupted_file", "critical", "/c.jpg", "bad", {}};
    const std::vector<Issue> in = {
        missing("/a.jpg", "lens"), other, missing("/b.jpg", "camera_model"), missing("/a.jpg", "copyright"),
        invalid("/a.jpg", "Invalid capture time format: x"), missing("/a.jpg", "lens"),
    };
    const auto out = _collapse_metadata_issues(in);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], other);

    EXPECT_EQ(out[1].type, "metadata_problem_summary");
    EXPECT_EQ(out[1].file_path, "/a.jpg");
    // The "; Invalid metadata items: N" part appears only when N is above 0, as /b.jpg's plain
    // "Missing: camera_model" shows.
    EXPECT_EQ(out[1].description, "Missing: copyright, lens; Invalid metadata items: 1");
    EXPECT_EQ(out[1].severity, "warning");
    EXPECT_EQ(out[1].extra_data.at("missing_fields"), ExtraValue(std::vector<std::string>{"copyright", "lens"}));
    EXPECT_EQ(out[1].extra_int("invalid_count"), 1);
    EXPECT_EQ(out[1].extra_data.at("invalid_examples"),
              ExtraValue(std::vector<std::string>{"Invalid capture time format: x"}));

    EXPECT_EQ(out[2].file_path, "/b.jpg");
    EXPECT_EQ(out[2].description, "Missing: camera_model");
    EXPECT_EQ(out[2].severity, "info");
    // With no invalid items, "invalid_examples" is still present as an empty list, not absent.
    EXPECT_EQ(out[2].extra_data.at("invalid_examples"), ExtraValue(std::vector<std::string>{}));
}

// With no "field" entry, the name comes from the text after the description's prefix, trimmed, so
// " lens " becomes "lens". The two /n.jpg issues yield no name, so their summary falls back to
// "Metadata issue". Four invalid items are all counted, but only the first three are kept as
// examples.
TEST(CollapseMetadataIssues, FieldFallbacksAndExampleLimit) {
    Issue from_description{"metadata_missing", "info", "/a.jpg", "Missing metadata field:  lens ", {}};
    Issue nameless{"metadata_missing", "info", "/n.jpg", "something else", {}};
    Issue blank_field{"metadata_missing", "info", "/n.jpg", "Missing metadata field: ", {{"field", std::string("  ")}}};
    std::vector<Issue> in = {from_description, nameless, blank_field};
    for (int k = 1; k <= 4; ++k) in.push_back(invalid("/i.jpg", "bad " + std::to_string(k)));
    const auto out = _collapse_metadata_issues(in);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].description, "Missing: lens");
    EXPECT_EQ(out[1].description, "Metadata issue");
    EXPECT_EQ(out[1].severity, "info");
    EXPECT_EQ(out[2].description, "Invalid metadata items: 4");
    EXPECT_EQ(out[2].extra_int("invalid_count"), 4);
    EXPECT_EQ(out[2].extra_data.at("invalid_examples"), ExtraValue(std::vector<std::string>{"bad 1", "bad 2", "bad 3"}));
}

// Duplicate Scanner goes from 9 to 1 and Metadata Scanner from 4 to 1, counting the one
// duplicate_file and the one metadata_problem_summary. The similar_image issue adds nothing. File
// Discovery and Sidecar Scanner keep their values; Sidecar stays at 5 although no sidecar issue is
// in the list.
TEST(RecountSummary, RecountsOnlyPresentEntries) {
    ScannerSummary summary;
    summary.set("File Discovery", 0);
    summary.set("Duplicate Scanner", 9);
    summary.set("Metadata Scanner", 4);
    summary.set("Sidecar Scanner", 5);
    const std::vector<Issue> issues = {dup("/a", "/b"), Issue{"metadata_problem_summary", "info", "/a", "x", {}},
                                       sim("/a", "/b")};
    _recount_summary(issues, summary);
    EXPECT_EQ(summary.entries(), (std::vector<ScannerSummary::Entry>{
                                     {"File Discovery", 0}, {"Duplicate Scanner", 1}, {"Metadata Scanner", 1},
                                     {"Sidecar Scanner", 5}}));
}

}  // namespace
}  // namespace tessaline
