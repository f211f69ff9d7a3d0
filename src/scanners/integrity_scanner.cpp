/*
 * Builds the integrity settings for run_decode_check: the extension filter, verify_image_file as
 * the check, and a critical corrupted_file issue with its description prefix and progress
 * interval.
 */
#include "scanners/integrity_scanner.h"

#include <string>
#include <string_view>

#include "imaging/image_check.h"
#include "scanners/decode_check_loop.h"

namespace tessaline {

std::vector<Issue> IntegrityScanner::scan(const FileList& files, const ProgressCallback& progress_callback,
                                          const CancelCheck& should_cancel) const {
    static constexpr DecodeCheck CHECK{&IntegrityScanner::accepts, &verify_image_file,
                                       issue_type::CORRUPTED_FILE, severity::CRITICAL,
                                       "Image could not be opened or verified: ", PROGRESS_EVERY};
    return run_decode_check(CHECK, files, progress_callback, should_cancel);
}

// The match is exact and case-sensitive, so an extension is accepted only when it equals one of
// the listed spellings.
bool IntegrityScanner::accepts(std::string_view extension) {
    for (const std::string_view e : CHECK_EXTENSIONS)
        if (e == extension) return true;
    return false;
}

}  // namespace tessaline
