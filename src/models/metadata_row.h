#pragma once

#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace tessaline {

// One file's metadata as ExifTool reports it: a JSON object from
// group-qualified tag names ("EXIF:Model") to values, with "SourceFile" and,
// when ExifTool could not read the file, "ExifTool:Error" or "Error".
using MetadataRow = nlohmann::json;

// Path text (the record's own path) -> that file's metadata row.
using MetadataMap = std::unordered_map<std::string, MetadataRow>;

// Whether a value counts as present: a text of at least one character, a
// number other than zero, a list or object with at least one element, true.
// Null and anything else is absent.
inline bool is_present_value(const MetadataRow& value) {
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    if (value.is_number_integer()) return value.get<long long>() != 0;
    if (value.is_number_unsigned()) return value.get<unsigned long long>() != 0;
    if (value.is_number_float()) return value.get<double>() != 0.0;
    if (value.is_array() || value.is_object()) return !value.empty();
    if (value.is_boolean()) return value.get<bool>();
    return false;
}

// The value of `key` in `row` when it is present, else null.
inline const MetadataRow* present_value(const MetadataRow& row, const char* key) {
    if (!row.is_object()) return nullptr;
    const auto it = row.find(key);
    if (it == row.end() || !is_present_value(*it)) return nullptr;
    return &*it;
}

// A value as text for messages and date reading: a text as it is, a number in
// decimal ("2021", "1.5"), a list as its elements' texts joined by ", "
// (ExifTool's own separator for lists).
inline std::string value_text(const MetadataRow& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array()) {
        std::string out;
        for (const auto& item : value) {
            if (!out.empty()) out += ", ";
            out += value_text(item);
        }
        return out;
    }
    if (value.is_null()) return {};
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tessaline
