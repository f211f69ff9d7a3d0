#pragma once

#include <vector>

#include "models/issue.h"
#include "models/scanner.h"

namespace tessaline {

// Opens each image by its content and verifies its structure; a failure is a corrupted_file issue.
// Stateless; runs on the caller's thread.
class IntegrityScanner {
public:
    std::vector<Issue> scan(const FileList& files, const ProgressCallback& progress_callback = {},
                            const CancelCheck& should_cancel = {}) const;
};

}  // namespace tessaline
