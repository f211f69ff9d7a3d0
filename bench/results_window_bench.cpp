// The results window at scale: building and showing it for 200,000 issues
// over 50,000 files, and the refiltering that one keystroke in the filter
// line causes. Runs on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise.
//
//   build/results_window_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QLineEdit>

#include "models/scan_result.h"
#include "ui/results_window.h"

namespace tessaline {
namespace {

constexpr int FILES = 50'000;
constexpr int ISSUES_PER_FILE = 4;

std::string _path_of(int i) {
    char buf[128];
    const int year = 2005 + i % 18;
    std::snprintf(buf, sizeof buf, "/archive/photos/%d/%d-%02d Event %04d/IMG_%05d.%s", year, year, 1 + i % 12,
                  i / 40, i, (i % 3 == 0) ? "CR2" : "JPG");
    return buf;
}

// Four issues per file. `mixed` spreads them over every category as a
// real archive would; otherwise all of them land in one table, the worst
// case for sorting and filtering.
ScanResult _make_result(bool mixed) {
    ScanResult result;
    result.issues.reserve(FILES * ISSUES_PER_FILE);
    for (int i = 0; i < FILES; ++i) {
        const std::string path = _path_of(i);
        for (int k = 0; k < ISSUES_PER_FILE; ++k) {
            Issue issue;
            issue.file_path = path;
            const int kind = mixed ? (i + k) % 7 : 4;
            switch (kind) {
                case 0:
                    issue.type = "corrupted_file";
                    issue.severity = "critical";
                    issue.description = "Image verification failed: broken data stream when reading image file";
                    break;
                case 1:
                    issue.type = "missing_sidecar";
                    issue.severity = "warning";
                    issue.description = "RAW file has no XMP sidecar";
                    break;
                case 2:
                    issue.type = "duplicate_file";
                    issue.severity = "warning";
                    issue.description = "Exact duplicate of " + _path_of((i + 1) % FILES);
                    issue.extra_data["sha256"] = std::string(64, 'a');
                    issue.extra_data["duplicate_of"] = _path_of((i + 1) % FILES);
                    break;
                case 3:
                    issue.type = "similar_image";
                    issue.severity = "info";
                    issue.description = "Visually similar to " + _path_of((i + 7) % FILES);
                    issue.extra_data["similar_to"] = _path_of((i + 7) % FILES);
                    issue.extra_data["distance"] = std::int64_t{i % 7};
                    break;
                case 4:
                    issue.type = "metadata_problem_summary";
                    issue.severity = "info";
                    issue.description = "Metadata issues: missing Copyright, LensModel";
                    break;
                case 5:
                    issue.type = "timestamp_anomaly";
                    issue.severity = "warning";
                    issue.description = "File modified before capture time (2019:07:14 10:22:31)";
                    break;
                default:
                    issue.type = "preview_decode_failure";
                    issue.severity = "warning";
                    issue.description = "Preview decode failed: image file is truncated";
                    break;
            }
            result.issues.push_back(std::move(issue));
        }
    }
    result.scanner_summary.set("File Discovery", 0);
    result.scanner_summary.set("Integrity Scanner", FILES);
    return result;
}

void BM_BuildAndShow(benchmark::State& state) {
    const ScanResult result = _make_result(state.range(0) != 0);
    for (auto _ : state) {
        // The window takes the result over; the copy stands for the scan
        // worker's hand-over and is not part of the window's cost.
        state.PauseTiming();
        ScanResult copy = result;
        state.ResumeTiming();
        auto* window = new ResultsWindow(std::move(copy));
        window->show();
        QApplication::processEvents();
        state.PauseTiming();
        delete window;
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["issues"] = static_cast<double>(result.issues.size());
}
BENCHMARK(BM_BuildAndShow)->ArgName("mixed")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One keystroke: the filter goes from `before` to `after`, every issue table
// refilters (and re-sorts what it lets through) and the window repaints.
void BM_FilterKeystroke(benchmark::State& state, bool mixed, const char* before, const char* after) {
    ResultsWindow window(_make_result(mixed));
    window.show();
    QApplication::processEvents();
    for (auto _ : state) {
        state.PauseTiming();
        window.filter_input->setText(QString::fromUtf8(before));
        QApplication::processEvents();
        state.ResumeTiming();
        window.filter_input->setText(QString::fromUtf8(after));
        QApplication::processEvents();
    }
}
// First letter typed: nearly every row stays.
BENCHMARK_CAPTURE(BM_FilterKeystroke, mixed_first_letter, true, "", "i")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// A letter that narrows a long text to a few rows.
BENCHMARK_CAPTURE(BM_FilterKeystroke, mixed_narrowing, true, "img_1234", "img_12345")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// Backspace from a narrow filter: most rows come back and are sorted in.
BENCHMARK_CAPTURE(BM_FilterKeystroke, mixed_backspace, true, "img_1", "img_")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_FilterKeystroke, one_table_first_letter, false, "", "i")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_FilterKeystroke, one_table_backspace, false, "img_1", "img_")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace tessaline

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    QApplication app(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
