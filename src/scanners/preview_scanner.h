#pragma once

#include <vector>

#include "models/issue.h"
#include "models/scanner.h"

namespace tessaline {

// Decodes each image reduced to fit 512 x 512; a failure is a preview_decode_failure issue.
// Stateless; runs on the caller's thread.
class PreviewScanner {
public:
    std::vector<Issue> scan(const FileList& files, const ProgressCallback& progress_callback = {},
                            const CancelCheck& should_cancel = {}) const;
};

}  // namespace tessaline
