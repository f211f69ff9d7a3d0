// Discovery over a tree of 200,000 files (10% supported) against
// `find ROOT -type f` on the same tree in the same run, warm page cache.
//
//   build/discovery_bench [--benchmark_repetitions=5]
//
// The "find" benchmark times the whole `find` process (its output goes to
// /dev/null); the ratio of the two mean times is the figure to report.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "discovery/file_discovery.h"

namespace {

constexpr int TOP_FOLDERS = 20;
constexpr int SUB_FOLDERS = 10;
constexpr int FILES_PER_FOLDER = 1000;  // 20 * 10 * 1000 = 200,000 files

class Tree {
public:
    Tree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaline-discovery-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        static const char* supported[] = {".jpg", ".CR2", ".xmp", ".NEF", ".png"};
        static const char* others[] = {".txt", ".dat", ".tif", ".mov", ".html", ".db", ".ini", ".log", ".thm"};
        int n = 0;
        for (int t = 0; t < TOP_FOLDERS; ++t) {
            for (int s = 0; s < SUB_FOLDERS; ++s) {
                const std::string folder = root_ + "/t" + std::to_string(t) + "/s" + std::to_string(s);
                std::filesystem::create_directories(folder);
                for (int f = 0; f < FILES_PER_FOLDER; ++f, ++n) {
                    const char* ext = (n % 10 == 0) ? supported[(n / 10) % 5] : others[n % 9];
                    const std::string path = folder + "/file_" + std::to_string(f) + ext;
                    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
                    if (fd >= 0) ::close(fd);
                }
            }
        }
    }
    ~Tree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

const Tree& tree() {
    static Tree t;
    return t;
}

void BM_Discovery(benchmark::State& state) {
    const auto& root = tree().root();
    std::size_t found = 0;
    for (auto _ : state) {
        found = tessaline::FileDiscovery().discover({root}).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["files_found"] = static_cast<double>(found);
}

void BM_FindTypeF(benchmark::State& state) {
    const std::string command = "find '" + tree().root() + "' -type f > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
    }
}

BENCHMARK(BM_FindTypeF)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Discovery)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
