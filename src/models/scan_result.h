#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/issue.h"

namespace tessaline {

// Stage name -> issue count, kept in the order entries were first inserted.
// Updating an existing entry keeps its place.
class ScannerSummary {
public:
    using Entry = std::pair<std::string, std::int64_t>;

    void set(std::string_view name, std::int64_t count);
    bool contains(std::string_view name) const;
    // The count of `name`, or 0 when there is no entry.
    std::int64_t get(std::string_view name) const;

    const std::vector<Entry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    friend bool operator==(const ScannerSummary&, const ScannerSummary&) = default;

private:
    std::vector<Entry> entries_;
};

// The outcome of one scan, handed whole to the user interface.
struct ScanResult {
    std::vector<Issue> issues;
    bool cancelled = false;
    ScannerSummary scanner_summary;
};

// The user's choices for one scan. The record does not check its values.
struct ScanOptions {
    bool recursive = true;
    bool run_integrity = true;
    bool run_sidecar = true;
    bool run_duplicate = true;
    bool run_metadata = true;
    bool run_timestamp = true;
    bool run_preview = true;
    bool run_similarity = false;
    int similarity_threshold = 6;
};

}  // namespace tessaline
