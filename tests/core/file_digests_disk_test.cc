// DigestsOfFile through the POSIX backend on real files, against what
// md5sum, sha1sum and sha256sum print for the same files: files around the
// chunk size, one larger than a few chunks, and the machine's own C library.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cipher/digest_set.h"
#include "cipher/file_digest.h"
#include "platform/platform.h"
#include "support/digest_vectors.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using test_support::Hex;

// The first word `tool` prints for `path`: its digest in lower-case hex.
std::string ToolDigest(const std::string& tool, const std::string& path) {
  FILE* pipe = ::popen((tool + " '" + path + "'").c_str(), "r");
  char line[256] = {};
  const bool read = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr;
  if (pipe != nullptr) ::pclose(pipe);
  if (!read) return "";
  std::string text(line);
  return text.substr(0, text.find(' '));
}

class FileDigestsDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vellum-digests-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Checks every digest of `path` against the tools.
  void ExpectToolDigests(const std::string& path, uintmax_t size) {
    Digests digests;
    uint64_t count = 0;
    ASSERT_EQ(DigestsOfFile(platform::DefaultPlatform(), path, kEveryDigest, &digests, &count),
              platform::kOk)
        << path;
    EXPECT_EQ(count, size) << path;
    EXPECT_EQ(Hex(digests.md5), ToolDigest("md5sum", path)) << path;
    EXPECT_EQ(Hex(digests.sha1), ToolDigest("sha1sum", path)) << path;
    EXPECT_EQ(Hex(digests.sha256), ToolDigest("sha256sum", path)) << path;
  }

  std::string folder_;
};

TEST_F(FileDigestsDiskTest, AgreeWithTheDigestToolsOnWrittenFiles) {
  for (size_t size : {0, 55, 56, 64, 65535, 65536, 65537, 1000003}) {
    const std::string path = folder_ + "/file-" + std::to_string(size);
    {
      std::ofstream out(path, std::ios::binary);
      uint32_t x = static_cast<uint32_t>(size) | 1;
      for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245 + 12345;
        out.put(static_cast<char>(x >> 24));
      }
    }
    ExpectToolDigests(path, size);
  }
}

TEST_F(FileDigestsDiskTest, AgreeWithTheDigestToolsOnASystemLibrary) {
  std::string library;
  for (const char* candidate : {"/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libc.so.6",
                                "/lib/i386-linux-gnu/libc.so.6", "/lib/aarch64-linux-gnu/libc.so.6",
                                "/bin/sh"}) {
    if (fs::exists(candidate)) {
      library = fs::canonical(candidate).string();
      break;
    }
  }
  ASSERT_FALSE(library.empty()) << "no system file to digest";
  ExpectToolDigests(library, fs::file_size(library));
}

}  // namespace
}  // namespace vellum
