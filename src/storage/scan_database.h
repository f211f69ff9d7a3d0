#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "storage/hash_cache.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tessaline {

// The hash cache: one SQLite file holding the tables `files` (path, size,
// sha256, last_scan_time) and `perceptual_hash` (path, phash), nothing else.
//
// Opening creates the file's folder and the file if missing, switches the
// journal to WAL with synchronous=NORMAL, waits up to 5 s on a database that
// another connection has locked, and creates the two tables if they are
// absent. It fails with DatabaseError (SQLite's message and the cache path)
// when any step fails, and then leaves no connection open.
//
// Thread safety: the object may be used from any thread. One plain mutex
// serialises every statement; a write holds it for its whole transaction,
// including the commit. No operation calls out while holding it.
//
// Each upsert is one transaction, committed before the call returns and rolled
// back when its statement fails, so every stored value survives a cancelled or
// failed scan. Consecutive lookups share one read transaction (up to 256 of
// them, ended by end_lookups(), any write or close()), which spares SQLite's
// file locking per lookup. After close() every operation fails with
// DatabaseError.
class ScanDatabase : public HashCache {
public:
    explicit ScanDatabase(std::string db_path);
    ~ScanDatabase() override;
    ScanDatabase(const ScanDatabase&) = delete;
    ScanDatabase& operator=(const ScanDatabase&) = delete;

    std::optional<std::string> get_file_hash(const std::string& path, std::int64_t size) override;
    void upsert_file_hash(const std::string& path, std::int64_t size, const std::string& sha256) override;
    std::optional<std::string> get_phash(const std::string& path) override;
    void upsert_phash(const std::string& path, const std::string& phash) override;
    // Ends the read transaction that a run of lookups shares.
    void end_lookups() override;
    // Closes the connection. Calling it again does nothing.
    void close();

    const std::string& db_path() const { return db_path_; }

private:
    struct Statements;

    void open_();
    void close_locked_() noexcept;
    [[noreturn]] void fail_locked_(const std::string& what) const;
    void require_open_locked_() const;
    [[noreturn]] void fail_read_locked_(const std::string& what);
    void run_write_locked_(sqlite3_stmt* stmt, const char* what);
    int read_locked_(sqlite3_stmt* stmt);
    void end_read_locked_() noexcept;

    std::string db_path_;
    std::mutex mutex_;
    sqlite3* db_ = nullptr;                  // guarded by mutex_
    Statements* statements_ = nullptr;       // guarded by mutex_
    int reads_in_transaction_ = 0;           // guarded by mutex_
};

// The default location of the cache: the user's home folder (HOME on Unix,
// the user profile on Windows) joined with ".tessaline" and "tessaline.db".
// Fails with DatabaseError when no home folder can be found.
std::string default_cache_path();

}  // namespace tessaline
