#pragma once

#include <string_view>
#include <vector>

#include "models/issue.h"
#include "models/metadata_row.h"
#include "models/scanner.h"

namespace tessaline {

// One field an archived photograph should carry, and the row keys that can
// supply it, in order of preference.
struct MissingField {
    std::string_view name;
    std::vector<std::string_view> keys;
};

// The four checked fields, in reporting order.
extern const std::vector<MissingField> MISSING_FIELDS;

// Checks ExifTool's rows for a set of files: ExifTool's own per-file error,
// each of the four fields that is missing, and a capture time that cannot be
// read as a date and time. Reads rows only; never calls ExifTool. Stateless:
// one instance may scan any number of batches. The scanner contract of
// models/scanner.h, with the path -> row map second.
class MetadataScanner {
public:
    std::vector<Issue> scan(const FileList& files, const MetadataMap& metadata_map,
                            const ProgressCallback& progress_callback = {},
                            const CancelCheck& should_cancel = {}) const;
};

}  // namespace tessaline
