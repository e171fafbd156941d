// Files of any name found by their SHA-256 or SHA-1 digest (the FileSHA256
// and FileSHA1 sections compiled by vellum-defs), as a host sees it:
// ScanDirectory, FileCheck, FileCheckMem, and the memory scan's modules of a
// program the test starts; a delta that removes a record.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/disk_files.h"
#include "tests/api/api_fixture.h"

#ifndef VELLUM_DEFS_COMMAND
#error "VELLUM_DEFS_COMMAND names the built vellum-defs"
#endif

namespace vellum::test {
namespace {

using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

// The digest a system tool ("sha256sum", "sha1sum") gives of `path`.
std::string DigestOf(const char* tool, const std::string& path) {
  const std::string command = std::string(tool) + " '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char text[65] = {};
  const size_t got = std::fread(text, 1, 64, pipe);
  ::pclose(pipe);
  std::string digest(text, got);
  return digest.substr(0, digest.find(' '));
}

class FileDigests : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    tree_ = folder_ + "/tree";
    ASSERT_EQ(std::system(("mkdir -p '" + tree_ + "/sub'").c_str()), 0);
    // Names and extensions no [Extensions] record lists.
    by_sha256_ = tree_ + "/sub/payload.bin";
    by_sha1_ = tree_ + "/noextension";
    other_ = tree_ + "/other.bin";
    content_sha256_ = std::string(300, 'x') + " listed by SHA-256 " + std::to_string(::getpid());
    content_sha1_ = std::string(200, 'y') + " listed by SHA-1 " + std::to_string(::getpid());
    WriteFileBytes(by_sha256_, content_sha256_);
    WriteFileBytes(by_sha1_, content_sha1_);
    WriteFileBytes(other_, std::string(300, 'z'));
  }

  // Compiles a source into the data folder's file `name`: a full file of
  // the threats and `sections`, or (with `delta_head`) a delta of that
  // header and `sections` alone.
  void Compile(const std::string& sections, const std::string& name = "Vod.DAT",
               const std::string& delta_head = "") {
    std::ostringstream source;
    if (delta_head.empty()) {
      source << "version = 2026.01.0001\ndate = 21 Jan 26\nkind = full\n"
             << "[SpywareInfo]\n1|Hashed|1|x|by SHA-256\n2|Sha1ed|1|x|by SHA-1\n[End]\n"
             << "[Threats]\n1|Kind\n[End]\n[Extensions]\nexe\n[End]\n";
    } else {
      source << delta_head;
    }
    source << sections;
    CompileDefinitions("digests.defs", source.str(), name);
  }

  std::string Sections() {
    return "[FileSHA256]\n1|" + DigestOf("sha256sum", by_sha256_) + "|*\n[End]\n" +
           "[FileSHA1]\n2|" + DigestOf("sha1sum", by_sha1_) + "|" +
           std::to_string(content_sha1_.size()) + "\n[End]\n";
  }

  // The files the detection list names, with their threat texts.
  static std::set<std::string> Detected() {
    std::set<std::string> files;
    for (vellum_long r = GetSpywareFirst(); r == VELLUM_QUERY_OK; r = GetSpywareNext()) {
      std::string name(4096, '\0'), location(4096, '\0'), threats(4096, '\0');
      vellum_long id = 0, kind = 0, lengths[3] = {};
      if (GetSpywareObject(&id, &kind, &lengths[0], &lengths[1], &lengths[2], name.data(),
                           location.data(), threats.data()) != VELLUM_QUERY_OK) {
        break;
      }
      files.insert(std::string(location.c_str()) + name.c_str() + " kind " +
                   std::to_string(kind) + " " + threats.c_str());
    }
    return files;
  }

  std::string tree_, by_sha256_, by_sha1_, other_, content_sha256_, content_sha1_;
};

TEST_F(FileDigests, ScanDirectoryFindsFilesOfAnyNameBySha256AndSha1) {
  Compile(Sections());
  CreateAndLoad();
  ASSERT_EQ(ScanDirectory(tree_.c_str(), 1), VELLUM_SCAN_STARTED);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Detected(), (std::set<std::string>{by_sha256_ + " kind 0 Hashed",
                                               by_sha1_ + " kind 0 Sha1ed"}));
}

TEST_F(FileDigests, FileCheckAndFileCheckMemJudgeByTheSizeRule) {
  Compile(Sections());
  CreateAndLoad();
  const auto size = [](const std::string& content) {
    return static_cast<vellum_long>(content.size());
  };
  const struct {
    const char* what;
    std::string path;
    vellum_long size;
    vellum_long expected;
  } cases[] = {
      {"SHA-256, any size, size measured", by_sha256_, 0, VELLUM_CHECK_FOUND},
      {"SHA-256, any size, size given", by_sha256_, size(content_sha256_), VELLUM_CHECK_FOUND},
      {"SHA-1 at its listed size", by_sha1_, size(content_sha1_), VELLUM_CHECK_FOUND},
      {"SHA-1 at another size", by_sha1_, size(content_sha1_) + 1, VELLUM_CHECK_NOT_FOUND},
      {"SHA-256 below the digest window", by_sha256_, 99, VELLUM_CHECK_NOT_FOUND},
      {"a file no record lists", other_, 0, VELLUM_CHECK_NOT_FOUND},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileCheck(0, c.path.c_str(), c.size), c.expected) << c.what;
  }
  EXPECT_EQ(FileCheckMem(content_sha256_.data(), size(content_sha256_)), VELLUM_CHECK_FOUND);
  EXPECT_EQ(FileCheckMem(content_sha1_.data(), size(content_sha1_)), VELLUM_CHECK_FOUND);
  EXPECT_EQ(FileCheckMem(content_sha1_.data(), size(content_sha1_) - 1), VELLUM_CHECK_NOT_FOUND);
}

TEST_F(FileDigests, ADeltaThatRemovesARecordIsMergedAndKeptInTheRewrittenFile) {
  Compile(Sections());
  // The delta removes the SHA-1 record and adds one for the other file.
  Compile("[FileSHA1]\n-2|" + DigestOf("sha1sum", by_sha1_) + "|" +
              std::to_string(content_sha1_.size()) + "\n[End]\n[FileSHA256]\n+2|" +
              DigestOf("sha256sum", other_) + "|300\n[End]\n",
          "2026.01.0002",
          "version = 2026.01.0002\ndate = 22 Jan 26\nkind = delta\n");
  for (int load = 0; load < 2; ++load) {  // the second reads the rewritten file alone
    SCOPED_TRACE(load == 0 ? "with the delta" : "the rewritten file");
    CreateAndLoad();
    EXPECT_EQ(FileCheck(0, by_sha256_.c_str(), 0), VELLUM_CHECK_FOUND);
    EXPECT_EQ(FileCheck(0, by_sha1_.c_str(), 0), VELLUM_CHECK_NOT_FOUND);
    EXPECT_EQ(FileCheck(0, other_.c_str(), 0), VELLUM_CHECK_FOUND);
    DisposeScanEngine();
  }
  EXPECT_FALSE(std::ifstream(folder_ + "/2026.01.0002").good()) << "the delta was applied";
}

// Scans every running program: run alone (with the others that do).
class RunningProgramDigests : public FileDigests {};

TEST_F(RunningProgramDigests, TheMemoryScanFindsARunningProgramBySha256) {
  const std::string program = folder_ + "/bin/hashed-sleeper";
  ASSERT_EQ(std::system(("mkdir -p '" + folder_ + "/bin'").c_str()), 0);
  std::string sleep = ReadFileBytes("/bin/sleep");
  ASSERT_FALSE(sleep.empty());
  // A tail of this test's own: no other test's definitions know its digest.
  WriteFileBytes(program, sleep + std::string(1, '\0') + "hashed sleeper " + std::to_string(::getpid()));
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  Compile("[FileSHA256]\n1|" + DigestOf("sha256sum", program) + "|*\n[End]\n");
  CreateAndLoad();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(program.c_str(), program.c_str(), "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  // Until the program runs as itself (its image is the copy, not the test).
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  std::string target;
  for (int i = 0; i < 2000; ++i) {
    char link[4096] = {};
    const ssize_t got = ::readlink(exe.c_str(), link, sizeof link - 1);
    target.assign(link, got > 0 ? static_cast<size_t>(got) : 0);
    if (target == program) break;
    ::usleep(5000);
  }
  EXPECT_EQ(target, program);
  ASSERT_EQ(ScanMemory(0), VELLUM_OK);
  const bool idle = WaitIdle();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(idle);
  EXPECT_EQ(Detected(), std::set<std::string>{program + " kind 2 Hashed"});
}

}  // namespace
}  // namespace vellum::test
