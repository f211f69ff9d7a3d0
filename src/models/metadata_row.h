#pragma once

#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace tessaline {

// One file's metadata as ExifTool reports it: a JSON object from
// group-qualified tag names ("EXIF:Model") to values, with "SourceFile".
using MetadataRow = nlohmann::json;

// Path text (the record's own path) -> that file's metadata row.
using MetadataMap = std::unordered_map<std::string, MetadataRow>;

}  // namespace tessaline
