/*
 * Builds the preview settings for run_decode_check: the extension filter, decode_preview_file as
 * the check, and a warning-level preview_decode_failure issue with its description prefix and
 * progress interval.
 */
#include "scanners/preview_scanner.h"

#include <string>
#include <string_view>

#include "imaging/image_check.h"
#include "scanners/decode_check_loop.h"

namespace tessaline {

std::vector<Issue> PreviewScanner::scan(const FileList& files, const ProgressCallback& progress_callback,
                                        const CancelCheck& should_cancel) const {
    static constexpr DecodeCheck CHECK{&PreviewScanner::accepts, &decode_preview_file,
                                       issue_type::PREVIEW_DECODE_FAILURE, severity::WARNING,
                                       "Preview decode failed: ", PROGRESS_EVERY};
    return run_decode_check(CHECK, files, progress_callback, should_cancel);
}

// The match is exact and case-sensitive against PREVIEW_EXTENSIONS, so only the listed spellings
// are opened.
bool PreviewScanner::accepts(std::string_view extension) {
    for (const std::string_view e : PREVIEW_EXTENSIONS)
        if (e == extension) return true;
    return false;
}

}  // namespace tessaline
