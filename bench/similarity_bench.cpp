// The Similarity stage, beside its anchors on the same files in the same run.
//
//   TESSALINE_BENCH_PHOTOS=/path/to/photos build/similarity_bench
//
// Hashing: every JPEG under $TESSALINE_BENCH_PHOTOS/bulk (at least 500
// camera-sized photos; bench/make_photo_set.py builds them) hashed by the
// stage with an empty cache on its 4 threads, against two Python references
// on 4 threads each (bench/phash_reference.py): the plain recipe and the same
// after Pillow's draft mode. Run each alone with --benchmark_filter to read its
// peak memory: `max_rss_MB` is this process's peak, `child_max_rss_MB` the
// largest child's.
//
// Comparison: 25,000 candidates whose hash texts are all cached, so the stage
// is lookups, bucketing and comparison. "spread" gives every text random bits
// (buckets of about one); "one_bucket" gives all the same first four digits,
// the worst case of 312 million pairs.
//
// Also a tool for bench/phash_quality.py:
//   build/similarity_bench --phash-list LIST [--gray]
// prints "path<TAB>row-major text<TAB>low-frequency-first text" for each
// path in LIST (one per line). With --gray each path is a raw 64 x 64 float32
// gray square instead of an image.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "discovery/file_discovery.h"
#include "hashing/perceptual_hash.h"
#include "imaging/gray_square.h"
#include "scanners/similarity_scanner.h"
#include "storage/scan_database.h"

namespace {

namespace fs = std::filesystem;
using tessaline::FileRecord;

std::string _temp_dir(const char* stem) {
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data());
}

std::string _bulk() {
    const char* photos = std::getenv("TESSALINE_BENCH_PHOTOS");
    return photos != nullptr ? std::string(photos) + "/bulk" : std::string();
}

double _max_rss_mb(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

const std::vector<FileRecord>& bulk_jpegs() {
    static const std::vector<FileRecord> records = [] {
        std::vector<FileRecord> out;
        if (_bulk().empty() || !fs::is_directory(_bulk())) return out;
        for (auto& r : tessaline::FileDiscovery().discover({_bulk()})) {
            if (r.extension == "JPG" || r.extension == "JPEG") out.push_back(std::move(r));
        }
        return out;
    }();
    return records;
}

void BM_PerceptualHashingStage(benchmark::State& state) {
    const auto& files = bulk_jpegs();
    if (files.empty()) return state.SkipWithError("set TESSALINE_BENCH_PHOTOS (with a bulk/ folder of JPEGs)");
    const std::string dir = _temp_dir("tessaline-phash-bench");
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        tessaline::ScanDatabase db(dir + "/cache" + std::to_string(run++) + ".db");
        state.ResumeTiming();
        benchmark::DoNotOptimize(tessaline::SimilarityScanner(&db).scan(files));
    }
    fs::remove_all(dir);
    state.counters["images"] = static_cast<double>(files.size());
    state.counters["images_per_s"] =
        benchmark::Counter(static_cast<double>(files.size()) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["max_rss_MB"] = _max_rss_mb(RUSAGE_SELF);
}

void _python(benchmark::State& state, const char* mode) {
    if (bulk_jpegs().empty()) return state.SkipWithError("set TESSALINE_BENCH_PHOTOS");
    const std::string script = (fs::path(__FILE__).parent_path() / "phash_reference.py").string();
    const std::string command = "/usr/bin/python3 '" + script + "' " + mode + " '" + _bulk() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
    }
    state.counters["images"] = static_cast<double>(bulk_jpegs().size());
    state.counters["child_max_rss_MB"] = _max_rss_mb(RUSAGE_CHILDREN);
}

void BM_PythonPlainRecipe(benchmark::State& state) { _python(state, "plain"); }
void BM_PythonDraftRecipe(benchmark::State& state) { _python(state, "draft"); }

// 25,000 cached texts; `one_bucket` gives them all the same first four digits.
void BM_ComparisonAllCached25k(benchmark::State& state) {
    constexpr int FILES = 25000;
    const bool one_bucket = state.range(0) != 0;
    const std::string dir = _temp_dir("tessaline-sim-bench");
    const std::string db_path = dir + "/tessaline.db";
    std::vector<FileRecord> records;
    {
        tessaline::ScanDatabase create(db_path);
        create.close();
        sqlite3* raw = nullptr;
        sqlite3_open(db_path.c_str(), &raw);
        sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(raw, "INSERT INTO perceptual_hash VALUES (?, ?)", -1, &insert, nullptr);
        std::mt19937_64 rng(42);
        for (int i = 0; i < FILES; ++i) {
            tessaline::PerceptualHash h;
            for (auto& w : h.words) w = rng();
            if (one_bucket) h.words[0] = (h.words[0] & 0x0000ffffffffffffULL) | 0x3c1d000000000000ULL;
            const std::string text = tessaline::phash_to_text(h);
            char path[64];
            std::snprintf(path, sizeof path, "/archive/IMG_%06d.JPG", i);
            records.push_back({path, 1, 0.0, "JPG"});
            sqlite3_bind_text(insert, 1, path, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }
    std::size_t issues = 0;
    // As the scan worker does: a cancel flag polled before every pair.
    std::atomic<bool> cancel_requested = false;
    const tessaline::CancelCheck cancel = [&cancel_requested] { return cancel_requested.load(); };
    for (auto _ : state) {
        tessaline::ScanDatabase db(db_path);
        issues = tessaline::SimilarityScanner(&db).scan(records, {}, cancel).size();
        db.close();
    }
    fs::remove_all(dir);
    state.counters["candidates"] = FILES;
    state.counters["issues"] = static_cast<double>(issues);
}

BENCHMARK(BM_PerceptualHashingStage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PythonPlainRecipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PythonDraftRecipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ComparisonAllCached25k)
    ->ArgName("one_bucket")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

int _phash_list(const char* list, bool gray, int oversample) {
    std::ifstream in(list);
    std::string path;
    int failures = 0;
    while (std::getline(in, path)) {
        try {
            std::vector<float> square;
            if (gray) {
                square.resize(tessaline::PHASH_SQUARE * tessaline::PHASH_SQUARE);
                std::ifstream raw(path, std::ios::binary);
                raw.read(reinterpret_cast<char*>(square.data()), static_cast<std::streamsize>(square.size() * 4));
                if (!raw) throw std::runtime_error("short gray file");
            } else {
                square = tessaline::phash_gray_square(path, oversample);
            }
            using tessaline::PhashBitOrder;
            std::cout << path << '\t'
                      << tessaline::phash_to_text(tessaline::phash_from_gray_square(square, PhashBitOrder::kRowMajor))
                      << '\t'
                      << tessaline::phash_to_text(
                             tessaline::phash_from_gray_square(square, PhashBitOrder::kLowFrequencyFirst))
                      << '\n';
        } catch (const std::exception& e) {
            std::cerr << path << ": " << e.what() << '\n';
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--phash-list") == 0) {
        bool gray = false;
        int oversample = tessaline::PHASH_OVERSAMPLE;
        for (int i = 3; i < argc; ++i) {
            if (std::strcmp(argv[i], "--gray") == 0) gray = true;
            if (std::strcmp(argv[i], "--oversample") == 0 && i + 1 < argc) oversample = std::atoi(argv[++i]);
        }
        return _phash_list(argv[2], gray, oversample);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
