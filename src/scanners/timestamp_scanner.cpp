/*
 * Checks each record that has a metadata row. It takes the first present capture key, parses it (a
 * T separator is allowed) and makes up to two checks. The first gives a warning when the
 * modification time plus the tolerance still lies before the capture instant. The second gives an
 * info issue when the path has year folders and none of them matches the capture year. A file with
 * no row, no present capture key or an unparsable time is only counted for progress.
 */
#include "scanners/timestamp_scanner.h"

#include <set>
#include <string>

#include "metadata/capture_time.h"

namespace tessaline {
namespace {

constexpr long long PROGRESS_EVERY = 25;
constexpr const char* CAPTURE_KEYS[] = {"EXIF:DateTimeOriginal", "QuickTime:CreateDate", "EXIF:CreateDate"};

#ifdef _WIN32
constexpr std::string_view PATH_SEPARATORS = "\\/";
#else
constexpr std::string_view PATH_SEPARATORS = "/";
#endif

// The year folders among the components of `path`, ascending.
std::set<std::string> _year_folders(std::string_view path) {
    std::set<std::string> years;
    std::size_t start = 0;
    // The <= lets an empty path, or one ending in a separator, yield a final empty component. For
    // example, "/2019/a.jpg" yields "", "2019" and "a.jpg", and the loop ends once start reaches
    // 12, past the size of 11.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(PATH_SEPARATORS, start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        // The set drops repeats and sorts its entries. So "2019/2019/x.jpg" counts 2019 once, and
        // the message lists the folders in ascending order.
        if (is_year_folder(component)) years.emplace(component);
        start = end + 1;
    }
    return years;
}

std::string _folders_text(const std::set<std::string>& years) {
    std::string out = "[";
    for (const auto& y : years) {
        // A separator goes before every entry but the first. For example, {"2019", "2020"} gives
        // ['2019', '2020'].
        if (out.size() > 1) out += ", ";
        out += "'" + y + "'";
    }
    return out + "]";
}

}  // namespace

bool is_year_folder(std::string_view c) {
    const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    // The size is checked first, so the substr calls and the indexes c[2] and c[3] are always in
    // range.
    return c.size() == 4 && (c.substr(0, 2) == "19" || c.substr(0, 2) == "20") && digit(c[2]) && digit(c[3]);
}

std::vector<Issue> TimestampScanner::scan(const FileList& files, const MetadataMap& metadata_map,
                                          const ProgressCallback& progress_callback,
                                          const CancelCheck& should_cancel) const {
    std::vector<Issue> issues;
    const long long total = static_cast<long long>(files.size());
    long long idx = 0;
    for (const FileRecord& record : files) {
        ++idx;
        if (should_cancel && should_cancel()) return issues;
        if (progress_callback && should_report(idx, total, PROGRESS_EVERY)) progress_callback(idx, total);

        const auto found = metadata_map.find(record.path);
        if (found == metadata_map.end()) continue;
        const MetadataRow* value = nullptr;
        for (const char* key : CAPTURE_KEYS) {
            value = present_value(found->second, key);
            if (value) break;
        }
        if (!value) continue;
        // Only the first present value is read; an unreadable one is the
        // metadata check's concern, and no later key stands in for it.
        const std::string text = value_text(*value);
        const auto capture = parse_capture_time(text, /*allow_t_separator=*/true);
        if (!capture) continue;

        const auto instant = capture_instant(*capture);
        // When capture_instant gives no value, only this check is skipped. For example, with a
        // tolerance of 300, an mtime of 1000 and a capture instant of 1400, 1300 < 1400 gives the
        // warning.
        if (instant && record.mtime + tolerance_seconds_ < *instant) {
            issues.push_back(Issue{std::string(issue_type::TIMESTAMP_ANOMALY), std::string(severity::WARNING),
                                   record.path, "Filesystem modification time is earlier than capture timestamp.",
                                   ExtraData{{"capture_time", text}, {"mtime", record.mtime}}});
        }

        const std::set<std::string> years = _year_folders(record.path);
        const std::string year = std::to_string(capture->year);
        // A path with no year folder is never flagged. A path with both 2019 and 2020 folders
        // passes for either year.
        if (!years.empty() && !years.contains(year)) {
            issues.push_back(Issue{std::string(issue_type::TIMESTAMP_ANOMALY), std::string(severity::INFO),
                                   record.path,
                                   "Capture year " + year + " does not match year folders " + _folders_text(years) +
                                       ".",
                                   {}});
        }
    }
    return issues;
}

}  // namespace tessaline
