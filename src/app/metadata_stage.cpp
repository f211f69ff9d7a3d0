/*
 * Runs the Metadata stage. It reads every file's metadata through an ExifToolRunner and a
 * MetadataReader, and a MetadataScanner validates each batch as it arrives. The full map is left
 * in the context for later stages. The progress texts combine file counts, a reading rate and an
 * ETA, built by _format_rate and _format_eta.
 */
#include "app/metadata_stage.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "metadata/exiftool_runner.h"
#include "metadata/metadata_reader.h"
#include "models/text_util.h"
#include "scanners/metadata_scanner.h"

namespace tessaline {

// Example: 125 gives "02:05", 3725 gives "1h 2m", and -1, used when there is no rate yet, gives
// "--:--".
std::string _format_eta(long long seconds) {
    if (seconds < 0) return "--:--";
    char buf[64];
    if (seconds < 3600) {
        std::snprintf(buf, sizeof buf, "%02lld:%02lld", seconds / 60, seconds % 60);
    } else {
        std::snprintf(buf, sizeof buf, "%lldh %lldm", seconds / 3600, (seconds % 3600) / 60);
    }
    return buf;
}

std::string _format_rate(double rate) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", rate);
    std::string text = buf;
    const std::size_t dot = text.find('.');
    const std::size_t digits_start = text[0] == '-' ? 1 : 0;
    std::string whole = text.substr(digits_start, dot - digits_start);
    // Commas are inserted from the right so that earlier positions do not shift: "1234567.0"
    // becomes "1,234,567.0". A leading minus sign is set aside and put back.
    for (long long i = static_cast<long long>(whole.size()) - 3; i > 0; i -= 3) {
        whole.insert(static_cast<std::size_t>(i), ",");
    }
    return text.substr(0, digits_start) + whole + text.substr(dot);
}

void run_metadata_stage(MetadataStageContext& ctx) {
    if (ctx.files.empty()) {
        ctx.emit_text(ctx.stage_prefix + "Metadata scan (0/0 files)");
        return;
    }

    std::vector<std::string> paths;
    paths.reserve(ctx.files.size());
    std::unordered_map<std::string, const FileRecord*> records_by_path;
    records_by_path.reserve(ctx.files.size());
    for (const FileRecord& record : ctx.files) {
        paths.push_back(record.path);
        // Pointers into ctx.files stay valid for the whole call, because the list is borrowed as
        // const.
        records_by_path[record.path] = &record;  // the later of two records wins
    }

    ExifToolRunner runner;
    MetadataReader reader(runner, MetadataReader::DEFAULT_BATCH_SIZE);
    const MetadataScanner validator;
    const auto metadata_start = std::chrono::steady_clock::now();

    const auto metadata_progress = [&](long long current, long long total) {
        if (total <= 0) return;
        // Elapsed time is floored at a millisecond so the rate never divides by zero. Example: 100
        // of 400 files after 20 s gives 5.0/s and an ETA of 300 / 5 = 60 s, shown as "01:00".
        // Before the first file the rate is 0 and the ETA shows "--:--".
        const double elapsed =
            std::max(0.001, std::chrono::duration<double>(std::chrono::steady_clock::now() - metadata_start).count());
        const double rate = current > 0 ? static_cast<double>(current) / elapsed : 0.0;
        const long long remaining = std::max(0LL, total - current);
        const long long eta = rate > 0 ? static_cast<long long>(std::trunc(static_cast<double>(remaining) / rate)) : -1;
        ctx.emit_text(ctx.stage_prefix + "Metadata scan (" + format_count(current) + "/" + format_count(total) +
                      " files, " + _format_rate(rate) + "/s, ETA " + _format_eta(eta) + ")");
        if (ctx.stage_progress) ctx.stage_progress(current, total);
    };
    const auto metadata_status = [&](const std::string& text) { ctx.emit_text(ctx.stage_prefix + text); };
    const auto on_batch = [&](const std::vector<std::string>& batch_paths, const MetadataMap& batch_rows, long long,
                              long long) {
        FileList batch_records;
        batch_records.reserve(batch_paths.size());
        for (const auto& path : batch_paths) {
            const auto it = records_by_path.find(path);
            if (it != records_by_path.end()) batch_records.push_back(*it->second);
        }
        // Paths not in the subset give no records, and a batch left with none is not validated.
        if (batch_records.empty()) return;
        // Validating each batch puts its issues into ctx.issues while reading goes on, so a
        // cancelled read still leaves the issues of the batches already finished.
        std::vector<Issue> found = validator.scan(batch_records, batch_rows, {}, ctx.cancel_check);
        ctx.issues.insert(ctx.issues.end(), std::make_move_iterator(found.begin()),
                          std::make_move_iterator(found.end()));
    };

    ctx.metadata_map = reader.read_metadata(paths, metadata_progress, ctx.cancel_check, metadata_status, on_batch);
}

}  // namespace tessaline
