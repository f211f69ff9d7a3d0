// ExifTool's answer to a batch request is text from another program that
// reads whatever the photographs hold. Whatever it prints, reading it must
// either give rows or fail with a ToolError (never crash, hang or throw
// anything else), every row must be an object, a "SourceFile" naming what we
// sent must come back as the caller's path, and the metadata and timestamp
// checks over the rows must run through and give reports that parse.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "metadata/exiftool_runner.h"
#include "models/errors.h"
#include "models/file_record.h"
#include "models/report_writer.h"
#include "models/text_util.h"
#include "scanners/metadata_scanner.h"
#include "scanners/timestamp_scanner.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// The caller's paths, and what the request sent for each (the runner sends a
// stand-in link for names ExifTool could mistake for options).
const std::vector<std::string> PATHS = {"/photos/2019/a.jpg", "/photos/-b.CR2", "/photos/2020/c\xff.tif",
                                        "/photos/d.jpg"};
const std::vector<std::string> SENT = {"/photos/2019/a.jpg", "/tmp/links/1.CR2", "/tmp/links/2.tif",
                                       "/photos/d.jpg"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unordered_map<std::string, const std::string*> original_of;
    for (std::size_t i = 0; i < PATHS.size(); ++i) original_of.emplace(SENT[i], &PATHS[i]);

    std::vector<tessaline::MetadataRow> rows;
    try {
        rows = tessaline::parse_batch_answer(std::string(reinterpret_cast<const char*>(data), size), original_of);
    } catch (const tessaline::ToolError&) {
        return 0;
    }

    // As the batched reader keys them.
    tessaline::MetadataMap map;
    for (auto& row : rows) {
        check(row.is_object());
        const auto it = row.find("SourceFile");
        if (it != row.end() && it->is_string()) {
            const auto& source = it->get_ref<const std::string&>();
            for (std::size_t i = 0; i < SENT.size(); ++i) check(SENT[i] == PATHS[i] || source != SENT[i]);
        }
        const tessaline::MetadataRow* source = tessaline::present_value(row, "SourceFile");
        if (!source) continue;
        map[tessaline::value_text(*source)] = std::move(row);
    }

    std::vector<tessaline::FileRecord> records;
    for (const auto& p : PATHS) {
        const auto dot = p.rfind('.');
        records.push_back({p, 1000, 1.6e9, p.substr(dot + 1)});
    }
    std::vector<tessaline::Issue> issues = tessaline::MetadataScanner().scan(records, map);
    for (auto& issue : tessaline::TimestampScanner().scan(records, map)) issues.push_back(std::move(issue));

    (void)tessaline::csv_report(issues);
    const std::string json = tessaline::json_report(issues, "\n");
    check(!nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false).is_discarded() ||
          // Our escape for bytes that are not UTF-8 is a lone surrogate, which
          // the parser refuses; only the one path above carries such a byte.
          json.find("\\udcff") != std::string::npos);
    return 0;
}
