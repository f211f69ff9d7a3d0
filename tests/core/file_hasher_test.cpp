/*
 * Checks sha256_file, which reads a file in chunks of a given size and returns its hex SHA-256
 * digest. The digests are fixed in the tests and the chunk sizes either split the data evenly or
 * leave a short tail. It also checks that the digest depends only on the bytes and that unreadable
 * paths throw IoError naming the path.
 */
#include "hashing/file_hasher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "models/errors.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::TempDir;

// 3 MiB + 5 bytes of a fixed pattern: more than three default chunks and a
// short last one. Digest computed independently (Python's hashlib).
std::string _pattern() {
    std::string data(3 * 1048576 + 5, '\0');
    // 251 is prime, so the 251-byte cycle never lines up with a power-of-two chunk, and each chunk
    // starts at a different point of it.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 31 + 7) % 251);
    return data;
}

TEST(Sha256File, KnownDigests) {
    struct Case {
        const char* name;
        std::string content;
        std::size_t chunk_size;
        const char* digest;
    };
    // The fox text is 43 bytes, so 7-byte reads give six full chunks and a 1-byte tail. A million
    // bytes in 4096-byte reads end with a 576-byte tail, and reading them as one exact chunk must
    // give the same digest.
    const std::vector<Case> cases = {
        {"empty", "", DEFAULT_CHUNK_SIZE, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", DEFAULT_CHUNK_SIZE, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"fox, 7-byte chunks", "The quick brown fox jumps over the lazy dog", 7,
         "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
        {"a million a, 4 KiB chunks", std::string(1000000, 'a'), 4096,
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"one exact chunk", std::string(1000000, 'a'), 1000000,
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"3 MiB + 5, default chunks", _pattern(), DEFAULT_CHUNK_SIZE,
         "0c413e80a4d8c904546482f7a4208a5f7f9504468c13f354d30016696ebd9eb2"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.write(c.name, c.content);
        EXPECT_EQ(sha256_file(path, c.chunk_size), c.digest) << c.name;
    }
}

TEST(Sha256File, EqualBytesGiveEqualDigestsWhateverTheName) {
    TempDir dir;
    const std::string a = dir.write("a/IMG_0001.JPG", "same bytes");
    const std::string b = dir.write("b/copy of it.jpeg", "same bytes");
    EXPECT_EQ(sha256_file(a), sha256_file(b));
    // Changing only the last byte must change the digest.
    EXPECT_NE(sha256_file(a), sha256_file(dir.write("c.jpg", "same bytez")));
}

TEST(Sha256File, UnreadableFilesFailWithIoErrorNamingThePath) {
    TempDir dir;
    // A missing file and a folder named like an image must both fail rather than hash to some
    // value.
    std::vector<std::string> paths = {dir.sub("missing.jpg"), dir.mkdir("a-folder.jpg")};
    if (::geteuid() != 0) {  // root reads whatever the mode says
        const std::string locked = dir.write("locked.jpg", "secret");
        ::chmod(locked.c_str(), 0);
        paths.push_back(locked);
    }
    for (const std::string& path : paths) {
        try {
            sha256_file(path);
            ADD_FAILURE() << path << ": hashed";
        } catch (const IoError& e) {
            // The message must contain the path exactly as given.
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace tessaline
