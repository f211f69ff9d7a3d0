#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/metadata_row.h"

namespace tessaline {

class ChildProcess;

// Reads the answer to one batch request: ExifTool's JSON list of rows, one
// object per file. Bytes that are not UTF-8 become U+FFFD; entries that are
// not objects are dropped. A row's "SourceFile" that matches (as a key of
// `original_of`) an argument we sent is replaced by the caller's own path,
// since what we sent may be a stand-in for it. An empty answer has no rows;
// any other answer that is not a JSON list, or that nests lists and objects
// more than 64 deep, is a ToolError.
std::vector<MetadataRow> parse_batch_answer(std::string answer,
                                            const std::unordered_map<std::string, const std::string*>& original_of);

inline constexpr std::string_view EXIFTOOL_NOT_FOUND_MESSAGE =
    "exiftool.exe was not found. Bundle exiftool.exe next to Tessaline.exe (or next to the project root during "
    "development).";

// The folder that holds the running executable, symbolic links resolved;
// empty when the system cannot tell.
std::string own_executable_dir();

// Where ExifTool is looked for: "exiftool.exe" in `exe_dir` when it exists;
// else the first executable "exiftool.exe" in the folders of `path_env` (the
// PATH text), then the first "exiftool" there. Empty when none is found.
std::string find_exiftool(const std::string& exe_dir, const std::string& path_env);

// The program's only contact with ExifTool: finds it (once, when
// constructed), proves with a short "-ver" run that it works, keeps one
// `-stay_open` ExifTool process for a series of batch requests and ends it.
//
// Thread safety: start() and get_metadata_batch() run on one thread at a time;
// stop() may be called from another thread at any moment, also while a
// request waits for its answer. It ends the process at once and the waiting
// request fails with ToolError.
//
// Failures are ToolError: the not-found message, "Failed to start exiftool
// preflight: ..." and "ExifTool preflight failed. ... Detail: ..." from a
// start, and the failure of a request.
class ExifToolRunner {
public:
    static constexpr std::chrono::milliseconds PREFLIGHT_LIMIT{10000};

    // Looks for ExifTool (beside our executable, then on PATH); starts nothing.
    explicit ExifToolRunner(std::chrono::milliseconds preflight_limit = PREFLIGHT_LIMIT);
    // Uses `executable` as found (empty: none). For tools and benchmarks.
    ExifToolRunner(std::string executable, std::chrono::milliseconds preflight_limit);
    ~ExifToolRunner();
    ExifToolRunner(const ExifToolRunner&) = delete;
    ExifToolRunner& operator=(const ExifToolRunner&) = delete;

    bool is_available() const { return !executable_.empty(); }
    const std::string& executable() const { return executable_; }

    // Runs the preflight and starts the persistent process; does nothing when
    // one is held.
    void start();
    // Ends the held process, if any, and forgets it. Also removes the private
    // folder of path links.
    void stop();
    // One request: the options `params` and `paths`, in order. Returns one row
    // per file ExifTool reports on, with "SourceFile" set to the path exactly
    // as given here. Starts the process first when none is held.
    std::vector<MetadataRow> get_metadata_batch(const std::vector<std::string>& paths,
                                                const std::vector<std::string>& params = {});

private:
    std::shared_ptr<ChildProcess> helper() const;
    void _preflight() const;
    // The argument line that makes ExifTool read `path` (see the .cpp).
    std::string _argument_for(const std::string& path, std::vector<std::string>& links);

    std::string executable_;
    std::chrono::milliseconds preflight_limit_;

    mutable std::mutex mutex_;  // guards helper_ and link_dir_
    std::shared_ptr<ChildProcess> helper_;
    std::string link_dir_;

    std::mutex request_mutex_;  // one request at a time; held by requests only
    long long request_number_ = 0;
    long long link_number_ = 0;
};

}  // namespace tessaline
