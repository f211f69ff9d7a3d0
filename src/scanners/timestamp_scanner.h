#pragma once

#include <string_view>
#include <vector>

#include "models/issue.h"
#include "models/metadata_row.h"
#include "models/scanner.h"

namespace tessaline {

// Whether a path component names a year folder: exactly four characters,
// "19" or "20" and two decimal digits (1900..2099).
bool is_year_folder(std::string_view component);

// Compares each file's capture time (from its metadata row) with its
// modification time, which should not lie before the capture by more than
// the tolerance, and with the year-named folders of its path, which should
// include the capture year. Never calls ExifTool. The scanner contract of
// models/scanner.h, with the path -> row map second.
class TimestampScanner {
public:
    static constexpr double DEFAULT_TOLERANCE_SECONDS = 300;

    explicit TimestampScanner(double tolerance_seconds = DEFAULT_TOLERANCE_SECONDS)
        : tolerance_seconds_(tolerance_seconds) {}

    std::vector<Issue> scan(const FileList& files, const MetadataMap& metadata_map,
                            const ProgressCallback& progress_callback = {},
                            const CancelCheck& should_cancel = {}) const;

private:
    double tolerance_seconds_;
};

}  // namespace tessaline
