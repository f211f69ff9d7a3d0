/*
 * Walks the records in input order and checks each file's ExifTool row. A row with an error key
 * yields one warning and nothing else for that file. Otherwise each of MISSING_FIELDS that has no
 * present key yields an info issue. The capture time is then read from DateTimeOriginal, or else
 * from QuickTime:CreateDate, and parsed with no T separator allowed. A file with no row, or whose
 * row is not an object, is checked against an empty object, so all four fields are reported
 * missing.
 */
#include "scanners/metadata_scanner.h"

#include <string>

#include "metadata/capture_time.h"

namespace tessaline {
namespace {

constexpr long long PROGRESS_EVERY = 25;

// A function-local static, built once on first use, lets the checks below take a reference and
// need no null case.
const MetadataRow& _empty_row() {
    static const MetadataRow empty = MetadataRow::object();
    return empty;
}

Issue _issue(std::string_view severity, const std::string& path, std::string description, ExtraData extra = {}) {
    return Issue{std::string(issue_type::METADATA_INVALID), std::string(severity), path, std::move(description),
                 std::move(extra)};
}

}  // namespace

const std::vector<MissingField> MISSING_FIELDS = {
    {"capture_timestamp", {"EXIF:DateTimeOriginal", "QuickTime:CreateDate", "EXIF:CreateDate"}},
    {"camera_model", {"EXIF:Model", "XMP:Model"}},
    {"lens", {"EXIF:LensModel", "Composite:LensID", "XMP:Lens"}},
    {"copyright", {"EXIF:Copyright", "XMP:Rights"}},
};

std::vector<Issue> MetadataScanner::scan(const FileList& files, const MetadataMap& metadata_map,
                                         const ProgressCallback& progress_callback,
                                         const CancelCheck& should_cancel) const {
    std::vector<Issue> issues;
    const long long total = static_cast<long long>(files.size());
    long long idx = 0;
    for (const FileRecord& record : files) {
        ++idx;
        if (should_cancel && should_cancel()) return issues;
        if (progress_callback && should_report(idx, total, PROGRESS_EVERY)) progress_callback(idx, total);

        const auto found = metadata_map.find(record.path);
        const MetadataRow& row = found != metadata_map.end() && found->second.is_object() ? found->second : _empty_row();

        // The error keys count by their presence alone.
        const bool has_tool_error = row.contains("ExifTool:Error");
        if (has_tool_error || row.contains("Error")) {
            const MetadataRow* error = present_value(row, "ExifTool:Error");
            // ExifTool:Error is used when present_value accepts it. Otherwise the bare Error key's
            // text is used, and if that key is absent the text is empty. For example, an
            // ExifTool:Error that present_value rejects and no Error key gives a message ending in
            // an empty text.
            const std::string text =
                error ? value_text(*error) : (row.contains("Error") ? value_text(row.at("Error")) : std::string());
            issues.push_back(_issue(severity::WARNING, record.path, "ExifTool reported invalid metadata: " + text));
            // An errored row skips both the field check and the timestamp check.
            continue;
        }

        for (const MissingField& field : MISSING_FIELDS) {
            bool satisfied = false;
            for (std::string_view key : field.keys) {
                // present_value takes a C string, so each key is copied into a std::string to get
                // a terminator.
                if (present_value(row, std::string(key).c_str())) {
                    satisfied = true;
                    break;
                }
            }
            if (!satisfied) {
                issues.push_back(Issue{std::string(issue_type::METADATA_MISSING), std::string(severity::INFO),
                                       record.path, "Missing metadata field: " + std::string(field.name),
                                       ExtraData{{"field", std::string(field.name)}}});
            }
        }

        // EXIF:CreateDate supplies the field but is not format-checked.
        const MetadataRow* capture = present_value(row, "EXIF:DateTimeOriginal");
        if (!capture) capture = present_value(row, "QuickTime:CreateDate");
        if (capture) {
            const std::string text = value_text(*capture);
            // false forbids a T between the date and the time here, whereas the timestamp scanner
            // passes true.
            if (!parse_capture_time(text, /*allow_t_separator=*/false)) {
                issues.push_back(
                    _issue(severity::WARNING, record.path, "Invalid capture timestamp format: " + text));
            }
        }
    }
    return issues;
}

}  // namespace tessaline
