#include "scanners/metadata_scanner.h"

namespace tessaline {

std::vector<Issue> MetadataScanner::scan(const FileList& /*files*/, const MetadataMap& /*metadata_map*/,
                            const ProgressCallback& /*progress_callback*/,
                            const CancelCheck& /*should_cancel*/) const {
    return {};
}

}  // namespace tessaline
