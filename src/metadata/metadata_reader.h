#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "models/metadata_row.h"
#include "models/scanner.h"

namespace tessaline {

class ExifToolRunner;

// The ExifTool options of every batch request: the faster reading mode,
// minor errors ignored, and the ten tags the metadata checks read, in the
// order of their field table.
inline const std::vector<std::string> METADATA_PARAMS = {
    "-fast2",          "-m",          "-EXIF:DateTimeOriginal", "-QuickTime:CreateDate",
    "-EXIF:CreateDate", "-EXIF:Model", "-XMP:Model",             "-EXIF:LensModel",
    "-Composite:LensID", "-XMP:Lens",  "-EXIF:Copyright",        "-XMP:Rights",
};

using StatusCallback = std::function<void(const std::string& text)>;
// A finished batch: its paths in request order, the rows of this batch only
// (keyed by path), files done including this batch, and the total.
using BatchCallback = std::function<void(const std::vector<std::string>& batch_paths, const MetadataMap& batch_rows,
                                         long long current, long long total)>;

// Reads the metadata of many files through one ExifToolRunner, in batch
// requests of `batch_size` paths, keeping the caller informed while ExifTool
// starts and while each batch is pending.
//
// Threads: read_metadata blocks its calling thread. ExifTool's start and each
// batch request run on a short-lived background thread, one at a time; every
// callback runs on the calling thread. The calling thread polls the pending
// call every half second (waking at once when it ends), checking for
// cancellation and emitting a status text.
//
// The runner is borrowed and must outlive the reader. Once started, the
// runner is stopped however reading ends.
class MetadataReader {
public:
    static constexpr std::size_t DEFAULT_BATCH_SIZE = 50;
    static constexpr std::chrono::milliseconds POLL_INTERVAL{500};

    explicit MetadataReader(ExifToolRunner& runner, std::size_t batch_size = DEFAULT_BATCH_SIZE);
    MetadataReader(const MetadataReader&) = delete;
    MetadataReader& operator=(const MetadataReader&) = delete;

    // Path ("SourceFile") -> row for every file ExifTool reported on. A start
    // failure, a request failure and a callback's failure go to the caller
    // (after ExifTool was stopped); a cancellation returns the rows of the
    // batches completed so far.
    MetadataMap read_metadata(const std::vector<std::string>& paths, const ProgressCallback& progress_callback = {},
                              const CancelCheck& should_cancel = {}, const StatusCallback& status_callback = {},
                              const BatchCallback& on_batch = {});

private:
    ExifToolRunner& runner_;
    std::size_t batch_size_;
};

}  // namespace tessaline
