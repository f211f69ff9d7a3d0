#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "models/issue.h"
#include "models/scanner.h"

namespace tessaline {

class HashCache;

// The extensions whose records are candidates for the comparison.
inline constexpr std::string_view SIMILARITY_EXTENSIONS[] = {"JPG", "PNG", "JPEG", "TIFF"};

// Finds pairs of images whose perceptual hashes differ in at most `threshold`
// bits, comparing only images whose hash texts share their first four digits.
//
// More than `max_compare_files` candidates: one informational issue and no
// other work. Otherwise hash texts come from the cache whenever a row exists;
// the rest are computed on a pool of `max_workers` threads and stored one by
// one as they complete. Texts are then parsed, bucketed by their first four
// characters and compared pairwise within each bucket. Order: the cached
// candidates in input order, then the newly hashed ones in completion order;
// of a reported pair the later one is the issue's file, the earlier one its
// `similar_to`.
//
// Per-image problems are passed over silently: a file that cannot be read or
// decoded when hashed (IoError, UnrecognizedImageError, InvalidValueError; no
// cache write), and a hash text that does not parse (its cache row stays).
// Any other failure, of a hash or of the cache, leaves scan(). Cancellation
// returns nothing before the comparison and the issues of the pairs compared
// so far during it.
//
// Thread safety: scan() runs the callbacks and every cache call on its own
// thread; only the hash function runs on the pool. The cache is used, not
// owned, and must outlive the scanner.
class SimilarityScanner {
public:
    using HashFunction = std::function<std::string(const std::string& path)>;

    explicit SimilarityScanner(HashCache* database, int threshold = 6, int max_workers = 4,
                               long long max_compare_files = 25000);

    std::vector<Issue> scan(const FileList& files, const ProgressCallback& progress_callback = {},
                            const CancelCheck& should_cancel = {});

    // Test seam: replaces compute_phash as the function the pool runs.
    void set_hash_function(HashFunction hash) { hash_ = std::move(hash); }

private:
    HashCache* database_;
    int threshold_;
    int max_workers_;
    long long max_compare_files_;
    HashFunction hash_;
};

}  // namespace tessaline
