#include "scanners/duplicate_scanner.h"

namespace tessaline {

std::vector<Issue> DuplicateScanner::scan(const FileList& /*files*/, const ProgressCallback& /*progress_callback*/,
                            const CancelCheck& /*should_cancel*/) {
    (void)database_;
    (void)threshold_;
    return {};
}

}  // namespace tessaline
