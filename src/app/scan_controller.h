#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/scan_result.h"
#include "models/scanner.h"

namespace tessaline {

class ScanDatabase;

// Stage names, in the order the stages run.
inline constexpr std::string_view STAGE_DISCOVERY = "File Discovery";
inline constexpr std::string_view STAGE_INTEGRITY = "Integrity Scanner";
inline constexpr std::string_view STAGE_SIDECAR = "Sidecar Scanner";
inline constexpr std::string_view STAGE_DUPLICATE = "Duplicate Scanner";
inline constexpr std::string_view STAGE_SIMILARITY = "Similarity Scanner";
inline constexpr std::string_view STAGE_METADATA = "Metadata Scanner";
inline constexpr std::string_view STAGE_TIMESTAMP = "Timestamp Scanner";
inline constexpr std::string_view STAGE_PREVIEW = "Preview Scanner";

// The extension subsets handed to the stages.
inline constexpr std::string_view INTEGRITY_EXTS[] = {"DNG", "JPG", "JPEG", "PNG", "TIFF"};
inline constexpr std::string_view SIDECAR_EXTS[] = {"ARW", "CR2", "CR3", "DNG", "NEF",
                                                    "ORF", "RAF", "RW2", "XMP"};
inline constexpr std::string_view DUPLICATE_EXTS[] = {"ARW", "CR2", "CR3",  "DNG", "JPG", "JPEG",
                                                      "NEF", "ORF", "PNG",  "RAF", "RW2", "TIFF"};
inline constexpr std::string_view SIMILARITY_EXTS[] = {"JPG", "JPEG", "PNG", "TIFF"};
inline constexpr std::string_view METADATA_EXTS[] = {"ARW", "CR2", "CR3", "DNG", "JPG",  "JPEG", "NEF",
                                                     "ORF", "PNG", "RAF", "RW2", "TIFF", "XMP"};
inline constexpr std::string_view PREVIEW_EXTS[] = {"DNG", "JPG", "JPEG", "PNG", "TIFF"};

// Runs one scan: discovery, then the enabled stages in their fixed order, with
// stage texts through stage_changed, progress in units of 1000 per stage, a
// cancellation point after every stage but Preview, and consolidation of a
// completed scan's issues.
//
// A controller serves one scan. The constructor opens the hash cache (and
// fails when it cannot); run_scan closes it however it ends. run_scan, its
// callbacks and stage_changed all run on the calling thread; only the cancel
// check may be answered from state that another thread writes.
class ScanController : public QObject {
    Q_OBJECT

public:
    // Opens the cache at `db_path`, or at the default location when absent.
    explicit ScanController(std::optional<std::string> db_path = std::nullopt, QObject* parent = nullptr);
    ~ScanController() override;

    ScanResult run_scan(const std::vector<std::string>& roots, const ScanOptions& options,
                        const ProgressCallback& progress_callback = {}, const CancelCheck& cancel_check = {});

    // The hash cache; null once run_scan has closed it.
    ScanDatabase* database() const { return database_.get(); }

    // Test seam: called on the scan thread with a stage's name just before
    // its work runs (after its stage text), so a test can fail or cancel a
    // scan at a chosen stage.
    void set_stage_hook(std::function<void(std::string_view stage_name)> hook) { stage_hook_ = std::move(hook); }

signals:
    void stage_changed(const QString& text);

private:
    friend class ScanRun;
    void emit_text(const std::string& text);
    void run_stage_hook(std::string_view stage_name);

    std::unique_ptr<ScanDatabase> database_;
    std::function<void(std::string_view)> stage_hook_;
};

}  // namespace tessaline
