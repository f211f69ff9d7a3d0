#pragma once

#include <optional>
#include <string>

namespace tessaline {

// The hash cache: SHA-256 digests and perceptual-hash texts keyed by path, in
// one SQLite file. Placeholder interface until the cache lands.
class ScanDatabase {
public:
    explicit ScanDatabase(std::string db_path);
    ~ScanDatabase();
    ScanDatabase(const ScanDatabase&) = delete;
    ScanDatabase& operator=(const ScanDatabase&) = delete;

    std::optional<std::string> get_file_hash(const std::string& path, long long size);
    void upsert_file_hash(const std::string& path, long long size, const std::string& sha256);
    std::optional<std::string> get_phash(const std::string& path);
    void upsert_phash(const std::string& path, const std::string& phash);
    void close();

    const std::string& db_path() const { return db_path_; }

private:
    std::string db_path_;
};

// The home folder joined with ".tessaline" and "tessaline.db".
std::string default_cache_path();

}  // namespace tessaline
