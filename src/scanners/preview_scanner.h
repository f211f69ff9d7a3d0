#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models/issue.h"
#include "models/scanner.h"

namespace tessaline {

// Decodes each image, opened by its content, reduced to fit within 512 x 512
// (aspect ratio kept, never enlarged), as a viewer would for a preview, and
// throws the pixels away; a failure (the file cannot be read, is no image we
// recognise, or does not decode) is a preview_decode_failure warning. Records
// whose extension is outside PREVIEW_EXTENSIONS are counted in the progress
// reports but never opened. Any other failure propagates and ends the scan.
// Stateless; runs on the caller's thread, one file at a time.
class PreviewScanner {
public:
    static constexpr std::string_view PREVIEW_EXTENSIONS[] = {"DNG", "JPG", "PNG", "PSD", "JPEG", "TIFF"};
    // Progress is reported for the first record, every PROGRESS_EVERY-th and the last.
    static constexpr long long PROGRESS_EVERY = 200;

    std::vector<Issue> scan(const FileList& files, const ProgressCallback& progress_callback = {},
                            const CancelCheck& should_cancel = {}) const;

    static bool accepts(std::string_view extension);
};

}  // namespace tessaline
