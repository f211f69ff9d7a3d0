// The Metadata stage against a bare ExifTool run doing the same work: one
// -stay_open process fed the same 50-path batches with the same options.
//
//   TESSALINE_BENCH_JPEG_DIR=/folder/of/real/jpegs build/metadata_stage_bench
//
// The JPEGs of that folder (searched recursively, files of 300 KB and more,
// i.e. real-size camera pictures rather than thumbnails) are replicated as
// hard links (copies where links fail) into a temporary folder until there
// are TESSALINE_BENCH_FILES of them (2,000 by default).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "app/metadata_stage.h"
#include "metadata/child_process.h"
#include "metadata/exiftool_runner.h"
#include "metadata/metadata_reader.h"

namespace fs = std::filesystem;
using namespace tessaline;

namespace {

struct Corpus {
    std::string dir;
    std::vector<FileRecord> records;
    std::string error;

    Corpus() {
        const char* source = std::getenv("TESSALINE_BENCH_JPEG_DIR");
        if (!source) {
            error = "set TESSALINE_BENCH_JPEG_DIR to a folder of real-size JPEGs";
            return;
        }
        const char* count_env = std::getenv("TESSALINE_BENCH_FILES");
        const int count = count_env ? std::atoi(count_env) : 2000;
        std::vector<fs::path> originals;
        for (const auto& e : fs::recursive_directory_iterator(source)) {
            const std::string ext = e.path().extension().string();
            if (e.is_regular_file() && (ext == ".jpg" || ext == ".JPG" || ext == ".jpeg") &&
                e.file_size() >= 300 * 1024) {
                originals.push_back(e.path());
            }
        }
        if (originals.empty()) {
            error = "no JPEG of 300 KB or more under TESSALINE_BENCH_JPEG_DIR";
            return;
        }
        std::string tmpl = (fs::temp_directory_path() / "tessaline-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            error = "cannot create a temporary folder";
            return;
        }
        dir = tmpl;
        for (int i = 0; i < count; ++i) {
            const fs::path& from = originals[static_cast<std::size_t>(i) % originals.size()];
            const fs::path to = fs::path(dir) / ("img" + std::to_string(100000 + i) + ".jpg");
            std::error_code ec;
            fs::create_hard_link(from, to, ec);
            if (ec) fs::copy_file(from, to);
            records.push_back(FileRecord{to.string(), static_cast<std::int64_t>(fs::file_size(to)), 0.0, "JPG"});
        }
        std::cerr << "benchmark corpus: " << count << " files replicated from " << originals.size()
                  << " real JPEGs in " << dir << "\n";
    }
    ~Corpus() {
        if (!dir.empty()) {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

void run_stage(const Corpus& c) {
    const FileList files(c.records);
    std::vector<Issue> issues;
    MetadataMap map;
    MetadataStageContext ctx{files, "Stage 6/8: ", [](const std::string&) {}, {}, {}, issues, map};
    run_metadata_stage(ctx);
    benchmark::DoNotOptimize(map);
}

void run_raw(const Corpus& c, const std::string& exe) {
    ChildProcess tool(exe, {"-stay_open", "True", "-@", "-"});
    int n = 0;
    std::size_t answer_bytes = 0;
    for (std::size_t i = 0; i < c.records.size(); i += MetadataReader::DEFAULT_BATCH_SIZE) {
        std::string request = "-json\n-G\n-ExifTool:Error\n";
        for (const auto& p : METADATA_PARAMS) request += p + "\n";
        const std::size_t end = std::min(c.records.size(), i + MetadataReader::DEFAULT_BATCH_SIZE);
        for (std::size_t k = i; k < end; ++k) request += c.records[k].path + "\n";
        request += "-execute" + std::to_string(++n) + "\n";
        tool.write_all(request);
        answer_bytes += tool.read_until_line("{ready" + std::to_string(n) + "}").size();
    }
    tool.terminate();
    benchmark::DoNotOptimize(answer_bytes);
}

double seconds_of(const std::function<void()>& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One iteration runs both sides back to back, alternating which goes first,
// so that the load of a shared machine falls on both alike. The counters
// give each side's seconds and the ratio stage / raw over all iterations.
void BM_StageVersusRaw(benchmark::State& state) {
    Corpus& c = corpus();
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    const char* path_env = std::getenv("PATH");
    const std::string exe = find_exiftool(own_executable_dir(), path_env ? path_env : "");
    double raw = 0, stage = 0;
    bool raw_first = true;
    for (auto _ : state) {
        if (raw_first) {
            raw += seconds_of([&] { run_raw(c, exe); });
            stage += seconds_of([&] { run_stage(c); });
        } else {
            stage += seconds_of([&] { run_stage(c); });
            raw += seconds_of([&] { run_raw(c, exe); });
        }
        raw_first = !raw_first;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["raw_s"] = raw / n;
    state.counters["stage_s"] = stage / n;
    state.counters["ratio"] = stage / raw;
    state.counters["files"] = static_cast<double>(c.records.size());
}

}  // namespace

BENCHMARK(BM_StageVersusRaw)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(4);

BENCHMARK_MAIN();
