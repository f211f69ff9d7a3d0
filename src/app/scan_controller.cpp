/*
 * Runs one scan as a fixed series of stages over a single discovered file list: discovery, then
 * each enabled checker, then consolidation of the gathered issues. ScanRun holds the issues, the
 * per-stage issue counts and a stage counter. It maps each stage's file progress onto a slot of
 * 1000 units, so stage k of n covers units (k-1)*1000 to k*1000 out of n*1000. Each stage calls
 * next_stage before run_stage, and a cancel check follows it; a cancelled scan returns its raw
 * issues, while only a scan that reaches the end is deduplicated, collapsed and recounted.
 * CacheCloser closes the hash cache on every exit from run_scan, including exceptions.
 */
#include "app/scan_controller.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/issue_consolidation.h"
#include "app/metadata_stage.h"
#include "app/results_model.h"
#include "discovery/file_discovery.h"
#include "models/text_util.h"
#include "scanners/duplicate_scanner.h"
#include "scanners/integrity_scanner.h"
#include "scanners/metadata_scanner.h"
#include "scanners/preview_scanner.h"
#include "scanners/sidecar_scanner.h"
#include "scanners/similarity_scanner.h"
#include "scanners/timestamp_scanner.h"
#include "storage/scan_database.h"

namespace tessaline {
namespace {

// The whole-scan total is this times the number of enabled stages, discovery included, so
// discovery plus three checkers gives 4000.
constexpr long long UNITS_PER_STAGE = 1000;

// Exact string comparison, so an extension must match the upper-case spelling in the lists; "jpg"
// would not match "JPG".
template <std::size_t N>
bool _in(std::string_view ext, const std::string_view (&set)[N]) {
    return std::find(std::begin(set), std::end(set), ext) != std::end(set);
}

// Closes the cache when run_scan leaves, whichever way it leaves.
class CacheCloser {
public:
    // Keeps a reference to the controller's pointer, not to the database, so the reset below also
    // leaves database() null for later callers.
    explicit CacheCloser(std::unique_ptr<ScanDatabase>& db) : db_(db) {}
    ~CacheCloser() {
        if (!db_) return;
        try {
            db_->close();
        } catch (...) {
            // Closing is best effort; a failure here must not mask the
            // scan's own outcome.
        }
        // Runs whether or not close() threw, so the database object never outlives run_scan.
        db_.reset();
    }
    CacheCloser(const CacheCloser&) = delete;
    CacheCloser& operator=(const CacheCloser&) = delete;

private:
    std::unique_ptr<ScanDatabase>& db_;
};

}  // namespace

// The state of one run_scan call and the stage steps that work on it.
class ScanRun {
public:
    // progress_ is kept by reference, so the callback must outlive this object; run_scan's own
    // parameter does.
    ScanRun(ScanController& controller, const ProgressCallback& progress, std::function<void(const std::string&)> emit_fn,
            int total_stages)
        : controller_(controller),
          progress_(progress),
          emit_(std::move(emit_fn)),
          total_stages_(total_stages),
          total_units_(UNITS_PER_STAGE * total_stages) {}

    // With the third of five stages current this gives "Stage 3/5: "; it reads the counter at call
    // time, so texts built before next_stage name the previous stage.
    std::string prefix() const {
        return "Stage " + std::to_string(stage_index_) + "/" + std::to_string(total_stages_) + ": ";
    }

    // Units finished before the current stage; the clamp gives 0 while the counter is still 0,
    // before the first next_stage.
    long long stage_base_units() const { return std::max(0LL, (stage_index_ - 1) * UNITS_PER_STAGE); }

    // Example: stage 2 of 4 with 30 of 120 files done gives fraction 0.25, so 1000 + 250 = 1250 of
    // 4000. The clamp keeps an over-count from spilling into the next stage's slot, and a
    // non-positive total reports only the stage's start.
    void emit_stage_progress(long long partial_current = 0, long long partial_total = UNITS_PER_STAGE) {
        if (!progress_) return;
        if (partial_total <= 0) {
            progress_(stage_base_units(), total_units_);
            return;
        }
        double fraction = static_cast<double>(partial_current) / static_cast<double>(partial_total);
        fraction = std::clamp(fraction, 0.0, 1.0);
        const long long units =
            stage_base_units() + static_cast<long long>(std::trunc(fraction * static_cast<double>(UNITS_PER_STAGE)));
        progress_(std::min(units, total_units_), total_units_);
    }

    // Advancing the counter first is what makes prefix() and stage_base_units() refer to the new
    // stage; it then reports that stage at 0 of its slot.
    void next_stage(std::string_view name) {
        ++stage_index_;
        emit_(prefix() + std::string(name));
        emit_stage_progress(0, UNITS_PER_STAGE);
    }

    // The callback captures this and must not be called once the ScanRun is gone. Reports with a
    // zero total are dropped, so an empty file list emits no per-file text.
    ProgressCallback stage_file_progress(std::string_view stage_name) {
        return [this, name = std::string(stage_name)](long long current, long long total) {
            if (total <= 0) return;
            emit_(prefix() + name + " (" + format_count(current) + "/" + format_count(total) + " files)");
            emit_stage_progress(current, total);
        };
    }

    // The stage's count is the growth of issues during work, so work must only append. The hook
    // runs before work, so a throwing hook skips both the work and the summary entry. Progress
    // ends at the full slot whatever the scanner reported.
    template <typename Work>
    void run_stage(std::string_view name, Work&& work) {
        const std::size_t before = issues.size();
        controller_.run_stage_hook(name);
        work();
        summary.set(name, static_cast<std::int64_t>(issues.size() - before));
        emit_stage_progress(UNITS_PER_STAGE, UNITS_PER_STAGE);
    }

    // Public so run_scan's lambdas can append directly and a cancellation can move both out.
    std::vector<Issue> issues;
    ScannerSummary summary;

private:
    ScanController& controller_;
    const ProgressCallback& progress_;
    std::function<void(const std::string&)> emit_;
    long long stage_index_ = 0;
    long long total_stages_;
    long long total_units_;
};

// Builds the cache object from the given path or from default_cache_path(); if that throws, no
// controller exists.
ScanController::ScanController(std::optional<std::string> db_path, QObject* parent) : QObject(parent) {
    database_ = std::make_unique<ScanDatabase>(db_path ? *db_path : default_cache_path());
}

ScanController::~ScanController() = default;

void ScanController::emit_text(const std::string& text) { emit stage_changed(QString::fromUtf8(text)); }

void ScanController::run_stage_hook(std::string_view stage_name) {
    if (stage_hook_) stage_hook_(stage_name);
}

ScanResult ScanController::run_scan(const std::vector<std::string>& roots, const ScanOptions& options,
                                    const ProgressCallback& progress_callback, const CancelCheck& cancel_check) {
    // Discovery is always present; the push order matches the run order below, and the list's size
    // sets the progress total.
    std::vector<std::string_view> stages{STAGE_DISCOVERY};
    if (options.run_integrity) stages.push_back(STAGE_INTEGRITY);
    if (options.run_sidecar) stages.push_back(STAGE_SIDECAR);
    if (options.run_duplicate) stages.push_back(STAGE_DUPLICATE);
    if (options.run_similarity) stages.push_back(STAGE_SIMILARITY);
    if (options.run_metadata) stages.push_back(STAGE_METADATA);
    if (options.run_timestamp) stages.push_back(STAGE_TIMESTAMP);
    if (options.run_preview) stages.push_back(STAGE_PREVIEW);

    // Declared before run, so the cache closes after run is destroyed.
    CacheCloser closer(database_);
    ScanRun run(*this, progress_callback, [this](const std::string& text) { emit_text(text); },
                static_cast<int>(stages.size()));

    // A cancellation point: the raw issues and counts so far, unconsolidated.
    const auto cancelled = [&]() -> std::optional<ScanResult> {
        // With no cancel check given, every cancellation point passes.
        if (!cancel_check || !cancel_check()) return std::nullopt;
        emit_text("Cancelling scan...");
        // Moves the issues and counts out of run; this is safe only because every caller returns
        // at once.
        return ScanResult{std::move(run.issues), true, std::move(run.summary)};
    };

    run.next_stage(STAGE_DISCOVERY);
    // Discovery gets no progress callback or cancel check, so a cancel is seen only after it ends;
    // its count is 0 because it reports no issues.
    const std::vector<FileRecord> records = FileDiscovery(options.recursive).discover(roots);
    run.summary.set(STAGE_DISCOVERY, 0);
    emit_text(run.prefix() + "File Discovery complete (" + format_count(static_cast<long long>(records.size())) +
              " files found)");
    run.emit_stage_progress(UNITS_PER_STAGE, UNITS_PER_STAGE);
    if (auto r = cancelled()) return std::move(*r);

    FileList integrity_files, sidecar_files, duplicate_files, similarity_files, metadata_files, preview_files;
    // A record enters every list whose extensions include it; a DNG, for example, enters five of
    // the six.
    for (const auto& record : records) {
        const std::string_view ext = record.extension;
        if (_in(ext, INTEGRITY_EXTS)) integrity_files.push_back(record);
        if (_in(ext, SIDECAR_EXTS)) sidecar_files.push_back(record);
        if (_in(ext, DUPLICATE_EXTS)) duplicate_files.push_back(record);
        if (_in(ext, SIMILARITY_EXTS)) similarity_files.push_back(record);
        if (_in(ext, METADATA_EXTS)) metadata_files.push_back(record);
        if (_in(ext, PREVIEW_EXTS)) preview_files.push_back(record);
    }
    // Filled by the metadata stage and read by the timestamp stage; stays empty when metadata is
    // off.
    MetadataMap metadata_map;

    // Moves a stage's issues onto the end, so issues keep stage order.
    const auto append = [&run](std::vector<Issue>&& found) {
        run.issues.insert(run.issues.end(), std::make_move_iterator(found.begin()),
                          std::make_move_iterator(found.end()));
    };

    if (options.run_integrity) {
        run.next_stage(STAGE_INTEGRITY);
        run.run_stage(STAGE_INTEGRITY, [&] {
            append(IntegrityScanner().scan(integrity_files, run.stage_file_progress(STAGE_INTEGRITY), cancel_check));
        });
        if (auto r = cancelled()) return std::move(*r);
    }
    if (options.run_sidecar) {
        run.next_stage(STAGE_SIDECAR);
        run.run_stage(STAGE_SIDECAR, [&] {
            append(SidecarScanner().scan(sidecar_files, run.stage_file_progress(STAGE_SIDECAR), cancel_check));
        });
        if (auto r = cancelled()) return std::move(*r);
    }
    if (options.run_duplicate) {
        run.next_stage(STAGE_DUPLICATE);
        run.run_stage(STAGE_DUPLICATE, [&] {
            // The raw cache pointer stays valid throughout, since CacheCloser resets it only as
            // run_scan returns.
            append(DuplicateScanner(database_.get())
                       .scan(duplicate_files, run.stage_file_progress(STAGE_DUPLICATE), cancel_check));
        });
        if (auto r = cancelled()) return std::move(*r);
    }
    if (options.run_similarity) {
        run.next_stage(STAGE_SIMILARITY);
        run.run_stage(STAGE_SIMILARITY, [&] {
            append(SimilarityScanner(database_.get(), options.similarity_threshold)
                       .scan(similarity_files, run.stage_file_progress(STAGE_SIMILARITY), cancel_check));
        });
        if (auto r = cancelled()) return std::move(*r);
    }
    if (options.run_metadata) {
        run.next_stage(STAGE_METADATA);
        // Emitted before run_stage, so this text comes before the stage hook. The metadata stage
        // appends to run.issues through ctx rather than through append.
        emit_text(run.prefix() + "Metadata scan starting...");
        run.run_stage(STAGE_METADATA, [&] {
            MetadataStageContext ctx{
                metadata_files,
                run.prefix(),
                [this](const std::string& text) { emit_text(text); },
                [&run](long long current, long long total) { run.emit_stage_progress(current, total); },
                cancel_check,
                run.issues,
                metadata_map,
            };
            run_metadata_stage(ctx);
        });
        if (auto r = cancelled()) return std::move(*r);
    }
    if (options.run_timestamp) {
        run.next_stage(STAGE_TIMESTAMP);
        // Without metadata the timestamp stage bypasses run_stage: no hook runs, one INFO issue is
        // added, yet its summary count is set to 0.
        if (!options.run_metadata) {
            run.issues.push_back(Issue{std::string(issue_type::TIMESTAMP_SKIPPED_DEPENDENCY),
                                       std::string(severity::INFO), "",
                                       "Timestamp scanner requires Metadata validation. Enable Metadata to run "
                                       "timestamp checks.",
                                       {}});
            run.summary.set(STAGE_TIMESTAMP, 0);
            run.emit_stage_progress(UNITS_PER_STAGE, UNITS_PER_STAGE);
        } else {
            run.run_stage(STAGE_TIMESTAMP, [&] {
                append(TimestampScanner().scan(metadata_files, metadata_map, run.stage_file_progress(STAGE_TIMESTAMP),
                                               cancel_check));
            });
        }
        if (auto r = cancelled()) return std::move(*r);
    }
    if (options.run_preview) {
        run.next_stage(STAGE_PREVIEW);
        run.run_stage(STAGE_PREVIEW, [&] {
            append(PreviewScanner().scan(preview_files, run.stage_file_progress(STAGE_PREVIEW), cancel_check));
        });
        // Preview is the last stage, but a cancel that cut it short must
        // still end the scan as cancelled: reporting it as completed would
        // claim that every file was checked.
        if (auto r = cancelled()) return std::move(*r);
    }

    // Reached only by a scan that was never cancelled; pair duplicates are merged before metadata
    // issues are collapsed, and the recount makes the counts match the consolidated list.
    std::vector<Issue> consolidated = _collapse_metadata_issues(_deduplicate_pair_issues(run.issues));
    _recount_summary(consolidated, run.summary);
    ResultsModel model;
    model.set_issues(std::move(consolidated));
    // The issues pass through the model and are moved straight out of it into the result.
    return ScanResult{model.take_issues(), false, std::move(run.summary)};
}

}  // namespace tessaline
