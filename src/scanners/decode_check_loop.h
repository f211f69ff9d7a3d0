#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models/issue.h"
#include "models/scanner.h"

namespace tessaline {

// What sets one decode check apart from the other; the loop is shared.
struct DecodeCheck {
    bool (*accepts)(std::string_view extension);  // records outside the set are counted, never opened
    void (*run)(const std::string& path);         // throws on a file that fails the check
    std::string_view type;
    std::string_view severity;
    std::string_view description_prefix;  // the failure's message follows it
    long long progress_every;
};

// For each record: poll the cancel check, report progress (first, every
// progress_every-th, last), skip records the check does not accept, run the
// check, and turn an IoError, UnrecognizedImageError or InvalidValueError into
// one issue. Any other failure propagates. Runs on the caller's thread.
std::vector<Issue> run_decode_check(const DecodeCheck& check, const FileList& files,
                                    const ProgressCallback& progress_callback, const CancelCheck& should_cancel);

}  // namespace tessaline
