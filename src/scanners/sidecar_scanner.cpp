/*
 * Indexes RAW and XMP records in one pass by a lower-cased (folder, stem) key. It then reports
 * each RAW key that has no sidecar key, and each sidecar key that has no RAW key. Each
 * OrderedIndex keeps its keys in order of first appearance, so the issues follow input order, and
 * all paths sharing a key are reported together. Only the indexing pass reports progress, but
 * every pass checks for cancellation.
 */
#include "scanners/sidecar_scanner.h"

#include <string>
#include <unordered_map>

#include "discovery/file_discovery.h"
#include "models/text_util.h"

namespace tessaline {
namespace {

constexpr long long PROGRESS_EVERY = 200;

bool _is_raw(std::string_view ext) {
    for (auto raw : RAW_EXTENSIONS) {
        if (ext == raw) return true;
    }
    return false;
}

// (folder, stem), lower-cased, as one string. A NUL cannot occur in a path,
// so it separates the two halves unambiguously.
std::string _sidecar_key(std::string_view path) {
    const auto folder = path_folder(path);
    auto name = path_name(path);
    const auto dot = name.rfind('.');
    // Only the last extension is removed, and a leading dot stays part of the stem. So "IMG_1.CR2"
    // gives "IMG_1", "a.b.xmp" gives "a.b", and ".xmp" keeps its whole name.
    if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
    std::string key = unicode_lower(folder);
    key.push_back('\0');
    key += unicode_lower(name);
    return key;
}

// Key -> paths, keys kept in order of first appearance.
struct OrderedIndex {
    std::unordered_map<std::string, std::vector<const std::string*>> paths;
    // These pointers refer to the map's own key strings. unordered_map never moves its nodes on
    // rehash, so the pointers stay valid as long as the map lives.
    std::vector<const std::string*> keys;

    void add(std::string key, const std::string& path) {
        auto [it, inserted] = paths.try_emplace(std::move(key));
        if (inserted) keys.push_back(&it->first);
        // The stored pointer refers into the caller's FileList, which outlives both indexes
        // because they live only within scan().
        it->second.push_back(&path);
    }
};

}  // namespace

std::vector<Issue> SidecarScanner::scan(const FileList& files, const ProgressCallback& progress_callback,
                                        const CancelCheck& should_cancel) const {
    std::vector<Issue> issues;
    const auto total = static_cast<long long>(files.size());
    OrderedIndex raws;
    OrderedIndex sidecars;

    long long idx = 0;
    for (const FileRecord& record : files) {
        ++idx;
        if (should_cancel && should_cancel()) return issues;
        if (progress_callback && should_report(idx, total, PROGRESS_EVERY)) progress_callback(idx, total);
        if (_is_raw(record.extension)) {
            raws.add(_sidecar_key(record.path), record.path);
        } else if (record.extension == "XMP") {
            sidecars.add(_sidecar_key(record.path), record.path);
        }
    }

    for (const std::string* key : raws.keys) {
        if (should_cancel && should_cancel()) return issues;
        // One sidecar satisfies every RAW file with its key. For example, IMG_1.CR2 and IMG_1.DNG
        // with no IMG_1.xmp are both reported.
        if (sidecars.paths.count(*key) != 0) continue;
        for (const std::string* path : raws.paths.at(*key)) {
            issues.push_back(Issue{std::string(issue_type::MISSING_SIDECAR), std::string(severity::WARNING),
                                   *path, "RAW file exists but XMP sidecar is missing.", {}});
        }
    }

    for (const std::string* key : sidecars.keys) {
        if (should_cancel && should_cancel()) return issues;
        if (raws.paths.count(*key) != 0) continue;
        for (const std::string* path : sidecars.paths.at(*key)) {
            issues.push_back(Issue{std::string(issue_type::ORPHAN_SIDECAR), std::string(severity::WARNING),
                                   *path, "XMP sidecar exists without a matching RAW file.", {}});
        }
    }
    return issues;
}

}  // namespace tessaline
