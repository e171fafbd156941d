// The platform contract (tests/contract) over the memory double, over the
// fault double without faults, and over the POSIX platform on the real file
// system, each case in a fresh folder.
#include "contract/platform_contract.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/testing/fault_platform.h"
#include "platform/testing/memory_platform.h"

namespace vellum::contract {
namespace {

using platform::testing::MemoryPlatform;

class MemoryScratch final : public Scratch {
 public:
  MemoryScratch() { platform_.MakeFolder(root_); }
  platform::Platform& Platform() override { return platform_; }
  PlatformKind Kind() const override { return PlatformKind::kMemory; }
  const std::string& Root() const override { return root_; }
  uint32_t ReadOnlyAttributes() const override { return MemoryPlatform::kReadOnly; }
  bool LinkedFolder(std::string* real, std::string* link) override {
    *real = root_ + "/real";
    *link = root_ + "/link";
    platform_.MakeFolder(*real);
    platform_.MakeFolder(*link);
    platform_.MarkLink(*link);
    return true;
  }
  bool ScratchKey(std::string* path) override {
    *path = "Software\\Vellum Contract";
    return true;
  }
  bool LinkedFile(std::string* link, std::string* content) override {
    *link = root_ + "/file-link";
    *content = "linked file";
    platform_.PutFile(*link, *content);
    platform_.MarkLink(*link);
    return true;
  }

 private:
  MemoryPlatform platform_;
  const std::string root_ = "/scratch/contract";
};

// The fault double with no fault set, over the memory double: it forwards
// every call, so it answers as the double does.
class FaultScratch final : public Scratch {
 public:
  FaultScratch() : faults_(memory_.Platform()) {}
  platform::Platform& Platform() override { return faults_; }
  PlatformKind Kind() const override { return PlatformKind::kMemory; }
  const std::string& Root() const override { return memory_.Root(); }
  uint32_t ReadOnlyAttributes() const override { return memory_.ReadOnlyAttributes(); }
  bool LinkedFolder(std::string* real, std::string* link) override {
    return memory_.LinkedFolder(real, link);
  }
  bool LinkedFile(std::string* link, std::string* content) override {
    return memory_.LinkedFile(link, content);
  }
  bool ScratchKey(std::string* path) override { return memory_.ScratchKey(path); }

 private:
  MemoryScratch memory_;
  platform::testing::FaultPlatform faults_;
};

class PosixScratch final : public Scratch {
 public:
  PosixScratch() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base && *base ? base : "/tmp") + "/vellum-contract-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }
  ~PosixScratch() override {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  platform::Platform& Platform() override { return platform::DefaultPlatform(); }
  PlatformKind Kind() const override { return PlatformKind::kPosix; }
  const std::string& Root() const override { return root_; }
  uint32_t ReadOnlyAttributes() const override { return 0444; }
  bool LinkedFolder(std::string* real, std::string* link) override {
    *real = root_ + "/real";
    *link = root_ + "/link";
    return ::mkdir(real->c_str(), 0700) == 0 && ::symlink("real", link->c_str()) == 0;
  }
  bool LinkedFile(std::string* link, std::string* content) override {
    *link = root_ + "/file-link";
    *content = "linked file";
    const std::string target = root_ + "/linked";
    FILE* file = std::fopen(target.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fputs(content->c_str(), file) >= 0;
    return std::fclose(file) == 0 && written && ::symlink("linked", link->c_str()) == 0;
  }
  // The POSIX registry is the double's tree kept in text files
  // (posix_registry_test runs it over a folder of its own); the process's
  // platform keeps it in the user's own store, which no test writes.
  bool ScratchKey(std::string*) override { return false; }

 private:
  std::string root_;
};

INSTANTIATE_TEST_SUITE_P(Memory, PlatformContract,
                         ::testing::Values(ContractPlatform{
                             "Memory", [] { return std::make_unique<MemoryScratch>(); }}),
                         ContractPlatformName);
INSTANTIATE_TEST_SUITE_P(Fault, PlatformContract,
                         ::testing::Values(ContractPlatform{
                             "Fault", [] { return std::make_unique<FaultScratch>(); }}),
                         ContractPlatformName);
INSTANTIATE_TEST_SUITE_P(Posix, PlatformContract,
                         ::testing::Values(ContractPlatform{
                             "Posix", [] { return std::make_unique<PosixScratch>(); }}),
                         ContractPlatformName);

}  // namespace
}  // namespace vellum::contract
