#pragma once

#include <functional>
#include <string>
#include <vector>

#include "models/issue.h"
#include "models/scanner.h"

namespace tessaline {

class HashCache;

// Finds files with byte-identical contents by their SHA-256 digests and reports
// every member of a group but the first as a duplicate of the first.
//
// Digests come from the cache when the cached size still matches; the rest are
// computed on a pool of `max_workers` threads, stored in the cache one by one
// as they complete (so a cancelled or failed scan keeps them), then grouped.
// A group's members are its cached records in input order, then its newly
// hashed ones in completion order; a path handed over twice counts once.
//
// A file whose size no longer matches its record once hashed (it changed
// since discovery) is grouped by the digest just read, but that digest is not
// stored: the cache would hand it out for the record's size.
//
// A file that cannot be read when hashed (IoError) is passed over silently.
// Any other failure, of a hash or of the cache, leaves scan(). Cancellation
// returns nothing before the grouping phase and the issues of the groups
// handled so far during it.
//
// Thread safety: scan() runs the callbacks and every cache call on its own
// thread; only the hash function runs on the pool. The cache is used, not
// owned, and must outlive the scanner.
class DuplicateScanner {
public:
    using HashFunction = std::function<std::string(const std::string& path)>;

    explicit DuplicateScanner(HashCache* database, int max_workers = 4);

    std::vector<Issue> scan(const FileList& files, const ProgressCallback& progress_callback = {},
                            const CancelCheck& should_cancel = {});

    // Test seam: replaces sha256_file as the function the pool runs.
    void set_hash_function(HashFunction hash) { hash_ = std::move(hash); }

private:
    HashCache* database_;
    int max_workers_;
    HashFunction hash_;
};

}  // namespace tessaline
