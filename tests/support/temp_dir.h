#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tessaline::testing {

// A fresh folder under the system temp dir, removed with everything in it
// when the object goes away. Paths are handed around; nobody changes folder.
class TempDir {
public:
    // Under `parent` when given (it must exist), else under the temp dir.
    explicit TempDir(const std::string& parent = {}) {
        const std::filesystem::path base = parent.empty() ? std::filesystem::temp_directory_path()
                                                          : std::filesystem::path(parent);
        std::string pattern = (base / "tessaline-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // Give back any permission a test took away, or the removal fails.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 path_, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
        }
        ::chmod(path_.c_str(), 0700);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }

    // Creates `relative` (and its folders) holding `content`; returns its full path.
    std::string write(const std::string& relative, const std::string& content = "x") const {
        const std::filesystem::path full = std::filesystem::path(path_) / relative;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream(full, std::ios::binary) << content;
        return full.string();
    }

    std::string mkdir(const std::string& relative) const {
        const std::filesystem::path full = std::filesystem::path(path_) / relative;
        std::filesystem::create_directories(full);
        return full.string();
    }

    std::string sub(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

}  // namespace tessaline::testing
