#pragma once

#include <vector>

#include "models/issue.h"
#include "models/scan_result.h"

namespace tessaline {

// Drops repeated reports of one pair of files: a duplicate_file or
// similar_image issue whose (type, both paths) was seen before, the paths
// compared after normalising separators and lower-casing, in either order.
std::vector<Issue> _deduplicate_pair_issues(const std::vector<Issue>& issues);

// Folds each file's metadata_missing and metadata_invalid issues into one
// metadata_problem_summary, appended after all other issues in the order the
// files first occurred.
std::vector<Issue> _collapse_metadata_issues(const std::vector<Issue>& issues);

// Recounts the Duplicate, Similarity and Metadata entries (where present) of
// `summary` from a consolidated issue list; other entries keep their counts.
void _recount_summary(const std::vector<Issue>& issues, ScannerSummary& summary);

}  // namespace tessaline
