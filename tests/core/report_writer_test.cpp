/*
 * Checks both report formats byte for byte. csv_report quotes a field only when it needs quoting
 * and ends every row with CRLF. json_report writes a fixed array with two-space indents and a line
 * end chosen by the caller. append_json_string is tested on its own for escaping, including how
 * bytes that aren't valid UTF-8 are kept. A last test parses the JSON back with nlohmann::json to
 * confirm that the strings survive.
 */
#include "models/report_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tessaline {
namespace {

Issue issue(std::string path, std::string type, std::string description) {
    // Severity is "warning" and there are no extra fields; the expected reports below show only
    // path, type and description.
    return Issue{std::move(type), "warning", std::move(path), std::move(description), {}};
}

TEST(ReportWriter, CsvQuotingAndLineEnds) {
    const std::vector<Issue> issues = {
        issue("/p/a.jpg", "corrupted_file", "plain text"),
        issue("", "similarity_skipped", "has, comma"),
        issue("/p/q\"uote.jpg", "duplicate_file", "say \"hi\""),
        issue("/p/x.jpg", "t", "line\nbreak and\rcr"),
        issue("/p/\xC3\xA9t\xC3\xA9.jpg", "t", " spaced "),
        issue("/p/bad\xff.jpg", "t", ""),
    };
    // A field holding a comma, quote, LF or CR is wrapped in quotes, with inner quotes doubled.
    // Leading or trailing spaces and non-UTF-8 bytes are written unchanged, and an empty path
    // becomes an empty field.
    EXPECT_EQ(csv_report(issues),
              "file,issue_type,description\r\n"
              "/p/a.jpg,corrupted_file,plain text\r\n"
              ",similarity_skipped,\"has, comma\"\r\n"
              "\"/p/q\"\"uote.jpg\",duplicate_file,\"say \"\"hi\"\"\"\r\n"
              "/p/x.jpg,t,\"line\nbreak and\rcr\"\r\n"
              "/p/\xC3\xA9t\xC3\xA9.jpg,t, spaced \r\n"
              "/p/bad\xff.jpg,t,\r\n");
    // An empty list still yields the header row.
    EXPECT_EQ(csv_report({}), "file,issue_type,description\r\n");
}

TEST(ReportWriter, JsonLayoutByteExact) {
    // An empty list gives the bare brackets with no line end.
    EXPECT_EQ(json_report({}, "\n"), "[]");
    const std::vector<Issue> issues = {issue("/p/a.jpg", "corrupted_file", "x"), issue("", "t", "y")};
    EXPECT_EQ(json_report(issues, "\n"),
              "[\n"
              "  {\n"
              "    \"file\": \"/p/a.jpg\",\n"
              "    \"issue_type\": \"corrupted_file\",\n"
              "    \"description\": \"x\"\n"
              "  },\n"
              "  {\n"
              "    \"file\": \"\",\n"
              "    \"issue_type\": \"t\",\n"
              "    \"description\": \"y\"\n"
              "  }\n"
              "]");
    // The line-end argument replaces every line break in the layout, here with CRLF, and no line
    // end follows the closing bracket.
    EXPECT_EQ(json_report({issue("a", "b", "c")}, "\r\n"),
              "[\r\n  {\r\n    \"file\": \"a\",\r\n    \"issue_type\": \"b\",\r\n    \"description\": \"c\"\r\n  }\r\n]");
}

TEST(ReportWriter, JsonEscapes) {
    static const struct { const char* in; const char* out; } cases[] = {
        {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
        {"\xC3\xA9", "\"\\u00e9\""},                            // é
        {"\xE2\x82\xAC", "\"\\u20ac\""},                        // €
        {"\xF0\x9F\x93\xB7", "\"\\ud83d\\udcf7\""},             // camera emoji, surrogate pair
        {"a\xff" "b", "\"a\\udcffb\""},                         // invalid byte kept as lone surrogate
        {"\xC3", "\"\\udcc3\""},                                // truncated sequence
        {"\xED\xA0\x80", "\"\\udced\\udca0\\udc80\""},          // encoded surrogate is invalid UTF-8
    };
    for (const auto& c : cases) {
        std::string out;
        append_json_string(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(ReportWriter, JsonParsesBackToTheSameStrings) {
    const std::vector<Issue> issues = {issue("/p/\xC3\xA9t\xC3\xA9 \xF0\x9F\x93\xB7.jpg", "t", "d \"q\" \\ \n")};
    // Parsing the output back checks that the escapes, including the surrogate pair, decode to the
    // original UTF-8 bytes.
    const auto parsed = nlohmann::json::parse(json_report(issues, "\n"));
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0]["file"], issues[0].file_path);
    EXPECT_EQ(parsed[0]["description"], issues[0].description);
}

}  // namespace
}  // namespace tessaline
