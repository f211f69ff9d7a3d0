/*
 * Runs one decode check over a file list. Each expected per-file failure becomes an issue whose
 * description is the check's prefix followed by the exception message.
 */
#include "scanners/decode_check_loop.h"

#include "models/errors.h"

namespace tessaline {

std::vector<Issue> run_decode_check(const DecodeCheck& check, const FileList& files,
                                    const ProgressCallback& progress_callback, const CancelCheck& should_cancel) {
    std::vector<Issue> issues;
    const auto total = static_cast<long long>(files.size());
    const auto add = [&](const FileRecord& record, const char* error) {
        issues.push_back(Issue{std::string(check.type), std::string(check.severity), record.path,
                               std::string(check.description_prefix) + error, {}});
    };
    long long idx = 0;
    for (const FileRecord& record : files) {
        ++idx;
        // Cancellation is tested before progress, so the item at which the pass stops is never
        // reported.
        if (should_cancel && should_cancel()) break;
        if (progress_callback && should_report(idx, total, check.progress_every)) progress_callback(idx, total);
        // Skipped records still advance idx and progress, so reporting reaches total even when few
        // files qualify.
        if (!check.accepts(record.extension)) continue;
        try {
            check.run(record.path);
        } catch (const IoError& e) {
            add(record, e.what());
        } catch (const UnrecognizedImageError& e) {
            add(record, e.what());
        } catch (const InvalidValueError& e) {
            add(record, e.what());
        }
    }
    return issues;
}

}  // namespace tessaline
