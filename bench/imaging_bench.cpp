// The two decode checks over a folder of real-size JPEGs, one thread, warm
// page cache: the structure walk of the integrity check, the reduced decode
// of the preview check, and plain reading of the same bytes as the yardstick
// for the walk.
//
//   TESSALINE_BENCH_IMAGES=/folder build/imaging_bench
//
// bench/imaging_vs_pillow.py builds such a folder, runs this and Pillow doing
// the same work in the same run, and prints the ratios.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/gray_square.h"
#include "imaging/image_check.h"

namespace {

struct Folder {
    std::vector<std::string> files;
    long long bytes = 0;
};

const Folder& folder() {
    static const Folder f = [] {
        Folder out;
        const char* dir = std::getenv("TESSALINE_BENCH_IMAGES");
        if (dir == nullptr) return out;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            if (!e.is_regular_file()) continue;
            out.files.push_back(e.path().string());
            out.bytes += static_cast<long long>(e.file_size());
        }
        std::sort(out.files.begin(), out.files.end());
        return out;
    }();
    return f;
}

template <typename Work>
void run(benchmark::State& state, Work work) {
    const Folder& f = folder();
    if (f.files.empty()) {
        state.SkipWithError("set TESSALINE_BENCH_IMAGES to a folder of images");
        return;
    }
    for (auto _ : state)
        for (const std::string& path : f.files) work(path);
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(f.files.size()));
    state.SetBytesProcessed(state.iterations() * f.bytes);
}

void BM_ReadBytes(benchmark::State& state) {
    run(state, [](const std::string& p) { benchmark::DoNotOptimize(tessaline::read_file_bytes(p).size()); });
}
void BM_Integrity(benchmark::State& state) {
    run(state, [](const std::string& p) { tessaline::verify_image_file(p); });
}
void BM_Preview(benchmark::State& state) {
    run(state, [](const std::string& p) { tessaline::decode_preview_file(p); });
}
void BM_GraySquare64(benchmark::State& state) {
    run(state, [](const std::string& p) { benchmark::DoNotOptimize(tessaline::load_gray_square(p, 64).size()); });
}

BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Integrity)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Preview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GraySquare64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
