/*
 * Reads typed values back from an issue's extra data, compares issues field by field, and maps a
 * type to its label by a linear search of the category table.
 */
#include "models/issue.h"

namespace tessaline {

std::string Issue::extra_text(std::string_view key) const {
    auto it = extra_data.find(std::string(key));
    if (it == extra_data.end()) return {};
    // A key holding another alternative, such as a number, also yields empty text.
    if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
    return {};
}

std::optional<std::int64_t> Issue::extra_int(std::string_view key) const {
    auto it = extra_data.find(std::string(key));
    if (it == extra_data.end()) return std::nullopt;
    if (const auto* n = std::get_if<std::int64_t>(&it->second)) return *n;
    return std::nullopt;
}

bool operator==(const Issue& a, const Issue& b) {
    return a.type == b.type && a.severity == b.severity && a.file_path == b.file_path &&
           a.description == b.description && a.extra_data == b.extra_data;
}

std::string_view category_of(std::string_view type) {
    for (const auto& entry : CATEGORY_MAP) {
        // The first matching entry wins, so the table's order decides duplicates.
        if (entry.type == type) return entry.label;
    }
    return OTHER_CATEGORY;
}

}  // namespace tessaline
