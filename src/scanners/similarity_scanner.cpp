#include "scanners/similarity_scanner.h"

#include <algorithm>
#include <bit>
#include <unordered_map>
#include <utility>

#include "hashing/perceptual_hash.h"
#include "models/errors.h"
#include "scanners/pool_hashing.h"
#include "storage/hash_cache.h"

namespace tessaline {
namespace {

constexpr long long LOOKUP_REPORT_EVERY = 200;
constexpr long long HASH_REPORT_EVERY = 100;
constexpr std::size_t BUCKET_KEY_LENGTH = 4;

bool _cancelled(const CancelCheck& should_cancel) { return should_cancel && should_cancel(); }

// One unreadable or undecodable image is a fact about that file, not a
// reason to abandon the whole stage: it is passed over without a cache row.
bool _is_per_image_failure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const IoError&) {
        return true;
    } catch (const UnrecognizedImageError&) {
        return true;
    } catch (const InvalidValueError&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool _is_candidate(const FileRecord& record) {
    return std::find(std::begin(SIMILARITY_EXTENSIONS), std::end(SIMILARITY_EXTENSIONS), record.extension) !=
           std::end(SIMILARITY_EXTENSIONS);
}

// Path -> hash text, one entry per path, in the order each path was first
// entered; entering a path again replaces its text in place.
class HashMap {
public:
    void enter(const std::string& path, std::string text) {
        auto [it, inserted] = index_.try_emplace(path, entries_.size());
        if (inserted) {
            entries_.emplace_back(path, std::move(text));
        } else {
            entries_[it->second].second = std::move(text);
        }
    }
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

struct Member {
    const std::string* path;
    PerceptualHash hash;
};

struct Match {
    std::size_t j;
    int distance;
};

// Compares member i with every later member of its bucket, in order, checking
// for a cancel before each pair; returns true when cancelled. This is the
// stage's inner loop (up to 312 million pairs for 25,000 candidates in one
// bucket), so on x86-64 it is also built for CPUs with a popcount instruction
// and the better version is picked at load time. Not under ThreadSanitizer:
// the compiler instruments the load-time resolver too, and it runs while the
// dynamic loader relocates the program, before the sanitizer's runtime is up,
// so the program would crash before main.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSALINE_NO_TARGET_CLONES 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TESSALINE_NO_TARGET_CLONES 1
#endif
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(TESSALINE_NO_TARGET_CLONES)
__attribute__((target_clones("popcnt", "default")))
#endif
bool _compare_with_later(const std::vector<Member>& bucket, std::size_t i, int threshold,
                         const CancelCheck& should_cancel, std::vector<Match>& matches) {
    const PerceptualHash& a = bucket[i].hash;
    for (std::size_t j = i + 1; j < bucket.size(); ++j) {
        if (should_cancel && should_cancel()) return true;
        const PerceptualHash& b = bucket[j].hash;
        int distance = 0;
        for (std::size_t w = 0; w < a.words.size(); ++w) distance += std::popcount(a.words[w] ^ b.words[w]);
        if (distance <= threshold) matches.push_back(Match{j, distance});
    }
    return false;
}

Issue _similar_issue(const std::string& path, const std::string& other, int distance) {
    return Issue{std::string(issue_type::SIMILAR_IMAGE),
                 std::string(severity::INFO),
                 path,
                 "Visually similar to " + other + " (distance " + std::to_string(distance) + ").",
                 {{"similar_to", other}, {"distance", static_cast<std::int64_t>(distance)}}};
}

}  // namespace

SimilarityScanner::SimilarityScanner(HashCache* database, int threshold, int max_workers, long long max_compare_files)
    : database_(database),
      threshold_(threshold),
      max_workers_(max_workers),
      max_compare_files_(max_compare_files),
      hash_([](const std::string& path) { return compute_phash(path); }) {}

std::vector<Issue> SimilarityScanner::scan(const FileList& files, const ProgressCallback& progress_callback,
                                           const CancelCheck& should_cancel) {
    std::vector<const FileRecord*> candidates;
    for (const FileRecord& record : files) {
        if (_is_candidate(record)) candidates.push_back(&record);
    }
    const long long total = static_cast<long long>(candidates.size());
    if (total > max_compare_files_) {
        return {Issue{std::string(issue_type::SIMILARITY_SKIPPED),
                      std::string(severity::INFO),
                      "",
                      "Similarity scan skipped: " + std::to_string(total) + " files exceeds limit of " +
                          std::to_string(max_compare_files_) + ".",
                      {}}};
    }

    std::vector<Issue> issues;
    HashMap hashes;
    std::vector<const FileRecord*> to_hash;

    long long idx = 0;
    for (const FileRecord* record : candidates) {
        ++idx;
        if (_cancelled(should_cancel)) return issues;
        if (progress_callback && should_report(idx, total, LOOKUP_REPORT_EVERY)) progress_callback(idx, total);
        std::optional<std::string> cached = database_->get_phash(record->path);
        if (cached && !cached->empty()) {
            hashes.enter(record->path, std::move(*cached));
        } else {
            to_hash.push_back(record);
        }
    }

    database_->end_lookups();

    const bool finished = hash_on_pool(to_hash, hash_, max_workers_, HASH_REPORT_EVERY, progress_callback,
                                       should_cancel, &_is_per_image_failure,
                                       [&](const FileRecord& record, std::string&& text) {
                                           database_->upsert_phash(record.path, text);
                                           hashes.enter(record.path, std::move(text));
                                       });
    if (!finished) return issues;

    std::vector<std::vector<Member>> buckets;
    std::unordered_map<std::string, std::size_t> bucket_index;
    for (const auto& [path, text] : hashes.entries()) {
        if (_cancelled(should_cancel)) return issues;
        PerceptualHash hash;
        try {
            hash = parse_phash(text);
        } catch (const InvalidValueError&) {
            continue;
        }
        auto [it, inserted] = bucket_index.try_emplace(text.substr(0, BUCKET_KEY_LENGTH), buckets.size());
        if (inserted) buckets.emplace_back();
        buckets[it->second].push_back(Member{&path, hash});
    }

    std::vector<Match> matches;
    for (const std::vector<Member>& bucket : buckets) {
        if (_cancelled(should_cancel)) return issues;
        for (std::size_t i = 0; i < bucket.size(); ++i) {
            matches.clear();
            const bool cancelled = _compare_with_later(bucket, i, threshold_, should_cancel, matches);
            for (const Match& m : matches) {
                issues.push_back(_similar_issue(*bucket[m.j].path, *bucket[i].path, m.distance));
            }
            if (cancelled) return issues;
        }
    }
    return issues;
}

}  // namespace tessaline
