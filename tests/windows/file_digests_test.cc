// vellum.dll judging files of any name by their SHA-256 digest (SHA-256
// made by the system's hashing library): definitions compiled from
// tests/data/file_digests.defs list the 112-byte message of the published
// SHA-256 vectors at its size; FileCheck and a directory scan find a file of
// that content under a name no extension record lists, and no other; with
// the digest cache on, the next scan finds it without reading it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "support/digest_vectors.h"
#include "vellum/vellum.h"

namespace {

// The 112-byte message of the vectors, whose SHA-256 the definitions list.
std::string Message() { return vellum::test_support::kDigestVectors[3].Message(); }

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class FileDigests : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* defs = std::getenv("VELLUM_TEST_FILE_DIGEST_DEFS");
    ASSERT_NE(defs, nullptr) << "VELLUM_TEST_FILE_DIGEST_DEFS names the compiled definitions";
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    folder_ = std::string(temp) + "vellum-file-digests-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder_.c_str(), nullptr);
    tree_ = folder_ + "\\tree";
    CreateDirectoryA(tree_.c_str(), nullptr);
    ASSERT_TRUE(CopyFileA(defs, (folder_ + "\\Vod.DAT").c_str(), FALSE)) << defs;
    ASSERT_EQ(Message().size(), 112u);
    WriteAll(tree_ + "\\listed.dat", Message());
    WriteAll(tree_ + "\\longer.dat", Message() + "!");
    WriteAll(tree_ + "\\other.exe", std::string(112, 'o'));
    ASSERT_EQ(CreateScanEngine(folder_.c_str(), 0, 3, 0), VELLUM_OK);
    ASSERT_EQ(LoadDat(0, 0), VELLUM_OK);
    ASSERT_TRUE(WaitUntilIdle());
    ASSERT_EQ(GetError(), 0) << "the definitions load";
  }
  void TearDown() override {
    WaitUntilIdle();
    DisposeScanEngine();
    std::string command = "cmd /c rmdir /s /q \"" + folder_ + "\"";
    std::system(command.c_str());
  }
  static bool WaitUntilIdle() {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 20000) {
      if (IsIdle() == VELLUM_IDLE) return true;
      Sleep(10);
    }
    return false;
  }
  // The names of the detections, with their kinds.
  static std::set<std::string> Detections() {
    std::set<std::string> found;
    for (vellum_long more = GetSpywareFirst(); more == VELLUM_QUERY_OK; more = GetSpywareNext()) {
      vellum_long id = 0, kind = 0, name_length = 0, location_length = 0, threats_length = 0;
      char name[4096] = {}, location[4096] = {}, threats[1024] = {};
      if (GetSpywareObject(&id, &kind, &name_length, &location_length, &threats_length, name,
                           location, threats) != VELLUM_QUERY_OK) {
        break;
      }
      found.insert(std::string(name) + " kind " + std::to_string(kind) + " " + threats);
    }
    return found;
  }

  std::string folder_, tree_;
};

TEST_F(FileDigests, FileCheckFindsAFileOfAnyNameByItsSha256) {
  const struct {
    const char* name;
    vellum_long size;  // 0: measured
    vellum_long expected;
  } cases[] = {
      {"listed.dat", 0, VELLUM_CHECK_FOUND},
      {"listed.dat", 112, VELLUM_CHECK_FOUND},
      {"listed.dat", 113, VELLUM_CHECK_NOT_FOUND},  // not the listed size
      {"longer.dat", 0, VELLUM_CHECK_NOT_FOUND},
      {"other.exe", 0, VELLUM_CHECK_NOT_FOUND},
  };
  for (const auto& c : cases) {
    const std::string path = tree_ + "\\" + c.name;
    EXPECT_EQ(FileCheck(0, path.c_str(), c.size), c.expected) << c.name << " " << c.size;
  }
  EXPECT_EQ(Detections(), (std::set<std::string>{"listed.dat kind 0 Hashed"}));
  EXPECT_EQ(FileCheckMem(Message().data(), 112), VELLUM_CHECK_FOUND);
}

TEST_F(FileDigests, ADirectoryScanFindsOnlyTheListedFile) {
  ASSERT_EQ(ScanDirectory(tree_.c_str(), 1), VELLUM_SCAN_STARTED);
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(Detections(), (std::set<std::string>{"listed.dat kind 0 Hashed"}));
}

// The engine's count of the bytes its digests read (SCommand BYTESREAD).
uint64_t EngineBytesRead() {
  char buffer[32] = {};
  vellum_long length = 0;
  EXPECT_EQ(SCommand("BYTESREAD", &length, buffer), VELLUM_OK);
  return std::strtoull(buffer, nullptr, 10);
}

// With the digest cache on, the SHA-256 made by the first scan is kept: the
// next scan finds the same file from the cache and reads nothing.
TEST_F(FileDigests, TheNextScanFindsTheFileFromTheDigestCacheWithoutReadingIt) {
  // Files changed less than two seconds before a scan are not cached (their
  // times could not tell a change within the same tick): let them settle.
  Sleep(3100);
  ASSERT_EQ(SetDigestCache(1), VELLUM_CACHE_OK);
  uint64_t before = EngineBytesRead();
  ASSERT_EQ(ScanDirectory(tree_.c_str(), 1), VELLUM_SCAN_STARTED);
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(Detections(), (std::set<std::string>{"listed.dat kind 0 Hashed"}));
  EXPECT_GE(EngineBytesRead() - before, 112u) << "the first scan reads the listed file";
  before = EngineBytesRead();
  ASSERT_EQ(ScanDirectory(tree_.c_str(), 1), VELLUM_SCAN_STARTED);
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(Detections(), (std::set<std::string>{"listed.dat kind 0 Hashed"}));
  EXPECT_EQ(EngineBytesRead() - before, 0u) << "judged from the cache";
  ASSERT_EQ(SetDigestCache(0), VELLUM_CACHE_OK);
}

}  // namespace
