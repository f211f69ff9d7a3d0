#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <iterator>
#include <vector>

#include "models/file_record.h"
#include "models/issue.h"

namespace tessaline {

// A list of file records that refers to records owned elsewhere (discovery's
// list), so the pipeline's extension subsets cost a pointer per file, not a
// copy. The records must outlive the list.
class FileList {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = FileRecord;
        using difference_type = std::ptrdiff_t;
        using pointer = const FileRecord*;
        using reference = const FileRecord&;

        const_iterator() = default;
        explicit const_iterator(const FileRecord* const* p) : p_(p) {}
        reference operator*() const { return **p_; }
        pointer operator->() const { return *p_; }
        const_iterator& operator++() { ++p_; return *this; }
        const_iterator operator++(int) { auto t = *this; ++p_; return t; }
        difference_type operator-(const const_iterator& o) const { return p_ - o.p_; }
        bool operator==(const const_iterator& o) const = default;

    private:
        const FileRecord* const* p_ = nullptr;
    };

    FileList() = default;
    // Refers to every record of `records`, in order. Implicit so a test or a
    // caller holding a plain vector can pass it where a FileList is asked for.
    FileList(const std::vector<FileRecord>& records) {  // NOLINT(google-explicit-constructor)
        items_.reserve(records.size());
        for (const auto& r : records) items_.push_back(&r);
    }

    void push_back(const FileRecord& record) { items_.push_back(&record); }
    void reserve(std::size_t n) { items_.reserve(n); }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const FileRecord& operator[](std::size_t i) const { return *items_[i]; }
    const_iterator begin() const { return const_iterator(items_.data()); }
    const_iterator end() const { return const_iterator(items_.data() + items_.size()); }

private:
    std::vector<const FileRecord*> items_;
};

// The calling convention every check shares (no base class):
//   std::vector<Issue> scan(files, progress_callback, should_cancel)
// The metadata and timestamp scanners take the metadata map second.
//
// Both callbacks are optional (an empty std::function) and are called only on
// the thread that called scan(). Within one pass a scanner reports current
// from 1 to total: the first item, every N-th, and the last; never total 0.
// When should_cancel answers true the scanner starts no further item and
// returns what it found so far; cancellation is not a failure.
using ProgressCallback = std::function<void(long long current, long long total)>;
using CancelCheck = std::function<bool()>;

// Whether `current` is reported in a pass of `total` items reporting every
// `every`-th: the first, every multiple of `every`, and the last.
constexpr bool should_report(long long current, long long total, long long every) {
    return current == 1 || current % every == 0 || current == total;
}

template <typename S>
concept FileScanner = requires(S s, const FileList& files, ProgressCallback p, CancelCheck c) {
    { s.scan(files, p, c) } -> std::same_as<std::vector<Issue>>;
};

}  // namespace tessaline
