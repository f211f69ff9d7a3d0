#pragma once

#include <vector>

#include "models/issue.h"
#include "models/scanner.h"

namespace tessaline {

class ScanDatabase;

// Placeholder until the fingerprint stages land: reports nothing.
class SimilarityScanner {
public:
    explicit SimilarityScanner(ScanDatabase* database, int threshold = 6) : database_(database), threshold_(threshold) {}

    std::vector<Issue> scan(const FileList& files, const ProgressCallback& progress_callback = {},
                            const CancelCheck& should_cancel = {});

private:
    ScanDatabase* database_;
    int threshold_;
};

}  // namespace tessaline
