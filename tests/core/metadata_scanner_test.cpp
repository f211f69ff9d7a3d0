/*
 * Tests the capture-time parser and MetadataScanner. Four text tables fix which date texts
 * parse_capture_time accepts with its second argument false, true, or either, and a further test
 * checks that a zone offset is applied when computing the instant. The scanner tests build
 * FileRecords and MetadataRows, run scan, and compare issue descriptions. They cover a file with
 * no row, a table of single-row cases on errors, invalid dates, fallback dates and values that
 * count as missing, and finally progress reports and cancellation over 60 files.
 */
#include "scanners/metadata_scanner.h"

#include <gtest/gtest.h>

#include "metadata/capture_time.h"

namespace tessaline {
namespace {

// Texts both date readers accept, and texts both refuse.
const char* const ACCEPTED_BY_BOTH[] = {
    "2021:07:14 18:03:55",
    "2021-07-14 18:03:55",
    "2021:07:14 18:03:55+02:00",
    "2021:07:14 18:03:55+0200",
    "2021:07:14 18:03:55-05:30",
    "2021:07:14 18:03:55Z",
    "2021:07:14 18:03:55+02:00:30",
    "2021:07:14 18:03:55+020030",
    "2021:07:14 18:03:55+02:00:30.5",
    "2021:07:14 18:03:55+020030.123456",
    "2021:07:14 18:03:55+23:59:59.999999",
    "2021:7:4 8:3:5",          // one digit each
    "2021:07:14  18:03:55",    // a run of spaces
    "2021:07:14\t18:03:55",    // other white space
    "2020:02:29 00:00:00",     // leap day
    "2000:02:29 23:59:59",     // leap century
    "0001:01:01 00:00:00",
    "9999:12:31 23:59:59",
    "2021:07:14 18:03:5+02:00",
};
// Every text here must fail in both modes; a text that passed in only one mode would belong with
// T_FORMS instead.
const char* const REFUSED_BY_BOTH[] = {
    "",
    "0000:00:00 00:00:00",          // year 0, month 0
    "2021:02:30 12:00:00",          // 30 February
    "2019:02:29 12:00:00",          // not a leap year
    "1900:02:29 12:00:00",          // not a leap century
    "2021:13:01 12:00:00",
    "2021:00:10 12:00:00",
    "2021:07:00 12:00:00",
    "2021:07:14 24:00:00",          // hour 24
    "2021:07:14 18:60:00",
    "2021:07:14 18:03:60",          // second 60
    "2021:07:14 18:03:55.25",       // fraction of a second
    "2021:07:14 18:03:55 +02:00",   // space before the offset
    "2021-07-14 18:03:55+02:00",    // offset only with the colon form
    "2021:07:14 18:03:55+24:00",    // offset of a whole day
    "2021:07:14 18:03:55+02:60",
    "2021:07:14 18:03:55+0200:30",  // colon used one way, then the other
    "2021:07:14 18:03:55+02:0030",
    "2021:07:14 18:03:55+02:00:30.",
    "2021:07:14 18:03:55+02:00:30.1234567",
    "2021:07:14 18:03:55+2:00",
    "2021:07:14 18:03:55z",         // only a capital Z
    "2021:07:14 18:03:55 ",         // trailing character
    " 2021:07:14 18:03:55",         // leading character
    "2021:07:14",
    "21:07:14 18:03:55",            // two-digit year
    "02021:07:14 18:03:55",
    "2021:007:14 18:03:55",
    "2021:07-14 18:03:55",          // mixed date separators
    "2021:07:14 18-03-55",
    "2021:07:1418:03:55",           // no space
    "2021:07:14T18:03:55",          // T only with dashes
    "2021/07/14 18:03:55",
    "\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa1:07:14 18:03:55",  // Arabic-Indic digits
};
// Accepted by the timestamp check only.
const char* const T_FORMS[] = {
    "2021-07-14T18:03:55",
    "2021-07-14t18:03:55",
    "2021-7-4T8:3:5",
};
// Even the mode that accepts the T form rejects it when a zone, a fraction, or a space next to the
// T is added.
const char* const T_FORMS_REFUSED_BY_BOTH[] = {
    "2021-07-14T18:03:55Z",
    "2021-07-14T 18:03:55",
    "2021-07-14 T18:03:55",
    "2021-07-14T18:03:55.5",
};

// The second argument switches on the mode that also accepts the dashed date-T-time form; the
// T_FORMS loop shows that, for these texts, this is the only difference between the modes.
TEST(CaptureTime, PatternTables) {
    for (const char* text : ACCEPTED_BY_BOTH) {
        EXPECT_TRUE(parse_capture_time(text, false)) << text;
        EXPECT_TRUE(parse_capture_time(text, true)) << text;
    }
    for (const char* text : REFUSED_BY_BOTH) {
        EXPECT_FALSE(parse_capture_time(text, false)) << text;
        EXPECT_FALSE(parse_capture_time(text, true)) << text;
    }
    for (const char* text : T_FORMS) {
        EXPECT_FALSE(parse_capture_time(text, false)) << text;
        EXPECT_TRUE(parse_capture_time(text, true)) << text;
    }
    for (const char* text : T_FORMS_REFUSED_BY_BOTH) {
        EXPECT_FALSE(parse_capture_time(text, true)) << text;
    }
}

TEST(CaptureTime, OffsetGivesTheAbsoluteMoment) {
    const auto t = parse_capture_time("2020:12:31 23:30:00-05:00", false);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->year, 2020);
    // The year field keeps the local 2020 even though the moment, 1609475400 seconds after the
    // epoch, falls in 2021.
    EXPECT_EQ(capture_instant(*t), 1609475400.0);  // 2021-01-01 04:30:00 UTC
    const auto z = parse_capture_time("1970:01:01 00:00:01Z", false);
    ASSERT_TRUE(z);
    // Z counts as UTC, so one second past the epoch gives exactly 1.0.
    EXPECT_EQ(capture_instant(*z), 1.0);
}

// --- MetadataScanner -------------------------------------------------------

FileRecord record(const std::string& path) { return FileRecord{path, 1, 0.0, "JPG"}; }

std::vector<std::string> descriptions(const std::vector<Issue>& issues) {
    std::vector<std::string> out;
    for (const auto& i : issues) out.push_back(i.description);
    return out;
}

// A row in which all four checked fields are present and the date is valid; RowCases patches
// copies of it to vary one field at a time.
const MetadataRow FULL_ROW = MetadataRow::parse(R"({
    "EXIF:DateTimeOriginal": "2021:07:14 18:03:55", "EXIF:Model": "X100",
    "EXIF:LensModel": "23mm", "EXIF:Copyright": "me"})");

// Scans the single file /a.jpg with the given row and keeps only the descriptions, so each case
// compares a list of texts.
std::vector<std::string> scan_one(const MetadataRow& row) {
    const std::vector<FileRecord> files{record("/a.jpg")};
    return descriptions(MetadataScanner().scan(files, {{"/a.jpg", row}}));
}

TEST(MetadataScanner, NoRowGivesFourMissingFieldsInOrder) {
    const std::vector<FileRecord> files{record("/a.jpg")};
    const auto issues = MetadataScanner().scan(files, {});
    ASSERT_EQ(issues.size(), 4u);
    const char* fields[] = {"capture_timestamp", "camera_model", "lens", "copyright"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(issues[i].type, "metadata_missing");
        EXPECT_EQ(issues[i].severity, "info");
        EXPECT_EQ(issues[i].file_path, "/a.jpg");
        EXPECT_EQ(issues[i].description, std::string("Missing metadata field: ") + fields[i]);
        EXPECT_EQ(issues[i].extra_text("field"), fields[i]);
    }
}

TEST(MetadataScanner, RowCases) {
    // merge_patch overlays the patch on a copy of FULL_ROW, so with() changes only the fields it
    // names.
    const auto with = [](const char* patch) {
        MetadataRow row = FULL_ROW;
        row.merge_patch(MetadataRow::parse(patch));
        return row;
    };
    // The table shows these rules. An error tag is reported alone, with its text even when
    // numeric. An empty ExifTool:Error gives way to the plain Error tag. A garbage EXIF:CreateDate
    // alone gives no issue, but a garbage QuickTime date is reported when nothing better is
    // present. An empty DateTimeOriginal falls back to QuickTime. Composite:LensID can supply the
    // lens. An empty text, zero, null or an empty list counts as missing.
    const struct {
        const char* name;
        MetadataRow row;
        std::vector<std::string> expected;
    } cases[] = {
        {"complete row", FULL_ROW, {}},
        {"error alone", MetadataRow::parse(R"({"ExifTool:Error": "File format error"})"),
         {"ExifTool reported invalid metadata: File format error"}},
        {"empty error, plain error", MetadataRow::parse(R"({"ExifTool:Error": "", "Error": "Bad"})"),
         {"ExifTool reported invalid metadata: Bad"}},
        {"numeric error", MetadataRow::parse(R"({"Error": 42})"), {"ExifTool reported invalid metadata: 42"}},
        {"zero date", with(R"({"EXIF:DateTimeOriginal": "0000:00:00 00:00:00"})"),
         {"Invalid capture timestamp format: 0000:00:00 00:00:00"}},
        {"T form", with(R"({"EXIF:DateTimeOriginal": "2021-07-14T18:03:55"})"),
         {"Invalid capture timestamp format: 2021-07-14T18:03:55"}},
        {"numeric date", with(R"({"EXIF:DateTimeOriginal": 2021})"), {"Invalid capture timestamp format: 2021"}},
        {"bad CreateDate alone",
         MetadataRow::parse(R"({"EXIF:CreateDate": "garbage", "EXIF:Model": "m", "XMP:Lens": "l", "XMP:Rights": "r"})"),
         {}},
        {"bad QuickTime behind good DTO", with(R"({"QuickTime:CreateDate": "garbage"})"), {}},
        {"bad QuickTime alone",
         MetadataRow::parse(
             R"({"QuickTime:CreateDate": "garbage", "EXIF:Model": "m", "XMP:Lens": "l", "XMP:Rights": "r"})"),
         {"Invalid capture timestamp format: garbage"}},
        {"empty DTO falls back to QuickTime",
         with(R"({"EXIF:DateTimeOriginal": "", "QuickTime:CreateDate": "2018:02:21 12:08:56+00:00"})"), {}},
        {"lens only from LensID",
         MetadataRow::parse(R"({"EXIF:DateTimeOriginal": "2021:07:14 18:03:55", "EXIF:Model": "m",
                                "Composite:LensID": "Canon EF-M 15-45mm", "XMP:Rights": "r"})"),
         {}},
        {"empty texts, zero, empty list count as missing",
         MetadataRow::parse(R"({"EXIF:DateTimeOriginal": "", "EXIF:Model": 0, "XMP:Model": [],
                                "EXIF:LensModel": null, "EXIF:Copyright": "", "XMP:Rights": [""]})"),
         {"Missing metadata field: capture_timestamp", "Missing metadata field: camera_model",
          "Missing metadata field: lens"}},
    };
    for (const auto& c : cases) EXPECT_EQ(scan_one(c.row), c.expected) << c.name;
}

TEST(MetadataScanner, CancellationAndProgress) {
    std::vector<FileRecord> files;
    for (int i = 1; i <= 60; ++i) files.push_back(record("/p" + std::to_string(i) + ".jpg"));
    MetadataMap rows;
    // Every file gets the complete row, so the first scan yields no issues and only progress is
    // checked.
    for (const auto& f : files) rows[f.path] = FULL_ROW;

    std::vector<long long> reported;
    const auto all = MetadataScanner().scan(files, rows, [&](long long c, long long t) {
        EXPECT_EQ(t, 60);
        reported.push_back(c);
    });
    EXPECT_TRUE(all.empty());
    // Progress is reported at the first file, then at every 25th, then at the last: 1, 25, 50, 60
    // for 60 files.
    EXPECT_EQ(reported, (std::vector<long long>{1, 25, 50, 60}));

    // A check that is always true returns nothing, even though every file lacks a row.
    EXPECT_TRUE(MetadataScanner().scan(files, {}, {}, [] { return true; }).empty());
    int checks = 0;
    // The check turns true on its tenth call, and nine records' worth of issues remain, which
    // shows each record is checked once before it is scanned.
    const auto partial = MetadataScanner().scan(files, {}, {}, [&] { return ++checks == 10; });
    EXPECT_EQ(partial.size(), 9u * 4u);  // records 1 to 9, four missing fields each
}

}  // namespace
}  // namespace tessaline
