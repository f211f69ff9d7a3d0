#pragma once

#include <exception>
#include <string>
#include <vector>

#include "hashing/hash_pool.h"
#include "models/file_record.h"
#include "models/scanner.h"

namespace tessaline {

// The hashing pass both fingerprint scanners share: `records` hashed on a
// pool of `max_workers` threads, each result handed to
// on_hashed(record, std::string&& value) on the calling thread in completion
// order. After each completion, on the calling thread: the cancel check, then
// progress (1 to n, every report_every-th and the last). A failure that
// `skippable` accepts passes the file over (no result); any other is
// rethrown. Returns false when cancelled; queued work is then dropped and the
// running calls are waited for.
template <typename OnHashed>
bool hash_on_pool(const std::vector<const FileRecord*>& records, const HashPool::HashFunction& hash, int max_workers,
                  long long report_every, const ProgressCallback& progress_callback,
                  const CancelCheck& should_cancel, bool (*skippable)(const std::exception_ptr&),
                  OnHashed&& on_hashed) {
    if (records.empty()) return true;
    std::vector<std::string> paths;
    paths.reserve(records.size());
    for (const FileRecord* record : records) paths.push_back(record->path);

    const auto length = static_cast<long long>(records.size());
    HashPool pool(paths, hash, max_workers);
    for (long long completed = 1; completed <= length; ++completed) {
        HashPool::Completion done = pool.next();
        // Returning or throwing ends the pool: queued files are dropped and
        // the running ones are waited for.
        if (should_cancel && should_cancel()) return false;
        if (progress_callback && should_report(completed, length, report_every)) {
            progress_callback(completed, length);
        }
        if (done.error) {
            if (skippable(done.error)) continue;
            std::rethrow_exception(done.error);
        }
        on_hashed(*records[done.index], std::move(done.value));
    }
    pool.stop();
    return true;
}

}  // namespace tessaline
