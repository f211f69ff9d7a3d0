#include "scanners/preview_scanner.h"

#include <string>
#include <string_view>

#include "imaging/image_check.h"
#include "models/errors.h"

namespace tessaline {

std::vector<Issue> PreviewScanner::scan(const FileList& files, const ProgressCallback& progress_callback,
                                          const CancelCheck& should_cancel) const {
    std::vector<Issue> issues;
    const long long total = static_cast<long long>(files.size());
    long long idx = 0;
    for (const FileRecord& record : files) {
        ++idx;
        if (should_cancel && should_cancel()) break;
        if (progress_callback && should_report(idx, total, PROGRESS_EVERY)) progress_callback(idx, total);
        if (!accepts(record.extension)) continue;
        try {
            decode_preview_file(record.path);
        } catch (const IoError& e) {
            issues.push_back(_issue(record, e.what()));
        } catch (const UnrecognizedImageError& e) {
            issues.push_back(_issue(record, e.what()));
        } catch (const InvalidValueError& e) {
            issues.push_back(_issue(record, e.what()));
        }
    }
    return issues;
}

bool PreviewScanner::accepts(std::string_view extension) {
    for (const std::string_view e : PREVIEW_EXTENSIONS)
        if (e == extension) return true;
    return false;
}

Issue PreviewScanner::_issue(const FileRecord& record, const std::string& error) {
    Issue issue;
    issue.type = std::string(issue_type::PREVIEW_DECODE_FAILURE);
    issue.severity = std::string(severity::WARNING);
    issue.file_path = record.path;
    issue.description = "Preview decode failed: " + error;
    return issue;
}

}  // namespace tessaline
