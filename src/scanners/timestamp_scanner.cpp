#include "scanners/timestamp_scanner.h"

namespace tessaline {

std::vector<Issue> TimestampScanner::scan(const FileList& /*files*/, const MetadataMap& /*metadata_map*/,
                            const ProgressCallback& /*progress_callback*/,
                            const CancelCheck& /*should_cancel*/) const {
    return {};
}

}  // namespace tessaline
