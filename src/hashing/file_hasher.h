#pragma once

#include <cstddef>
#include <string>

namespace tessaline {

inline constexpr std::size_t DEFAULT_CHUNK_SIZE = 1048576;  // 1 MiB

// The SHA-256 digest of the file at `path` (UTF-8 text) as 64 lower-case
// hexadecimal digits. The file is read in chunks of at most `chunk_size`
// bytes, so memory use is one chunk whatever the file's size.
//
// Fails with IoError when the file is missing, may not be read, is a folder,
// or a read fails; the file is closed in every case. Holds no shared state:
// any number of threads may call it at once.
std::string sha256_file(const std::string& path, std::size_t chunk_size = DEFAULT_CHUNK_SIZE);

}  // namespace tessaline
