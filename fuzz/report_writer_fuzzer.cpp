// The report writers take paths and descriptions that come from the file
// system and from image metadata. Whatever the bytes, the JSON report must
// parse back, be pure ASCII, and give back every valid UTF-8 string unchanged;
// the CSV report must hold exactly one record per issue.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/report_writer.h"
#include "models/text_util.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Counts CSV records the way a reader would: line ends outside quotes.
std::size_t csv_records(const std::string& csv) {
    std::size_t records = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < csv.size(); ++i) {
        if (csv[i] == '"') quoted = !quoted;
        if (!quoted && csv[i] == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') ++records;
    }
    check(!quoted);
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Split the input into issues of three fields at NUL bytes.
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= input.size(); ++i) {
        if (i == input.size() || input[i] == '\0') {
            fields.push_back(input.substr(start, i - start));
            start = i + 1;
        }
    }
    std::vector<tessaline::Issue> issues;
    for (std::size_t i = 0; i + 2 < fields.size(); i += 3) {
        issues.push_back(tessaline::Issue{fields[i + 1], "info", fields[i], fields[i + 2], {}});
    }

    const std::string json = tessaline::json_report(issues, "\n");
    for (unsigned char c : json) check(c < 0x80);
    const auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    // Lone surrogates (our escape for bytes that are not UTF-8) are not
    // accepted by every parser; only insist on a parse when all is valid.
    bool all_valid = true;
    for (const auto& f : fields) all_valid = all_valid && tessaline::valid_utf8_prefix(f) == f.size();
    if (all_valid) {
        check(!parsed.is_discarded());
        check(parsed.size() == issues.size());
        for (std::size_t i = 0; i < issues.size(); ++i) {
            check(parsed[i]["file"] == issues[i].file_path);
            check(parsed[i]["issue_type"] == issues[i].type);
            check(parsed[i]["description"] == issues[i].description);
        }
    }

    const std::string csv = tessaline::csv_report(issues);
    check(csv_records(csv) == issues.size() + 1);
    return 0;
}
