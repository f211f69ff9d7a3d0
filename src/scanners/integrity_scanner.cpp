#include "scanners/integrity_scanner.h"

namespace tessaline {

// Placeholder until the image layer lands: reports nothing.
std::vector<Issue> IntegrityScanner::scan(const FileList& /*files*/, const ProgressCallback& /*progress_callback*/,
                            const CancelCheck& /*should_cancel*/) const {
    return {};
}

}  // namespace tessaline
