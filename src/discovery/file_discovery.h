#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models/file_record.h"

namespace tessaline {

// The fourteen extensions discovery keeps (upper case, no dot). TIF is not
// among them.
inline constexpr std::string_view SUPPORTED_EXTENSIONS[] = {
    "ARW", "CR2", "CR3", "DNG", "JPG", "JPEG", "NEF",
    "ORF", "PNG", "PSD", "RAF", "RW2", "TIFF", "XMP",
};

// Walks archive roots into file records. Reads directory listings and file
// status only; opens no file and never follows a symbolic link below a root.
// Never fails: a missing root, an unlistable folder or an unreadable status is
// skipped silently. Stateless apart from its setting; any thread may call.
class FileDiscovery {
public:
    explicit FileDiscovery(bool recursive = true) : recursive_(recursive) {}

    // Records of all roots, root after root, nothing de-duplicated. Within a
    // root: a folder's files in listing order, then its subfolders depth
    // first, the one listed last first.
    std::vector<FileRecord> discover(const std::vector<std::string>& roots) const;

    bool recursive() const { return recursive_; }

private:
    void walk_root(const std::string& root, std::vector<FileRecord>& out) const;

    bool recursive_;
};

// The supported extension of a file name (upper case, no dot), or empty when
// the name has none or it is not supported. The extension starts at the last
// dot, which must be neither the first nor the last character.
std::string supported_extension(std::string_view name);

// The normal form of a path: separators unified, repeated separators and "."
// components removed, a trailing separator dropped unless the path is the
// file system root; ".." components stay. An empty result becomes ".".
std::string normalize_path(std::string_view path);

// `folder` and `name` joined by one separator (none added after a folder that
// already ends with one).
std::string join_path(std::string_view folder, std::string_view name);

// The folder part of a path (everything before its last separator; empty when
// it has none) and its last component.
std::string_view path_folder(std::string_view path);
std::string_view path_name(std::string_view path);

}  // namespace tessaline
