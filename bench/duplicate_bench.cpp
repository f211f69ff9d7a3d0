// The Duplicate stage, beside its anchors on the same files in the same run.
//
//   TESSALINE_BENCH_PHOTOS=/path/to/photos build/duplicate_bench
//
// Uncached: every file under TESSALINE_BENCH_PHOTOS (use at least 2 GB of
// photos; bench/make_photo_set.py builds such a set) hashed by the stage with
// an empty cache, against Python's hashlib on 4 threads with 1 MiB chunks
// (bench/sha256_reference.py) and `sha256sum`. Read the page cache warm first
// (`cat FILES > /dev/null`); the first benchmark also warms it. The ceiling is
// `openssl speed -evp sha256` (per core) times the cores.
//
// Cached: 100,000 records whose digests are all in the cache; no file is read.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "discovery/file_discovery.h"
#include "scanners/duplicate_scanner.h"
#include "storage/scan_database.h"

namespace {

namespace fs = std::filesystem;

std::string _temp_dir(const char* stem) {
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data());
}

const char* _photos() { return std::getenv("TESSALINE_BENCH_PHOTOS"); }

struct PhotoSet {
    std::vector<tessaline::FileRecord> records;
    double bytes = 0;
};

const PhotoSet& photo_set() {
    static const PhotoSet set = [] {
        PhotoSet s;
        if (_photos() == nullptr) return s;
        s.records = tessaline::FileDiscovery().discover({_photos()});
        for (const auto& r : s.records) s.bytes += static_cast<double>(r.size);
        return s;
    }();
    return set;
}

std::string _script(const char* name) { return (fs::path(__FILE__).parent_path() / name).string(); }

void _run(benchmark::State& state, const std::string& command) {
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(photo_set().bytes) * state.iterations());
}

void BM_DuplicateStageUncached(benchmark::State& state) {
    const PhotoSet& set = photo_set();
    if (set.records.empty()) return state.SkipWithError("set TESSALINE_BENCH_PHOTOS to a folder of photos");
    const std::string dir = _temp_dir("tessaline-dup-bench");
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        tessaline::ScanDatabase db(dir + "/cache" + std::to_string(run++) + ".db");
        state.ResumeTiming();
        benchmark::DoNotOptimize(tessaline::DuplicateScanner(&db).scan(set.records));
    }
    fs::remove_all(dir);
    state.SetBytesProcessed(static_cast<std::int64_t>(set.bytes) * state.iterations());
    state.counters["files"] = static_cast<double>(set.records.size());
    state.counters["GB"] = set.bytes / 1e9;
}

void BM_PythonHashlibFourThreads(benchmark::State& state) {
    if (_photos() == nullptr) return state.SkipWithError("set TESSALINE_BENCH_PHOTOS");
    _run(state, "/usr/bin/python3 '" + _script("sha256_reference.py") + "' '" + _photos() + "' > /dev/null");
}

void BM_Sha256sum(benchmark::State& state) {
    if (_photos() == nullptr) return state.SkipWithError("set TESSALINE_BENCH_PHOTOS");
    _run(state, std::string("find '") + _photos() + "' -type f -print0 | xargs -0 sha256sum > /dev/null");
}

// 100,000 records, all with a cached digest of the right size (a fifth of
// them duplicates of another), so the stage is lookups and grouping only.
void BM_DuplicateStageAllCached100k(benchmark::State& state) {
    constexpr int FILES = 100000;
    const std::string dir = _temp_dir("tessaline-dup-cached");
    const std::string db_path = dir + "/tessaline.db";
    std::vector<tessaline::FileRecord> records;
    records.reserve(FILES);
    {
        tessaline::ScanDatabase create(db_path);
        create.close();
        sqlite3* raw = nullptr;
        sqlite3_open(db_path.c_str(), &raw);
        sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(raw, "INSERT INTO files VALUES (?, ?, ?, 0)", -1, &insert, nullptr);
        for (int i = 0; i < FILES; ++i) {
            char path[96], digest[65];
            std::snprintf(path, sizeof path, "/archive/%04d/%02d/IMG_%06d.JPG", 2000 + i % 25, i % 12 + 1, i);
            std::snprintf(digest, sizeof digest, "%064x", i % 5 == 4 ? i - 1 : i);
            records.push_back({path, 3000000 + i, 0.0, "JPG"});
            sqlite3_bind_text(insert, 1, path, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 2, 3000000 + i);
            sqlite3_bind_text(insert, 3, digest, -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }
    std::size_t issues = 0;
    for (auto _ : state) {
        tessaline::ScanDatabase db(db_path);
        issues = tessaline::DuplicateScanner(&db).scan(records).size();
        db.close();
    }
    fs::remove_all(dir);
    state.counters["files"] = FILES;
    state.counters["issues"] = static_cast<double>(issues);
}

BENCHMARK(BM_DuplicateStageUncached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PythonHashlibFourThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DuplicateStageAllCached100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
