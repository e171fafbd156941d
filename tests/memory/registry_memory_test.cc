// The memory a Wine prefix's registry file costs to read (posix_registry.h,
// registry_file_read.h), counted by this program's own allocator: a file
// over the limit is left out without being read, and reading a file holds
// about its size (its text, kept for writing back, and the data decoded),
// not a multiple of it, and rewriting it holds little more. A program of its
// own: it replaces operator new.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "platform/posix/posix_registry.h"
#include "platform/posix/posix_wine_server.h"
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

using namespace std::string_literals;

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
  // The most held, in halves of the file's size: a string, with escapes or
  // without, and a hex list are never copied whole while read (a string's
  // bytes are only counted); a text as hex is decoded once, to know the
  // size of its UTF-8.
  const struct {
    const char* label;
    std::string line;
    int64_t halves;
  } cases[] = {
      {"a long string", "\"S\"=\"" + std::string(kData, 'a') + "\"", 3},
      {"a long hex list", "\"B\"=hex:" + hex, 3},
      {"a long string of escapes", "\"E\"=\"" + escaped + "\"", 3},
      {"a long text as hex", "\"T\"=hex(2):" + hex, 5},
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
    EXPECT_LE(peak, static_cast<int64_t>(text.size()) * c.halves / 2)
        << "read " << text.size() << " bytes with " << peak << " bytes";
  }
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A prefix's user.reg of many keys of many small values, as programs leave
// them: reading it and rewriting it (one key deleted) each hold at most
// half the file's size beyond its text.
TEST_F(RegistryMemoryTest, ManySmallValuesAreReadAndRewrittenInAboutTheFilesSize) {
  std::string text = kUserHead;
  const std::string doomed = "\n[Software\\\\Doomed] 1700000000\n#time=1d9\n\"Run\"=\"x\"\n";
  text += doomed;
  char line[160];
  for (int key = 0; key < 2000; ++key) {
    std::snprintf(line, sizeof line, "\n[Software\\\\Vendor\\\\App%05d] 1700000000\n#time=1d9\n",
                  key);
    text += line;
    for (int value = 0; value < 100; ++value) {
      std::snprintf(line, sizeof line,
                    "\"ValueName%04d\"=\"some string data for value %d of key %d, a text of some more words here\"\n",
                    value, value, key);
      text += line;
    }
    text += "\"Count\"=dword:0000002a\n\"Blob\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c\n";
  }
  const std::string user = folder_ + "/user.reg";
  std::ofstream(user, std::ios::binary) << text;
  const auto size = static_cast<int64_t>(text.size());
  ASSERT_GT(size, int64_t{12} << 20);

  const int64_t before = g_live;
  g_peak = before;
  {
    PosixRegistry registry(folder_, true);
    const int64_t read_peak = g_peak - before;
    std::vector<std::string> unread;
    EXPECT_EQ(registry.UnreadParts(&unread), 0u);
    EXPECT_LE(read_peak, size * 3 / 2) << "read " << size << " bytes with " << read_peak;

    // What was read is there, decoded.
    RegKey key = 0;
    ASSERT_EQ(registry.OpenKey(kCurrentUser, "Software\\Vendor\\App01999", kKeyRead, &key), kOk);
    char data[128] = {};
    uint32_t type = 0, length = sizeof data;
    ASSERT_EQ(registry.QueryValue(key, "valuename0099", &type, data, &length), kOk);
    EXPECT_EQ(std::string(data, length), "some string data for value 99 of key 1999, a text of some more words here"s + '\0');
    length = sizeof data;
    ASSERT_EQ(registry.QueryValue(key, "Blob", &type, data, &length), kOk);
    EXPECT_EQ(type, kRegBinary);
    EXPECT_EQ(std::string(data, length), "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c");
    registry.CloseKey(key);

    registry.SetServerCheck([](const std::string&) { return WineServerState::kIdle; });
    g_peak = g_live.load();
    const int64_t held = g_live - before;
    ASSERT_EQ(registry.BeginChange(), kOk);
    const Error deleted = registry.DeleteKey(kCurrentUser, "Software\\Doomed");
    EXPECT_EQ(registry.EndChange(deleted), kOk);
    const int64_t write_peak = g_peak - before;
    EXPECT_LE(write_peak - held, int64_t{4} << 20)
        << "rewrote " << size << " bytes holding " << held << " with " << write_peak;
    EXPECT_LE(write_peak, size * 3 / 2);
  }
  std::string expected = text;
  expected.erase(expected.find(doomed), doomed.size());
  EXPECT_TRUE(ReadWhole(user) == expected) << "all but the deleted key, byte for byte";
}

}  // namespace
}  // namespace vellum::platform::posix
