/*
 * Tests ScanDatabase, the SQLite cache of file digests and perceptual hash texts, against a real
 * database file in a temporary folder. Peek opens a second, independent connection. With it the
 * tests can read the schema, rows and journal mode as another process would, and insert rows or
 * triggers behind the cache's back. The tests cover first-start creation, reopening, the size
 * check on stored digests, upserts, exact path matching and reuse of existing tables. They also
 * cover the error messages for open and write failures, seeing other connections' writes between
 * lookups, and refusal after close.
 */
#include "storage/scan_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "models/errors.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::TempDir;

// Whole seconds since the epoch, the unit expected in last_scan_time.
std::int64_t _now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A second, independent connection to look at the file as another process
// would.
class Peek {
public:
    explicit Peek(const std::string& path) {
        // Opens read-write without SQLITE_OPEN_CREATE, so Peek fails instead of creating a file
        // the cache hasn't made.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            throw std::runtime_error("peek: cannot open " + path);
        }
    }
    ~Peek() { sqlite3_close_v2(db_); }
    Peek(const Peek&) = delete;
    Peek& operator=(const Peek&) = delete;

    // Every row of `sql`, each column as text ("NULL" for null).
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        // A length of -1 makes SQLite read the SQL up to its terminating NUL.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("peek: ") + sqlite3_errmsg(db_));
        }
        std::vector<std::vector<std::string>> out;
        // Stepping stops on SQLITE_DONE and on any error alike, so a query that fails midway
        // returns the rows read so far instead of throwing.
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const auto* text = sqlite3_column_text(stmt, c);
                // sqlite3_column_text gives null for SQL NULL, shown as "NULL". Numbers come back
                // as decimal text, which is why the expected rows hold strings such as "11".
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        return out;
    }

    void exec(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("peek: ") + sqlite3_errmsg(db_));
        }
    }

private:
    sqlite3* db_ = nullptr;
};

using Rows = std::vector<std::vector<std::string>>;

// Two distinct digests of 64 characters each, so a replaced row can be told apart from the old
// one.
const std::string DIGEST_A(64, 'a');
const std::string DIGEST_B(64, 'b');

class ScanDatabaseTest : public ::testing::Test {
protected:
    // The path is nested under a home-like folder that doesn't exist yet, so the first test can
    // check that the cache creates the missing parent folders.
    std::string db_path() const { return dir_.sub("home/.tessaline/tessaline.db"); }
    TempDir dir_;
};

TEST_F(ScanDatabaseTest, FirstStartCreatesFolderFileAndTheTwoEmptyTables) {
    ScanDatabase db(db_path());
    EXPECT_EQ(db.db_path(), db_path());
    EXPECT_TRUE(std::filesystem::is_directory(dir_.sub("home/.tessaline")));
    EXPECT_TRUE(std::filesystem::is_regular_file(db_path()));

    Peek peek(db_path());
    // Only the two cache tables exist. SQLite's internal tables are filtered out by their sqlite_
    // prefix.
    EXPECT_EQ(peek.rows("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"),
              (Rows{{"table", "files"}, {"table", "perceptual_hash"}}));
    // pk is 1 only for path, so path is the primary key and each path has at most one row.
    EXPECT_EQ(peek.rows("SELECT name, type, pk FROM pragma_table_info('files')"),
              (Rows{{"path", "TEXT", "1"}, {"size", "INTEGER", "0"}, {"sha256", "TEXT", "0"},
                    {"last_scan_time", "INTEGER", "0"}}));
    EXPECT_EQ(peek.rows("SELECT name, type, pk FROM pragma_table_info('perceptual_hash')"),
              (Rows{{"path", "TEXT", "1"}, {"phash", "TEXT", "0"}}));
    EXPECT_EQ(peek.rows("SELECT count(*) FROM files"), (Rows{{"0"}}));
    EXPECT_EQ(peek.rows("SELECT count(*) FROM perceptual_hash"), (Rows{{"0"}}));
    // WAL mode is stored in the file itself, so a fresh connection reports it. It lets a reader
    // and a writer work at once, which the lookup test below relies on.
    EXPECT_EQ(peek.rows("PRAGMA journal_mode"), (Rows{{"wal"}}));
}

TEST_F(ScanDatabaseTest, ReopeningKeepsEveryRow) {
    {
        ScanDatabase db(db_path());
        db.upsert_file_hash("/a.jpg", 10, DIGEST_A);
        db.upsert_phash("/a.jpg", "00ff");
        // Closing before the scope ends means the reopen below must find the rows on disk.
        db.close();
    }
    ScanDatabase db(db_path());
    EXPECT_EQ(db.get_file_hash("/a.jpg", 10), DIGEST_A);
    EXPECT_EQ(db.get_phash("/a.jpg"), "00ff");
}

TEST_F(ScanDatabaseTest, DigestIsValidOnlyForTheStoredSize) {
    ScanDatabase db(db_path());
    // A digest is returned only when the stored size equals the size asked for; any other size
    // counts as a miss.
    EXPECT_EQ(db.get_file_hash("/a.jpg", 10), std::nullopt) << "no row";
    db.upsert_file_hash("/a.jpg", 10, DIGEST_A);
    EXPECT_EQ(db.get_file_hash("/a.jpg", 10), DIGEST_A);
    EXPECT_EQ(db.get_file_hash("/a.jpg", 11), std::nullopt) << "another size";

    // Bracketing the upsert with the clock bounds the last_scan_time that the upsert writes on its
    // own.
    const std::int64_t before = _now();
    db.upsert_file_hash("/a.jpg", 11, DIGEST_B);
    const std::int64_t after = _now();
    EXPECT_EQ(db.get_file_hash("/a.jpg", 11), DIGEST_B);
    EXPECT_EQ(db.get_file_hash("/a.jpg", 10), std::nullopt);

    const Rows rows = Peek(db_path()).rows("SELECT path, size, sha256, last_scan_time FROM files");
    // The size-11 write took over the size-10 row rather than adding a second one.
    ASSERT_EQ(rows.size(), 1u) << "the upsert replaced the row";
    EXPECT_EQ(rows[0][1], "11");
    EXPECT_EQ(rows[0][2], DIGEST_B);
    const std::int64_t written = std::stoll(rows[0][3]);
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);
}

TEST_F(ScanDatabaseTest, PerceptualHashUpsertReplacesTheRow) {
    ScanDatabase db(db_path());
    EXPECT_EQ(db.get_phash("/a.jpg"), std::nullopt);
    db.upsert_phash("/a.jpg", "first");
    db.upsert_phash("/a.jpg", "second");
    EXPECT_EQ(db.get_phash("/a.jpg"), "second");
    EXPECT_EQ(Peek(db_path()).rows("SELECT path, phash FROM perceptual_hash"), (Rows{{"/a.jpg", "second"}}));
}

TEST_F(ScanDatabaseTest, PathsAreExactText) {
    ScanDatabase db(db_path());
    // Quotes and SQL in a path are data: every value is a bound parameter.
    const std::vector<std::string> paths = {
        "/photos/IMG_1.JPG", "/photos/img_1.jpg", "/photos/it's; DROP TABLE files; --.jpg",
        "/photos/caf\xc3\xa9.jpg", "/photos/cafe\xcc\x81.jpg",  // NFC and NFD spellings
    };
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Each path gets its own size and a digest of one repeated digit, so a mix-up between
        // paths shows up as a wrong digit.
        db.upsert_file_hash(paths[i], static_cast<std::int64_t>(i), std::string(64, "0123456789"[i]));
        db.upsert_phash(paths[i], std::to_string(i));
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(db.get_file_hash(paths[i], static_cast<std::int64_t>(i)), std::string(64, "0123456789"[i]))
            << paths[i];
        EXPECT_EQ(db.get_phash(paths[i]), std::to_string(i)) << paths[i];
    }
    // Matching is case-sensitive. A path differing only in case finds nothing, and the NFC and NFD
    // spellings above stay separate rows.
    EXPECT_EQ(db.get_file_hash("/PHOTOS/IMG_1.JPG", 0), std::nullopt);
    EXPECT_EQ(db.get_phash("/photos/Img_1.jpg"), std::nullopt);
}

TEST_F(ScanDatabaseTest, ExistingTablesAreUsedAsTheyAre) {
    // Creates the folder so that a raw connection can make a files table with one row before
    // ScanDatabase runs, without any perceptual_hash table.
    std::filesystem::create_directories(dir_.sub("home/.tessaline"));
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(db_path().c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw,
                               "CREATE TABLE files (path TEXT PRIMARY KEY, size INTEGER, sha256 TEXT, "
                               "last_scan_time INTEGER);"
                               "INSERT INTO files VALUES ('/old.jpg', 5, 'cafe', 1);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    ScanDatabase db(db_path());
    // The existing row is read back as it was, so opening neither recreates nor clears a table
    // already present.
    EXPECT_EQ(db.get_file_hash("/old.jpg", 5), "cafe");
    EXPECT_EQ(db.get_phash("/old.jpg"), std::nullopt) << "the missing table was created";
}

TEST_F(ScanDatabaseTest, OpeningFailuresNameTheCachePath) {
    struct Case {
        const char* name;
        std::string path;
        std::string reason;  // part of the message besides the path
    };
    // 4096 bytes of text are not a SQLite file, so opening it must fail.
    dir_.write("not-a-db/tessaline.db", std::string(4096, 'x'));
    dir_.write("a-file", "x");
    // Each case must throw a DatabaseError whose message holds both the path and the reason. The
    // cases are a file that isn't a database, a parent folder that can't be made because a regular
    // file has its name, and a path that is itself a folder.
    const std::vector<Case> cases = {
        {"not a database", dir_.sub("not-a-db/tessaline.db"), "file is not a database"},
        {"folder blocked by a file", dir_.sub("a-file/.tessaline/tessaline.db"), "Cannot create the folder"},
        {"path is a folder", dir_.mkdir("a-folder.db"), "unable to open database file"},
    };
    for (const Case& c : cases) {
        try {
            ScanDatabase db(c.path);
            // Reaching this line means the constructor didn't throw.
            ADD_FAILURE() << c.name << ": opened";
        } catch (const DatabaseError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.path), std::string::npos) << c.name << ": " << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << c.name << ": " << message;
        }
    }
}

TEST_F(ScanDatabaseTest, FailedWriteRollsBackAndReleasesTheLock) {
    ScanDatabase db(db_path());
    db.upsert_file_hash("/kept.jpg", 1, DIGEST_A);
    // The trigger aborts only inserts of /refused.jpg, so SQLite itself fails the write while
    // every other insert still works.
    Peek(db_path()).exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON files WHEN NEW.path = '/refused.jpg' "
        "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");

    try {
        db.upsert_file_hash("/refused.jpg", 1, DIGEST_B);
        ADD_FAILURE() << "the write succeeded";
    } catch (const DatabaseError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("disk says no"), std::string::npos) << message;
        // The message carries both SQLite's reason, here the trigger's text, and the cache path.
        EXPECT_NE(message.find(db_path()), std::string::npos) << message;
    }
    // Not stuck in a transaction nor holding the lock: later calls work and
    // their writes are visible to another connection at once.
    EXPECT_EQ(db.get_file_hash("/kept.jpg", 1), DIGEST_A);
    db.upsert_file_hash("/later.jpg", 2, DIGEST_B);
    // A fresh Peek sees /later.jpg, so the failed write left no transaction open and no lock that
    // would hide or block later writes. /refused.jpg is absent because its insert was undone.
    EXPECT_EQ(Peek(db_path()).rows("SELECT path FROM files ORDER BY path"), (Rows{{"/kept.jpg"}, {"/later.jpg"}}));
}

TEST_F(ScanDatabaseTest, AnotherConnectionsRowsAreSeenAfterARunOfLookups) {
    ScanDatabase db(db_path());
    // This lookup may leave a read snapshot open on the cache's connection.
    EXPECT_EQ(db.get_phash("/a.jpg"), std::nullopt);
    // Another process writes while this one is between lookups; its writer
    // is not blocked.
    Peek(db_path()).exec("INSERT INTO perceptual_hash VALUES ('/a.jpg', 'elsewhere')");
    // end_lookups must release that snapshot, so the next get_phash sees the row written after it.
    db.end_lookups();
    EXPECT_EQ(db.get_phash("/a.jpg"), "elsewhere");
    // A long run of lookups never holds its snapshot for more than a bounded
    // number of reads.
    Peek(db_path()).exec("INSERT INTO perceptual_hash VALUES ('/b.jpg', 'later')");
    std::optional<std::string> seen;
    // Without end_lookups, the new row must still show up within 300 lookups. The cache therefore
    // has to refresh its snapshot after a bounded run of reads.
    for (int i = 0; i < 300 && !seen; ++i) seen = db.get_phash("/b.jpg");
    EXPECT_EQ(seen, "later");
}

TEST_F(ScanDatabaseTest, ClosedCacheRefusesOperations) {
    ScanDatabase db(db_path());
    db.close();
    // A second close must be accepted without throwing.
    db.close();
    // Once closed, every read and write method must throw DatabaseError.
    EXPECT_THROW(db.get_file_hash("/a.jpg", 1), DatabaseError);
    EXPECT_THROW(db.upsert_file_hash("/a.jpg", 1, DIGEST_A), DatabaseError);
    EXPECT_THROW(db.get_phash("/a.jpg"), DatabaseError);
    EXPECT_THROW(db.upsert_phash("/a.jpg", "00"), DatabaseError);
}

TEST(DefaultCachePath, IsUnderHome) {
    TempDir home;
    const char* saved = std::getenv("HOME");
    const std::string saved_home = saved ? saved : "";
    ::setenv("HOME", home.path().c_str(), 1);
    // HOME is changed just before this call, so the path must follow the HOME value current at
    // call time.
    const std::string path = default_cache_path();
    // The saved HOME is put back before the check, so a failing assertion doesn't leave the temp
    // folder as HOME for later tests.
    if (saved) ::setenv("HOME", saved_home.c_str(), 1);
    EXPECT_EQ(path, home.path() + "/.tessaline/tessaline.db");
}

}  // namespace
}  // namespace tessaline
