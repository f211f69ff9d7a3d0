/*
 * Checks is_year_folder and TimestampScanner with table-driven cases. Each case goes through
 * scan_one, which builds one file record with a chosen mtime and an optional metadata row, runs
 * the scanner on it, and compares the issues it returns by count, type, severity, description and
 * extra data. ScopedTimeZone pins TZ, so capture times written without an offset are read in a
 * known zone, and it restores the old zone afterwards. The cases cover the 300-second mtime
 * tolerance, which capture fields count, offsets, year folders anywhere in the path, the order of
 * the two issues, and cancellation.
 */
#include "scanners/timestamp_scanner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace tessaline {
namespace {

// Sets TZ for the test's lifetime, so local-time conversion is known.
class ScopedTimeZone {
public:
    // The old value is saved before setenv overwrites it, and tzset makes the C library read the
    // new TZ before any local-time conversion.
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // tzset runs again so that later tests convert with the zone that was in force before this
    // one.
    ~ScopedTimeZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Empty when TZ was unset, so the destructor removes the variable instead of leaving an empty
    // zone behind.
    std::optional<std::string> old_;
};

// 2021-07-14 18:03:55 UTC.
constexpr double CAPTURE_UTC = 1626285835.0;

// A null row_json leaves no metadata entry for the path at all, which is not the same as a row
// with no capture fields.
std::vector<Issue> scan_one(const std::string& path, double mtime, const char* row_json) {
    const std::vector<FileRecord> files{FileRecord{path, 1, mtime, "JPG"}};
    MetadataMap rows;
    if (row_json) rows[path] = MetadataRow::parse(row_json);
    return TimestampScanner().scan(files, rows);
}

// Only exactly four ASCII digits from 1900 to 2099 count, so full-width digits, a trailing newline
// and a five-digit "02019" are rejected.
TEST(YearFolder, Table) {
    for (const char* yes : {"1900", "1999", "2000", "2019", "2099"}) EXPECT_TRUE(is_year_folder(yes)) << yes;
    for (const char* no : {"2100", "1899", "19xx", "2019-06", "2019 trip", "219", "02019", "", "２０１９", "2019\n"}) {
        EXPECT_FALSE(is_year_folder(no)) << no;
    }
}

// Tolerance worked through: an mtime of 1626285535 (300 s before capture) passes, while
// 1626285534.5 (300.5 s before) warns, and any mtime after the capture never warns.
TEST(TimestampScanner, ModificationTimeCases) {
    ScopedTimeZone tz("UTC");
    const char* dto = R"({"EXIF:DateTimeOriginal": "2021:07:14 18:03:55"})";
    // Besides tolerance, the table shows that the first present capture field decides: a garbage
    // DateTimeOriginal hides a valid CreateDate, and empty or all-zero dates give no issue.
    const struct {
        const char* name;
        double mtime;
        const char* row;
        bool warning;
    } cases[] = {
        {"exactly at tolerance", CAPTURE_UTC - 300, dto, false},
        {"past tolerance", CAPTURE_UTC - 300.5, dto, true},
        {"after capture", CAPTURE_UTC + 1e6, dto, false},
        {"no row", 0, nullptr, false},
        {"no capture value", 0, R"({"EXIF:Model": "x", "EXIF:DateTimeOriginal": ""})", false},
        {"zero date", 0, R"({"EXIF:DateTimeOriginal": "0000:00:00 00:00:00"})", false},
        {"only the first present value is read", 0,
         R"({"EXIF:DateTimeOriginal": "garbage", "EXIF:CreateDate": "2021:07:14 18:03:55"})", false},
        {"CreateDate alone is used", 0, R"({"EXIF:CreateDate": "2021:07:14 18:03:55"})", true},
        {"T form is read", CAPTURE_UTC - 301, R"({"EXIF:DateTimeOriginal": "2021-07-14T18:03:55"})", true},
        // 23:30 at -05:00 is 04:30 UTC the next day.
        {"offset is absolute, inside", 1609475400.0 - 300,
         R"({"QuickTime:CreateDate": "2020:12:31 23:30:00-05:00"})", false},
        {"offset is absolute, outside", 1609475400.0 - 301,
         R"({"QuickTime:CreateDate": "2020:12:31 23:30:00-05:00"})", true},
    };
    for (const auto& c : cases) {
        const auto issues = scan_one("/photos/a.jpg", c.mtime, c.row);
        ASSERT_EQ(issues.size(), c.warning ? 1u : 0u) << c.name;
        // The type, severity and description are checked only for cases that expect a warning.
        if (!c.warning) continue;
        EXPECT_EQ(issues[0].type, "timestamp_anomaly") << c.name;
        EXPECT_EQ(issues[0].severity, "warning") << c.name;
        EXPECT_EQ(issues[0].description, "Filesystem modification time is earlier than capture timestamp.");
    }
}

// The capture text is kept verbatim, with its one-digit month and double space, even though it
// still parses to the same instant.
TEST(TimestampScanner, WarningCarriesCaptureTextAndMtime) {
    ScopedTimeZone tz("UTC");
    const auto issues = scan_one("/a.jpg", CAPTURE_UTC - 300.5, R"({"EXIF:DateTimeOriginal": "2021:7:14  18:03:55"})");
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].extra_text("capture_time"), "2021:7:14  18:03:55");
    ASSERT_TRUE(std::holds_alternative<double>(issues[0].extra_data.at("mtime")));
    EXPECT_EQ(std::get<double>(issues[0].extra_data.at("mtime")), CAPTURE_UTC - 300.5);
}

// With TZ set to New York, the local 18:03:55 becomes CAPTURE_UTC + 14400. An mtime 300 s before
// that is clean, and one 301 s before warns.
TEST(TimestampScanner, LocalTimeFollowsTheTimeZone) {
    // 18:03:55 in New York (EDT, UTC-4) is 22:03:55 UTC.
    ScopedTimeZone tz("America/New_York");
    const char* dto = R"({"EXIF:DateTimeOriginal": "2021:07:14 18:03:55"})";
    EXPECT_TRUE(scan_one("/a.jpg", CAPTURE_UTC + 4 * 3600 - 300, dto).empty());
    EXPECT_EQ(scan_one("/a.jpg", CAPTURE_UTC + 4 * 3600 - 301, dto).size(), 1u);
}

// The late mtime isolates the info issue. The expected texts show that folder years are sorted and
// de-duplicated, that the first folder under the root counts, that the year comes from the text as
// written despite an offset, that 0999 prints as 999, and that an unreadable capture gives
// nothing.
TEST(TimestampScanner, YearFolderCases) {
    ScopedTimeZone tz("UTC");
    const double late = 4e9;  // mtime after every capture here
    const struct {
        const char* path;
        const char* capture;
        const char* expected;  // nullptr: no issue
    } cases[] = {
        {"/Photos/2019/2020/a.jpg", "2021:07:14 18:03:55",
         "Capture year 2021 does not match year folders ['2019', '2020']."},
        {"/Photos/2020/2019/a.jpg", "2021:07:14 18:03:55",
         "Capture year 2021 does not match year folders ['2019', '2020']."},
        {"/Photos/2019/2020/a.jpg", "2020:01:01 00:00:00", nullptr},
        {"/2020/Photos/trip/a.jpg", "2020:01:01 00:00:00", nullptr},  // the root counts too
        {"/2019/x/2019/a.jpg", "2018:01:01 00:00:00", "Capture year 2018 does not match year folders ['2019']."},
        {"/Photos/2100/1899/19xx/2019-06/a.jpg", "2021:07:14 18:03:55", nullptr},
        {"/Photos/no-years/a.jpg", "2021:07:14 18:03:55", nullptr},
        {"/Photos/2020/a.jpg", "2020:12:31 23:30:00-05:00", nullptr},  // year as written
        {"/Photos/2020/a.jpg", "0999:01:01 00:00:00", "Capture year 999 does not match year folders ['2020']."},
        {"/Photos/2020/a.jpg", "garbage", nullptr},
    };
    for (const auto& c : cases) {
        // The capture strings hold no quotes or backslashes, so plain concatenation makes valid
        // JSON.
        const std::string row = std::string(R"({"EXIF:DateTimeOriginal": ")") + c.capture + "\"}";
        const auto issues = scan_one(c.path, late, row.c_str());
        if (!c.expected) {
            EXPECT_TRUE(issues.empty()) << c.path << " " << c.capture;
            continue;
        }
        ASSERT_EQ(issues.size(), 1u) << c.path;
        EXPECT_EQ(issues[0].severity, "info");
        EXPECT_EQ(issues[0].description, c.expected);
        // The year-folder issue carries no extra data, unlike the mtime warning.
        EXPECT_TRUE(issues[0].extra_data.empty());
    }
}

// mtime 0 comes before the 2021 capture and the folder says 2019, so both issues fire; the warning
// must come first.
TEST(TimestampScanner, BothIssuesWarningFirst) {
    ScopedTimeZone tz("UTC");
    const auto issues = scan_one("/2019/a.jpg", 0, R"({"EXIF:DateTimeOriginal": "2021:07:14 18:03:55"})");
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0].severity, "warning");
    EXPECT_EQ(issues[1].severity, "info");
}

// The cancel callback answers true at once, so not even the first record is scanned, although it
// would yield two issues.
TEST(TimestampScanner, CancellationBeforeFirstRecord) {
    const std::vector<FileRecord> files{FileRecord{"/2019/a.jpg", 1, 0, "JPG"}};
    MetadataMap rows{{"/2019/a.jpg", MetadataRow::parse(R"({"EXIF:DateTimeOriginal": "2021:07:14 18:03:55"})")}};
    EXPECT_TRUE(TimestampScanner().scan(files, rows, {}, [] { return true; }).empty());
}

}  // namespace
}  // namespace tessaline
