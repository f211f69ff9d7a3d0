/*
 * Holds the summary as a vector of name and count pairs searched linearly. Lookups cost one pass,
 * and first-insertion order survives updates.
 */
#include "models/scan_result.h"

#include <algorithm>

namespace tessaline {

void ScannerSummary::set(std::string_view name, std::int64_t count) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.first == name; });
    if (it != entries_.end()) {
        it->second = count;
    } else {
        entries_.emplace_back(std::string(name), count);
    }
}

bool ScannerSummary::contains(std::string_view name) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return e.first == name; });
}

std::int64_t ScannerSummary::get(std::string_view name) const {
    for (const auto& e : entries_) {
        if (e.first == name) return e.second;
    }
    // A missing name reads as 0, like a stage that found nothing; contains() tells the two apart.
    return 0;
}

}  // namespace tessaline
