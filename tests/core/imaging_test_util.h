/*
 * Helpers that locate imaging fixtures under the TESSALINE_FIXTURES root's imaging folder, read
 * whole files as raw bytes, write bytes over a file, and list a folder's fixtures as sorted
 * folder-relative names that can be passed straight back to read_fixture.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tessaline::testing {

inline std::filesystem::path imaging_fixture(const std::string& relative) {
    return std::filesystem::path(TESSALINE_FIXTURES) / "imaging" / relative;
}

inline std::vector<std::uint8_t> read_fixture(const std::string& relative) {
    std::ifstream in(imaging_fixture(relative), std::ios::binary);
    // A missing or unreadable fixture records a non-fatal failure naming it, so the test keeps
    // running.
    EXPECT_TRUE(in.good()) << relative;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every regular file under a fixture folder, sorted, except helper sources.
inline std::vector<std::string> fixture_files(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(imaging_fixture(folder))) {
        if (!e.is_regular_file()) continue;
        const std::string ext = e.path().extension().string();
        if (ext == ".cpp" || ext == ".md") continue;
        // Each name has the form folder + "/" + file name, which imaging_fixture accepts again;
        // the sort removes the directory iterator's unspecified order.
        out.push_back(folder + "/" + e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tessaline::testing
