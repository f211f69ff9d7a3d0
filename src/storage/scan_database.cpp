#include "storage/scan_database.h"

#include <cstdlib>

namespace tessaline {

ScanDatabase::ScanDatabase(std::string db_path) : db_path_(std::move(db_path)) {}
ScanDatabase::~ScanDatabase() = default;

std::optional<std::string> ScanDatabase::get_file_hash(const std::string&, long long) { return std::nullopt; }
void ScanDatabase::upsert_file_hash(const std::string&, long long, const std::string&) {}
std::optional<std::string> ScanDatabase::get_phash(const std::string&) { return std::nullopt; }
void ScanDatabase::upsert_phash(const std::string&, const std::string&) {}
void ScanDatabase::close() {}

std::string default_cache_path() {
    const char* home = std::getenv("HOME");
    std::string base = home != nullptr ? home : ".";
    return base + "/.tessaline/tessaline.db";
}

}  // namespace tessaline
