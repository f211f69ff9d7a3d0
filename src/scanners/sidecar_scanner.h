#pragma once

#include <string_view>
#include <vector>

#include "models/issue.h"
#include "models/scanner.h"

namespace tessaline {

inline constexpr std::string_view RAW_EXTENSIONS[] = {"ARW", "CR2", "CR3", "DNG",
                                                      "NEF", "ORF", "RAF", "RW2"};

// Finds RAW files without an XMP sidecar beside them and sidecars without a
// RAW file. A RAW file and a sidecar pair when they share a folder and a stem,
// both compared after Unicode lower-casing. Works on the records alone (opens
// no file); keeps nothing between calls. Runs on the caller's thread.
class SidecarScanner {
public:
    // All missing-sidecar issues, then all orphan-sidecar issues. Progress is
    // reported while indexing only, every 200 records.
    std::vector<Issue> scan(const FileList& files, const ProgressCallback& progress_callback = {},
                            const CancelCheck& should_cancel = {}) const;
};

}  // namespace tessaline
