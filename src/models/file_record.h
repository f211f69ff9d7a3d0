#pragma once

#include <cstdint>
#include <string>

namespace tessaline {

// One supported file found under an archive root. Made only by discovery and
// never changed afterwards; `path` is the file's identity everywhere else
// (issues, cache rows, metadata map), compared byte for byte.
struct FileRecord {
    std::string path;       // in the file system's own bytes
    std::int64_t size = 0;  // bytes, when discovered
    double mtime = 0.0;     // seconds since the Unix epoch, with fraction
    std::string extension;  // upper case, no dot: "JPG", "CR2", "XMP"
};

}  // namespace tessaline
