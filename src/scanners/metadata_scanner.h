#pragma once

#include <vector>

#include "models/issue.h"
#include "models/metadata_row.h"
#include "models/scanner.h"

namespace tessaline {

// Placeholder until the metadata checks land: reports nothing.
class MetadataScanner {
public:
    std::vector<Issue> scan(const FileList& files, const MetadataMap& metadata_map,
                            const ProgressCallback& progress_callback = {},
                            const CancelCheck& should_cancel = {}) const;
};

}  // namespace tessaline
