#include "hashing/file_hasher.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include <openssl/evp.h>

#ifdef _WIN32
#include <filesystem>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "models/errors.h"

namespace tessaline {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
struct DigestContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Fetched once: an implicit fetch on every call costs a provider lookup per
// file, which shows when most files are small.
const EVP_MD* _sha256() {
    static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md != nullptr ? md : EVP_sha256();
}

std::string _errno_text(int err) { return std::system_category().message(err); }

// Opens a regular file for reading; fails with IoError otherwise. A named
// pipe or a device (a link to one made since discovery) would hold the open
// or be read forever, so the open does not wait and only regular files pass.
std::FILE* _open_for_reading(const std::string& path) {
#ifdef _WIN32
    const std::filesystem::path p(std::u8string(path.begin(), path.end()));
    std::FILE* file = _wfopen(p.c_str(), L"rb");
    if (file == nullptr) throw IoError("Cannot open " + path + ": " + _errno_text(errno));
    return file;
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw IoError("Cannot open " + path + ": " + _errno_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        throw IoError("Cannot read " + path + ": " + _errno_text(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw IoError("Cannot read " + path + ": " +
                      (S_ISDIR(st.st_mode) ? _errno_text(EISDIR) : std::string("not a regular file")));
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        const int err = errno;
        ::close(fd);
        throw IoError("Cannot open " + path + ": " + _errno_text(err));
    }
    return file;
#endif
}

std::string _to_hex(const unsigned char* bytes, unsigned int n) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out(static_cast<std::size_t>(n) * 2, '0');
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = DIGITS[bytes[i] >> 4];
        out[2 * i + 1] = DIGITS[bytes[i] & 0x0f];
    }
    return out;
}

}  // namespace

std::string sha256_file(const std::string& path, std::size_t chunk_size) {
    if (chunk_size == 0) throw InvalidValueError("sha256_file: chunk size must be positive");

    std::unique_ptr<std::FILE, FileCloser> file(_open_for_reading(path));
    // Our chunks are the buffer; stdio's own would add a copy.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);

    std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), _sha256(), nullptr) != 1) {
        throw Error("SHA-256 is not available from OpenSSL");
    }

    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(chunk_size);
    for (;;) {
        const std::size_t n = std::fread(buffer.get(), 1, chunk_size, file.get());
        if (n > 0 && EVP_DigestUpdate(ctx.get(), buffer.get(), n) != 1) throw Error("SHA-256 update failed");
        if (n < chunk_size) {
            if (std::ferror(file.get())) throw IoError("Cannot read " + path + ": " + _errno_text(errno));
            if (std::feof(file.get())) break;
        }
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) throw Error("SHA-256 finalisation failed");
    return _to_hex(digest, length);
}

}  // namespace tessaline
