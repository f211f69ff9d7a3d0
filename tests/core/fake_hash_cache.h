#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "models/errors.h"
#include "storage/hash_cache.h"

namespace tessaline::testing {

// An in-memory hash cache with the same validity rules as the real one, that
// counts its calls and can be told to fail its writes.
class FakeHashCache : public HashCache {
public:
    std::optional<std::string> get_file_hash(const std::string& path, std::int64_t size) override {
        ++reads;
        const auto it = files.find(path);
        if (it == files.end() || it->second.first != size) return std::nullopt;
        return it->second.second;
    }
    void upsert_file_hash(const std::string& path, std::int64_t size, const std::string& sha256) override {
        ++writes;
        if (fail_writes) throw DatabaseError("Hash cache fake: disk full");
        files[path] = {size, sha256};
    }
    std::optional<std::string> get_phash(const std::string& path) override {
        ++reads;
        const auto it = phashes.find(path);
        if (it == phashes.end()) return std::nullopt;
        return it->second;
    }
    void upsert_phash(const std::string& path, const std::string& phash) override {
        ++writes;
        if (fail_writes) throw DatabaseError("Hash cache fake: disk full");
        phashes[path] = phash;
    }

    std::map<std::string, std::pair<std::int64_t, std::string>> files;  // path -> (size, digest)
    std::map<std::string, std::string> phashes;
    long long reads = 0;
    long long writes = 0;
    bool fail_writes = false;
};

}  // namespace tessaline::testing
