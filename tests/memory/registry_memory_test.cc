// The memory a Wine prefix's registry file costs to read (posix_registry.h,
// registry_file_read.h), counted by this program's own allocator: a file
// over the limit is left out without being read, and reading a file holds
// about its size (its text, kept for writing back, and the data decoded),
// not a multiple of it. A program of its own: it replaces operator new.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "platform/posix/posix_registry.h"
#include "platform/posix/registry_file_read.h"

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};
constexpr size_t kHeader = 16;  // the size of each block, before it

void* Allocate(size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<size_t*>(block) = size;
  const int64_t live = g_live += static_cast<int64_t>(size);
  for (int64_t peak = g_peak; live > peak && !g_peak.compare_exchange_weak(peak, live);) {
  }
  return block + kHeader;
}

void Free(void* pointer) {
  if (pointer == nullptr) return;
  auto* block = static_cast<unsigned char*>(pointer) - kHeader;
  g_live -= static_cast<int64_t>(*reinterpret_cast<size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* pointer) noexcept { Free(pointer); }
void operator delete[](void* pointer) noexcept { Free(pointer); }
void operator delete(void* pointer, size_t) noexcept { Free(pointer); }
void operator delete[](void* pointer, size_t) noexcept { Free(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { Free(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { Free(pointer); }

namespace vellum::platform::posix {
namespace {

constexpr char kUserHead[] =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
    "\n"
    "#arch=win32\n";

class RegistryMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vellum-registry-memory-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The most memory held at once while the prefix's registry is read,
  // beyond what was held before.
  int64_t PeakOfReading(std::vector<std::string>* unread, uint64_t* unread_count) {
    const int64_t before = g_live;
    g_peak = before;
    PosixRegistry registry(folder_, true);
    const int64_t peak = g_peak - before;
    *unread_count = registry.UnreadParts(unread);
    return peak;
  }

  std::string folder_;
};

TEST_F(RegistryMemoryTest, AFileOverTheLimitIsLeftOutWithoutBeingRead) {
  const std::string user = folder_ + "/user.reg";
  std::ofstream(user, std::ios::binary) << kUserHead << "\n[Software\\\\A] 1\n";
  std::filesystem::resize_file(user, kRegistryFileLimit + 1);  // sparse: no disk used
  std::vector<std::string> unread;
  uint64_t count = 0;
  EXPECT_LT(PeakOfReading(&unread, &count), int64_t{1} << 20) << "never read into memory";
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(unread, std::vector<std::string>{user});
  PosixRegistry registry(folder_, true);
  EXPECT_EQ(registry.BeginChange(), kRegistryTextInvalid) << "a file not read is never written";
}

TEST_F(RegistryMemoryTest, ReadingAFileHoldsAboutItsSize) {
  constexpr size_t kData = size_t{8} << 20;
  std::string hex;
  for (size_t i = 0; i < kData / 4; ++i) hex += i == 0 ? "5a" : ",5a";
  std::string escaped;
  for (size_t i = 0; i < kData / 8; ++i) escaped += "\\x263a";  // three bytes of UTF-8 each
  const struct {
    const char* label;
    std::string line;
  } cases[] = {
      {"a long string", "\"S\"=\"" + std::string(kData, 'a') + "\""},
      {"a long hex list", "\"B\"=hex:" + hex},
      {"a long string of escapes", "\"E\"=\"" + escaped + "\""},
      {"a long text as hex", "\"T\"=hex(2):" + hex},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string text =
        std::string(kUserHead) + "\n[Software\\\\Big] 1700000000\n" + c.line + "\n";
    std::ofstream(folder_ + "/user.reg", std::ios::binary | std::ios::trunc) << text;
    std::vector<std::string> unread;
    uint64_t count = 0;
    const int64_t peak = PeakOfReading(&unread, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_LE(peak, static_cast<int64_t>(text.size()) * 5 / 2)
        << "read " << text.size() << " bytes with " << peak << " bytes";
  }
}

}  // namespace
}  // namespace vellum::platform::posix
