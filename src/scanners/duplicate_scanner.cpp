#include "scanners/duplicate_scanner.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "hashing/file_hasher.h"
#include "models/errors.h"
#include "scanners/pool_hashing.h"
#include "storage/hash_cache.h"

namespace tessaline {
namespace {

constexpr long long LOOKUP_REPORT_EVERY = 200;
constexpr long long HASH_REPORT_EVERY = 100;

// Digest -> records, digests in the order first met, members in the order
// added, each path once.
class DigestGroups {
public:
    struct Group {
        std::string digest;
        std::vector<const FileRecord*> members;
        // Views of the members' paths, built only once a group grows past a
        // few members: most groups hold one file, and a set for each of
        // them costs more than the lookups.
        std::unordered_set<std::string_view> paths;
    };

    void add(const std::string& digest, const FileRecord& record) {
        constexpr std::size_t LINEAR_LIMIT = 8;
        auto [it, inserted] = index_.try_emplace(digest, groups_.size());
        if (inserted) groups_.push_back(Group{digest, {}, {}});
        Group& group = groups_[it->second];
        if (group.members.size() < LINEAR_LIMIT) {
            for (const FileRecord* member : group.members) {
                if (member->path == record.path) return;
            }
            group.members.push_back(&record);
            return;
        }
        if (group.paths.empty()) {
            for (const FileRecord* member : group.members) group.paths.insert(member->path);
        }
        if (group.paths.insert(record.path).second) group.members.push_back(&record);
    }

    const std::vector<Group>& groups() const { return groups_; }

private:
    std::vector<Group> groups_;
    std::unordered_map<std::string, std::size_t> index_;
};

bool _cancelled(const CancelCheck& should_cancel) { return should_cancel && should_cancel(); }

// A file unreadable since discovery gets no issue and no cache row.
bool _is_io_error(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const IoError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// True when the file's size now differs from its record's: it changed since
// discovery, perhaps while it was read, so its digest may belong to neither
// size. The cache trusts a digest by its size alone, so such a digest must
// not be stored under the record's size. A file whose status cannot be read
// (gone since it was read) is given the benefit of the doubt.
bool _size_changed(const FileRecord& record) {
    std::error_code ec;
#ifdef _WIN32
    const std::filesystem::path path(std::u8string(record.path.begin(), record.path.end()));
#else
    const std::filesystem::path path(record.path);
#endif
    const auto size = std::filesystem::file_size(path, ec);
    return !ec && static_cast<std::int64_t>(size) != record.size;
}

}  // namespace

DuplicateScanner::DuplicateScanner(HashCache* database, int max_workers)
    : database_(database), max_workers_(max_workers), hash_([](const std::string& path) { return sha256_file(path); }) {}

std::vector<Issue> DuplicateScanner::scan(const FileList& files, const ProgressCallback& progress_callback,
                                          const CancelCheck& should_cancel) {
    std::vector<Issue> issues;
    DigestGroups groups;
    std::vector<const FileRecord*> to_hash;

    const long long total = static_cast<long long>(files.size());
    long long idx = 0;
    for (const FileRecord& record : files) {
        ++idx;
        if (_cancelled(should_cancel)) return issues;
        if (progress_callback && should_report(idx, total, LOOKUP_REPORT_EVERY)) progress_callback(idx, total);
        const std::optional<std::string> cached = database_->get_file_hash(record.path, record.size);
        if (cached && !cached->empty()) {
            groups.add(*cached, record);
        } else {
            to_hash.push_back(&record);
        }
    }

    database_->end_lookups();

    const bool finished = hash_on_pool(to_hash, hash_, max_workers_, HASH_REPORT_EVERY, progress_callback,
                                       should_cancel, &_is_io_error,
                                       [&](const FileRecord& record, std::string&& digest) {
                                           if (!_size_changed(record)) {
                                               database_->upsert_file_hash(record.path, record.size, digest);
                                           }
                                           groups.add(digest, record);
                                       });
    if (!finished) return issues;

    for (const DigestGroups::Group& group : groups.groups()) {
        if (_cancelled(should_cancel)) return issues;
        if (group.members.size() < 2) continue;
        const std::string& first = group.members.front()->path;
        for (std::size_t i = 1; i < group.members.size(); ++i) {
            issues.push_back(Issue{std::string(issue_type::DUPLICATE_FILE),
                                   std::string(severity::WARNING),
                                   group.members[i]->path,
                                   "Exact duplicate of " + first,
                                   {{"sha256", group.digest}, {"duplicate_of", first}}});
        }
    }
    return issues;
}

}  // namespace tessaline
