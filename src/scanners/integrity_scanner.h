#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models/issue.h"
#include "models/scanner.h"

namespace tessaline {

// Opens each image by its content and verifies its structure without decoding
// its pixels; a failure (the file cannot be read, is no image we recognise, or
// its structure is damaged) is a critical corrupted_file issue. Records whose
// extension is outside CHECK_EXTENSIONS are counted in the progress reports
// but never opened. Any other failure propagates and ends the scan.
// Stateless; runs on the caller's thread, one file at a time.
class IntegrityScanner {
public:
    static constexpr std::string_view CHECK_EXTENSIONS[] = {"DNG", "JPG", "PNG", "PSD", "JPEG", "TIFF"};
    // Progress is reported for the first record, every PROGRESS_EVERY-th and the last.
    static constexpr long long PROGRESS_EVERY = 200;

    std::vector<Issue> scan(const FileList& files, const ProgressCallback& progress_callback = {},
                            const CancelCheck& should_cancel = {}) const;

    static bool accepts(std::string_view extension);
};

}  // namespace tessaline
