#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models/issue.h"

namespace tessaline {

// The platform's native line end, used by the JSON report.
#ifdef _WIN32
inline constexpr std::string_view NATIVE_NEWLINE_VALUE = "\r\n";
#else
inline constexpr std::string_view NATIVE_NEWLINE_VALUE = "\n";
#endif

// The report formats of the results window's export and of tessaline-scan.
// Each issue becomes (file, issue_type, description), in list order, with the
// stored description (never a shortened display text).

// CSV: UTF-8 without BOM; header "file,issue_type,description"; a field is
// quoted only when it holds a comma, a quote, CR or LF, with inner quotes
// doubled; every row, the last included, ends with CR LF. Paths are written
// as their bytes, whatever they are.
std::string csv_report(const std::vector<Issue>& issues);

// JSON: an array of {"file", "issue_type", "description"} objects, indented by
// two spaces per level, lines ended by `newline`, nothing after the closing
// bracket; "[]" for no issues. Pure ASCII: characters above 126 and 127
// become \uXXXX (surrogate pairs above the BMP), control characters their
// short escapes or \u00XX. A byte that is not valid UTF-8 becomes the lone
// surrogate \udcXX (XX its value), so no name is ever lost or merged.
std::string json_report(const std::vector<Issue>& issues, std::string_view newline = NATIVE_NEWLINE_VALUE);

// Appends `text` as a JSON string literal (quotes included) under the
// escaping rules above.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tessaline
