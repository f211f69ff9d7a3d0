#include "storage/scan_database.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <sqlite3.h>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include "models/errors.h"

namespace tessaline {
namespace {

constexpr int BUSY_TIMEOUT_MS = 5000;
// Lookups share one read transaction for up to this many statements (see
// read_locked_).
constexpr int READS_PER_TRANSACTION = 256;

constexpr const char* CREATE_FILES_SQL =
    "CREATE TABLE IF NOT EXISTS files ("
    "path TEXT PRIMARY KEY, size INTEGER, sha256 TEXT, last_scan_time INTEGER)";
constexpr const char* CREATE_PHASH_SQL = "CREATE TABLE IF NOT EXISTS perceptual_hash (path TEXT PRIMARY KEY, phash TEXT)";

constexpr const char* GET_FILE_SQL = "SELECT sha256, size FROM files WHERE path = ?";
constexpr const char* UPSERT_FILE_SQL =
    "INSERT INTO files (path, size, sha256, last_scan_time) VALUES (?, ?, ?, ?) "
    "ON CONFLICT(path) DO UPDATE SET size = excluded.size, sha256 = excluded.sha256, "
    "last_scan_time = excluded.last_scan_time";
constexpr const char* GET_PHASH_SQL = "SELECT phash FROM perceptual_hash WHERE path = ?";
constexpr const char* UPSERT_PHASH_SQL =
    "INSERT INTO perceptual_hash (path, phash) VALUES (?, ?) "
    "ON CONFLICT(path) DO UPDATE SET phash = excluded.phash";

// Cache paths are UTF-8 text; std::filesystem must be told so on Windows.
std::filesystem::path _fs_path(const std::string& utf8) { return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())); }

std::string _from_fs_path(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

void _bind_text(sqlite3_stmt* stmt, int index, const std::string& text) {
    // SQLITE_STATIC: the text outlives the statement's use, which always
    // ends in a reset and clear_bindings before the caller returns.
    sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

std::optional<std::string> _column_text(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    if (text == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// Leaves a prepared statement ready for its next use, however the use ended.
class StatementReset {
public:
    explicit StatementReset(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~StatementReset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    StatementReset(const StatementReset&) = delete;
    StatementReset& operator=(const StatementReset&) = delete;

private:
    sqlite3_stmt* stmt_;
};

}  // namespace

struct ScanDatabase::Statements {
    sqlite3_stmt* get_file = nullptr;
    sqlite3_stmt* upsert_file = nullptr;
    sqlite3_stmt* get_phash = nullptr;
    sqlite3_stmt* upsert_phash = nullptr;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* begin_read = nullptr;
    sqlite3_stmt* commit = nullptr;
    sqlite3_stmt* rollback = nullptr;

    ~Statements() {
        for (sqlite3_stmt* s : {get_file, upsert_file, get_phash, upsert_phash, begin, begin_read, commit, rollback}) {
            sqlite3_finalize(s);  // a null statement is a no-op
        }
    }
};

ScanDatabase::ScanDatabase(std::string db_path) : db_path_(std::move(db_path)) {
    std::lock_guard lock(mutex_);
    try {
        open_();
    } catch (...) {
        close_locked_();
        throw;
    }
}

ScanDatabase::~ScanDatabase() {
    std::lock_guard lock(mutex_);
    close_locked_();
}

// REQUIRES: mutex_ is held (only the constructor calls this).
void ScanDatabase::open_() {
    const std::filesystem::path folder = _fs_path(db_path_).parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            throw DatabaseError("Cannot create the folder of the hash cache " + db_path_ + ": " + ec.message());
        }
    }

    const int open_rc = sqlite3_open_v2(db_path_.c_str(), &db_,
                                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (open_rc != SQLITE_OK) {
        const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(open_rc);
        throw DatabaseError("Cannot open the hash cache " + db_path_ + ": " + message);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);

    // SQLite reads the file lazily: a file that is not a database is first
    // noticed here, by the pragmas.
    // The larger page cache keeps the whole cache of a big archive in memory
    // (the default 2 MB means a read from the OS for most lookups).
    for (const char* sql :
         {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA cache_size=-65536", CREATE_FILES_SQL,
          CREATE_PHASH_SQL}) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw DatabaseError("Cannot open the hash cache " + db_path_ + ": " + sqlite3_errmsg(db_));
        }
    }

    statements_ = new Statements();
    const auto prepare = [this](const char* sql, sqlite3_stmt** out) {
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, out, nullptr) != SQLITE_OK) {
            throw DatabaseError("Cannot open the hash cache " + db_path_ + ": " + sqlite3_errmsg(db_));
        }
    };
    prepare(GET_FILE_SQL, &statements_->get_file);
    prepare(UPSERT_FILE_SQL, &statements_->upsert_file);
    prepare(GET_PHASH_SQL, &statements_->get_phash);
    prepare(UPSERT_PHASH_SQL, &statements_->upsert_phash);
    // IMMEDIATE takes the write lock up front, so a writer in another process
    // makes us wait (up to the busy timeout) rather than fail mid-transaction.
    prepare("BEGIN IMMEDIATE", &statements_->begin);
    prepare("BEGIN", &statements_->begin_read);
    prepare("COMMIT", &statements_->commit);
    prepare("ROLLBACK", &statements_->rollback);
}

void ScanDatabase::close() {
    std::lock_guard lock(mutex_);
    close_locked_();
}

// REQUIRES: mutex_ is held.
void ScanDatabase::close_locked_() noexcept {
    delete statements_;
    statements_ = nullptr;
    if (db_ != nullptr) {
        // Every statement is finalized above, so the close cannot be refused
        // for statements still open.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

// REQUIRES: mutex_ is held (sqlite3_errmsg belongs to the last statement).
void ScanDatabase::fail_locked_(const std::string& what) const {
    throw DatabaseError("Hash cache " + db_path_ + ": " + what + " failed: " + sqlite3_errmsg(db_));
}

// Like fail_locked_, after ending the read transaction the failed statement
// ran in.
// REQUIRES: mutex_ is held.
void ScanDatabase::fail_read_locked_(const std::string& what) {
    const std::string message = "Hash cache " + db_path_ + ": " + what + " failed: " + sqlite3_errmsg(db_);
    end_read_locked_();
    throw DatabaseError(message);
}

// REQUIRES: mutex_ is held.
void ScanDatabase::require_open_locked_() const {
    if (db_ == nullptr) throw DatabaseError("Hash cache " + db_path_ + " is closed");
}

// REQUIRES: mutex_ is held.
void ScanDatabase::end_read_locked_() noexcept {
    reads_in_transaction_ = 0;
    if (sqlite3_get_autocommit(db_) != 0) return;
    StatementReset reset_rollback(statements_->rollback);
    sqlite3_step(statements_->rollback);  // nothing was written: ending it cannot lose data
}

// Steps the bound SELECT `stmt` inside the shared read transaction. A lookup
// in autocommit mode takes and drops SQLite's file locks each time (three
// system calls); a run of lookups, as in a scan's lookup phase, costs far
// more in locking than in reading. The transaction is ended before any write,
// by end_lookups(), on close, and after READS_PER_TRANSACTION statements, so
// another process's checkpoints are held back only briefly; writers are never
// blocked (WAL).
// REQUIRES: mutex_ is held.
int ScanDatabase::read_locked_(sqlite3_stmt* stmt) {
    if (sqlite3_get_autocommit(db_) != 0) {
        reads_in_transaction_ = 0;
        StatementReset reset_begin(statements_->begin_read);
        if (sqlite3_step(statements_->begin_read) != SQLITE_DONE) return SQLITE_ERROR;
    }
    const int rc = sqlite3_step(stmt);
    if (++reads_in_transaction_ >= READS_PER_TRANSACTION) end_read_locked_();
    return rc;
}

// Runs `stmt` (already bound) in a transaction of its own.
// REQUIRES: mutex_ is held.
void ScanDatabase::run_write_locked_(sqlite3_stmt* stmt, const char* what) {
    StatementReset reset(stmt);
    end_read_locked_();
    {
        StatementReset reset_begin(statements_->begin);
        if (sqlite3_step(statements_->begin) != SQLITE_DONE) fail_locked_(std::string(what) + " (begin)");
    }
    std::string error;
    if (sqlite3_step(stmt) != SQLITE_DONE) {
        error = std::string(what) + " failed: " + sqlite3_errmsg(db_);
    } else {
        StatementReset reset_commit(statements_->commit);
        if (sqlite3_step(statements_->commit) != SQLITE_DONE) {
            error = std::string(what) + " (commit) failed: " + sqlite3_errmsg(db_);
        }
    }
    if (error.empty()) return;
    if (sqlite3_get_autocommit(db_) == 0) {
        StatementReset reset_rollback(statements_->rollback);
        sqlite3_step(statements_->rollback);
    }
    throw DatabaseError("Hash cache " + db_path_ + ": " + error);
}

std::optional<std::string> ScanDatabase::get_file_hash(const std::string& path, std::int64_t size) {
    std::optional<std::string> digest;
    std::int64_t stored_size = 0;
    {
        std::lock_guard lock(mutex_);
        require_open_locked_();
        sqlite3_stmt* stmt = statements_->get_file;
        StatementReset reset(stmt);
        _bind_text(stmt, 1, path);
        const int rc = read_locked_(stmt);
        if (rc == SQLITE_DONE) return std::nullopt;
        if (rc != SQLITE_ROW) fail_read_locked_("reading the digest of " + path);
        digest = _column_text(stmt, 0);
        stored_size = sqlite3_column_int64(stmt, 1);
    }
    if (stored_size != size) return std::nullopt;
    return digest;
}

void ScanDatabase::upsert_file_hash(const std::string& path, std::int64_t size, const std::string& sha256) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::lock_guard lock(mutex_);
    require_open_locked_();
    sqlite3_stmt* stmt = statements_->upsert_file;
    _bind_text(stmt, 1, path);
    sqlite3_bind_int64(stmt, 2, size);
    _bind_text(stmt, 3, sha256);
    sqlite3_bind_int64(stmt, 4, now);
    run_write_locked_(stmt, ("storing the digest of " + path).c_str());
}

std::optional<std::string> ScanDatabase::get_phash(const std::string& path) {
    std::lock_guard lock(mutex_);
    require_open_locked_();
    sqlite3_stmt* stmt = statements_->get_phash;
    StatementReset reset(stmt);
    _bind_text(stmt, 1, path);
    const int rc = read_locked_(stmt);
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) fail_read_locked_("reading the perceptual hash of " + path);
    return _column_text(stmt, 0);
}

void ScanDatabase::upsert_phash(const std::string& path, const std::string& phash) {
    std::lock_guard lock(mutex_);
    require_open_locked_();
    sqlite3_stmt* stmt = statements_->upsert_phash;
    _bind_text(stmt, 1, path);
    _bind_text(stmt, 2, phash);
    run_write_locked_(stmt, ("storing the perceptual hash of " + path).c_str());
}

void ScanDatabase::end_lookups() {
    std::lock_guard lock(mutex_);
    if (db_ != nullptr) end_read_locked_();
}

std::string default_cache_path() {
    std::filesystem::path home;
#ifdef _WIN32
    // The user profile; HOMEDRIVE + HOMEPATH names the same folder on systems
    // where USERPROFILE is missing.
    if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile != nullptr && *profile != L'\0') {
        home = profile;
    } else {
        const wchar_t* drive = _wgetenv(L"HOMEDRIVE");
        const wchar_t* rest = _wgetenv(L"HOMEPATH");
        if (drive != nullptr && rest != nullptr) home = std::wstring(drive) + rest;
    }
#else
    // NOLINTNEXTLINE(concurrency-mt-unsafe): only setenv() races with getenv(), and the program never calls it.
    if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
        home = env;
    } else {
        // The reentrant lookup: the cache is opened on a scan's worker thread.
        std::vector<char> buf(16384);
        passwd pw{};
        passwd* found = nullptr;
        int rc = 0;
        while ((rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE &&
               buf.size() < (std::size_t{1} << 20)) {
            buf.resize(buf.size() * 2);
        }
        if (rc == 0 && found != nullptr && found->pw_dir != nullptr) home = found->pw_dir;
    }
#endif
    if (home.empty()) throw DatabaseError("Cannot find the home folder for the hash cache");
    return _from_fs_path(home / ".tessaline" / "tessaline.db");
}

}  // namespace tessaline
