/*
 * Tidies a scan's issue list. _deduplicate_pair_issues keeps the first report of each pair of
 * files and passes every other issue through in order. _collapse_metadata_issues replaces each
 * file's metadata_missing and metadata_invalid issues with one summary. _recount_summary counts
 * whatever list it is given, so its counts match the consolidated issues only when it runs on the
 * output of the other two.
 */
#include "app/issue_consolidation.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>

#include "discovery/file_discovery.h"
#include "models/text_util.h"

namespace tessaline {
namespace {

// The description form of a missing-field issue; its tail gives the field name when the issue has
// no "field" extra.
constexpr const char* MISSING_PREFIX = "Missing metadata field: ";

// Strips only ASCII whitespace (space, tab, newline, CR, form feed, vertical tab) from both ends;
// an all-blank text gives an empty string.
std::string _trim(std::string_view text) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

// The form in which one side of a pair is compared: normalize_path, then unicode_lower.
std::string _pair_side(std::string_view path) { return unicode_lower(normalize_path(path)); }

struct MetadataGroup {
    std::string file_path;
    std::vector<std::string> missing;
    std::vector<std::string> invalid;
};

}  // namespace

std::vector<Issue> _deduplicate_pair_issues(const std::vector<Issue>& issues) {
    std::vector<Issue> kept;
    kept.reserve(issues.size());
    std::set<std::tuple<std::string, std::string, std::string>> seen;
    for (const auto& issue : issues) {
        std::string other;
        if (issue.type == issue_type::DUPLICATE_FILE) {
            other = issue.extra_text("duplicate_of");
        } else if (issue.type == issue_type::SIMILAR_IMAGE) {
            other = issue.extra_text("similar_to");
        }
        // Issues of other types, and pair issues lacking either path, are always kept, even when
        // repeated.
        if (other.empty() || issue.file_path.empty()) {
            kept.push_back(issue);
            continue;
        }
        std::string a = _pair_side(issue.file_path);
        std::string b = _pair_side(other);
        // Byte order of UTF-8 is code point order, so this compares by code point.
        if (b < a) std::swap(a, b);
        // The type is part of the key, so a duplicate_file and a similar_image report of one pair
        // both survive. For one type, a.jpg with b.jpg and later b.jpg with a.jpg both give the
        // key ("a.jpg", "b.jpg"), and only the first is kept.
        if (seen.emplace(issue.type, std::move(a), std::move(b)).second) kept.push_back(issue);
    }
    return kept;
}

std::vector<Issue> _collapse_metadata_issues(const std::vector<Issue>& issues) {
    std::vector<Issue> out;
    std::vector<MetadataGroup> groups;
    std::unordered_map<std::string, std::size_t> group_of;
    for (const auto& issue : issues) {
        const bool missing = issue.type == issue_type::METADATA_MISSING;
        const bool invalid = issue.type == issue_type::METADATA_INVALID;
        if (!missing && !invalid) {
            out.push_back(issue);
            continue;
        }
        // groups keeps the order in which files first appear, and group_of finds a file's slot by
        // index, because push_back may move the groups.
        auto [it, inserted] = group_of.try_emplace(issue.file_path, groups.size());
        if (inserted) groups.push_back(MetadataGroup{issue.file_path, {}, {}});
        MetadataGroup& group = groups[it->second];
        if (missing) {
            std::string field = _trim(issue.extra_text("field"));
            if (field.empty() && issue.description.rfind(MISSING_PREFIX, 0) == 0) {
                field = _trim(std::string_view(issue.description).substr(std::string_view(MISSING_PREFIX).size()));
            }
            if (!field.empty()) group.missing.push_back(std::move(field));
        } else {
            group.invalid.push_back(issue.description);
        }
    }

    for (auto& group : groups) {
        // Sorting and then unique leaves each field name once, in byte order: missing "Model",
        // "Make", "Model" becomes "Make, Model".
        std::sort(group.missing.begin(), group.missing.end());
        group.missing.erase(std::unique(group.missing.begin(), group.missing.end()), group.missing.end());
        const auto n = static_cast<std::int64_t>(group.invalid.size());

        std::vector<std::string> parts;
        if (!group.missing.empty()) {
            std::string joined;
            for (std::size_t i = 0; i < group.missing.size(); ++i) {
                if (i > 0) joined += ", ";
                joined += group.missing[i];
            }
            parts.push_back("Missing: " + joined);
        }
        if (n >= 1) parts.push_back("Invalid metadata items: " + std::to_string(n));
        std::string description;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i > 0) description += "; ";
            description += parts[i];
        }
        // Reached only by a group whose missing issues named no field and which has no invalid
        // issues; such a summary is info, since n is 0.
        if (description.empty()) description = "Metadata issue";

        // At most three invalid descriptions are kept, the first ones in input order with repeats
        // included; invalid_count still counts all of them.
        const std::ptrdiff_t shown = std::min<std::ptrdiff_t>(3, std::ssize(group.invalid));
        std::vector<std::string> examples(group.invalid.begin(), group.invalid.begin() + shown);
        Issue summary;
        summary.type = std::string(issue_type::METADATA_PROBLEM_SUMMARY);
        // Any invalid item makes the summary a warning. With two invalid items and missing Make
        // and Model, the description reads "Missing: Make, Model; Invalid metadata items: 2".
        summary.severity = std::string(n >= 1 ? severity::WARNING : severity::INFO);
        summary.file_path = group.file_path;
        summary.description = std::move(description);
        summary.extra_data["missing_fields"] = std::move(group.missing);
        summary.extra_data["invalid_count"] = n;
        summary.extra_data["invalid_examples"] = std::move(examples);
        out.push_back(std::move(summary));
    }
    return out;
}

void _recount_summary(const std::vector<Issue>& issues, ScannerSummary& summary) {
    std::int64_t duplicates = 0;
    std::int64_t similar = 0;
    std::int64_t metadata = 0;
    for (const auto& issue : issues) {
        if (issue.type == issue_type::DUPLICATE_FILE) {
            ++duplicates;
        } else if (issue.type == issue_type::SIMILAR_IMAGE || issue.type == issue_type::SIMILARITY_SKIPPED) {
            ++similar;
        } else if (issue.type == issue_type::METADATA_INVALID || issue.type == issue_type::METADATA_MISSING ||
                   issue.type == issue_type::METADATA_PROBLEM_SUMMARY) {
            ++metadata;
        }
    }
    // Only entries the summary already holds are overwritten, so no entry is added for a scanner
    // it does not list.
    if (summary.contains("Duplicate Scanner")) summary.set("Duplicate Scanner", duplicates);
    if (summary.contains("Similarity Scanner")) summary.set("Similarity Scanner", similar);
    if (summary.contains("Metadata Scanner")) summary.set("Metadata Scanner", metadata);
}

}  // namespace tessaline
