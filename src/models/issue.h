#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaline {

// A value of Issue::extra_data: text, whole number, real number or list of texts.
using ExtraValue = std::variant<std::string, std::int64_t, double, std::vector<std::string>>;
using ExtraData = std::map<std::string, ExtraValue>;

// One finding. Never changed after it is made; consolidation replaces issues
// with new ones.
struct Issue {
    std::string type;         // catalogue type, e.g. "duplicate_file"
    std::string severity;     // "critical", "warning" or "info"
    std::string file_path;    // empty for an issue about the scan as a whole
    std::string description;  // one human-readable sentence
    ExtraData extra_data;

    // The text stored under `key`, or empty when absent or not a text.
    std::string extra_text(std::string_view key) const;
    // The whole number stored under `key`, if any.
    std::optional<std::int64_t> extra_int(std::string_view key) const;
};

bool operator==(const Issue& a, const Issue& b);

// The issue types of the catalogue.
namespace issue_type {
inline constexpr std::string_view CORRUPTED_FILE = "corrupted_file";
inline constexpr std::string_view MISSING_SIDECAR = "missing_sidecar";
inline constexpr std::string_view ORPHAN_SIDECAR = "orphan_sidecar";
inline constexpr std::string_view DUPLICATE_FILE = "duplicate_file";
inline constexpr std::string_view SIMILAR_IMAGE = "similar_image";
inline constexpr std::string_view SIMILARITY_SKIPPED = "similarity_skipped";
inline constexpr std::string_view METADATA_MISSING = "metadata_missing";
inline constexpr std::string_view METADATA_INVALID = "metadata_invalid";
inline constexpr std::string_view METADATA_PROBLEM_SUMMARY = "metadata_problem_summary";
inline constexpr std::string_view TIMESTAMP_ANOMALY = "timestamp_anomaly";
inline constexpr std::string_view TIMESTAMP_SKIPPED_DEPENDENCY = "timestamp_skipped_dependency";
inline constexpr std::string_view PREVIEW_DECODE_FAILURE = "preview_decode_failure";
}  // namespace issue_type

namespace severity {
inline constexpr std::string_view CRITICAL = "critical";
inline constexpr std::string_view WARNING = "warning";
inline constexpr std::string_view INFO = "info";
}  // namespace severity

struct CategoryEntry {
    std::string_view type;
    std::string_view label;
};

// Issue type -> category label. A type not listed belongs to OTHER_CATEGORY.
inline constexpr CategoryEntry CATEGORY_MAP[] = {
    {issue_type::CORRUPTED_FILE, "Corrupted Files"},
    {issue_type::MISSING_SIDECAR, "Missing Sidecars"},
    {issue_type::ORPHAN_SIDECAR, "Missing Sidecars"},
    {issue_type::DUPLICATE_FILE, "Duplicate Files"},
    {issue_type::SIMILAR_IMAGE, "Similar Images"},
    {issue_type::SIMILARITY_SKIPPED, "Similar Images"},
    {issue_type::METADATA_MISSING, "Metadata Problems"},
    {issue_type::METADATA_INVALID, "Metadata Problems"},
    {issue_type::METADATA_PROBLEM_SUMMARY, "Metadata Problems"},
    {issue_type::TIMESTAMP_ANOMALY, "Timestamp Issues"},
    {issue_type::TIMESTAMP_SKIPPED_DEPENDENCY, "Timestamp Issues"},
    {issue_type::PREVIEW_DECODE_FAILURE, "Preview Failures"},
};

inline constexpr std::string_view OTHER_CATEGORY = "Other Issues";

// The order of the results window's category tabs.
inline constexpr std::string_view ORDERED_CATEGORIES[] = {
    "Corrupted Files",   "Missing Sidecars", "Duplicate Files",  "Similar Images",
    "Metadata Problems", "Timestamp Issues", "Preview Failures", "Other Issues",
};

// The category label of an issue type ("Other Issues" for an unknown type).
std::string_view category_of(std::string_view type);

}  // namespace tessaline
