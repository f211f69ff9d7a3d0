#pragma once

#include <functional>
#include <string>
#include <vector>

#include "models/issue.h"
#include "models/metadata_row.h"
#include "models/scanner.h"

namespace tessaline {

// What the pipeline lends the Metadata stage for one run. Everything is used
// on the scan thread only.
struct MetadataStageContext {
    const FileList& files;                                  // the Metadata subset, discovery order
    std::string stage_prefix;                               // "Stage 6/8: "
    std::function<void(const std::string&)> emit_text;      // emits a whole stage text
    std::function<void(long long, long long)> stage_progress;  // progress within the stage
    CancelCheck cancel_check;
    std::vector<Issue>& issues;                             // the scan's issue list (appended to)
    MetadataMap& metadata_map;                              // replaced by what was read
};

// Reads the metadata of the subset through ExifTool in batches of 50,
// validates each batch as it arrives and leaves the metadata map for the
// Timestamp stage. With no files it only says so and never looks for
// ExifTool. Failures of the tool and of validation propagate and end the
// scan; a cancellation returns early with the issues found so far.
void run_metadata_stage(MetadataStageContext& ctx);

// An estimate of seconds left as the stage texts show it: "--:--" below 0,
// "MM:SS" below an hour, "{h}h {m}m" from an hour on.
std::string _format_eta(long long seconds);

// A reading rate with one decimal and comma thousands separators ("1,234.6").
std::string _format_rate(double rate);

}  // namespace tessaline
