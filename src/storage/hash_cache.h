#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessaline {

// What the Duplicate and Similarity stages need of the hash cache: digests and
// perceptual-hash texts keyed by path. Abstract so the stages can be tested
// against an in-memory stand-in (the candidate-limit tests would otherwise
// write tens of thousands of rows); the program's only implementation is
// ScanDatabase.
//
// Paths are compared as exact text. Every operation may fail with
// DatabaseError; callers let that end the scan.
class HashCache {
public:
    virtual ~HashCache() = default;

    // The stored digest of `path`, when a row exists and its stored size
    // equals `size`; otherwise no value.
    virtual std::optional<std::string> get_file_hash(const std::string& path, std::int64_t size) = 0;
    // Stores (or replaces) the digest and size of `path`, durable on return.
    virtual void upsert_file_hash(const std::string& path, std::int64_t size, const std::string& sha256) = 0;
    // The stored hash text of `path`, whenever a row exists.
    virtual std::optional<std::string> get_phash(const std::string& path) = 0;
    // Stores (or replaces) the hash text of `path`, durable on return.
    virtual void upsert_phash(const std::string& path, const std::string& phash) = 0;
    // Says a run of lookups is over: the cache may let go of what it keeps
    // to make such runs cheap. Lookups stay valid after it.
    virtual void end_lookups() {}
};

}  // namespace tessaline
